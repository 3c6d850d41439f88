// SPDX-License-Identifier: Apache-2.0
// Reads frames from a camera with plain OpenCV the way the driver opens it
// (V4L2, MJPG, 20 fps, 9999x9999 for the largest size) and prints what the
// virtual camera's pattern says about each. Exit 0 when every frame decoded
// and the sequence numbers increased.
//
//   vcam_probe [-n FRAMES] [-s WxH] [-r FPS] [-q] DEVICE
#include "virtualcampattern.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    int frames = 10;
    int width = 9999, height = 9999, fps = 20;
    bool quiet = false;
    int opt;
    while ((opt = getopt(argc, argv, "n:s:r:q")) != -1) {
        switch (opt) {
        case 'n':
            frames = atoi(optarg);
            break;
        case 's':
            if (sscanf(optarg, "%dx%d", &width, &height) != 2)
                return 2;
            break;
        case 'r':
            fps = atoi(optarg);
            break;
        case 'q':
            quiet = true;
            break;
        default:
            fprintf(stderr, "usage: %s [-n FRAMES] [-s WxH] [-r FPS] [-q] DEVICE\n", argv[0]);
            return 2;
        }
    }
    if (optind + 1 != argc) {
        fprintf(stderr, "usage: %s [-n FRAMES] [-s WxH] [-r FPS] [-q] DEVICE\n", argv[0]);
        return 2;
    }
    cv::VideoCapture cap(argv[optind], cv::CAP_V4L2);
    if (!cap.isOpened()) {
        fprintf(stderr, "cannot open %s\n", argv[optind]);
        return 1;
    }
    cap.set(cv::CAP_PROP_FOURCC, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
    cap.set(cv::CAP_PROP_FPS, fps);
    cap.set(cv::CAP_PROP_FRAME_WIDTH, width);
    cap.set(cv::CAP_PROP_FRAME_HEIGHT, height);
    printf("size %dx%d fps %g\n", int(cap.get(cv::CAP_PROP_FRAME_WIDTH)),
           int(cap.get(cv::CAP_PROP_FRAME_HEIGHT)), cap.get(cv::CAP_PROP_FPS));

    cv::Mat bgr, bgra;
    int last = -1;
    bool ok = true;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        if (!cap.read(bgr) || bgr.empty()) {
            printf("frame %d read failed\n", i);
            return 1;
        }
        cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
        const int seq = vcampattern::decodeSequence(bgra.data, bgra.cols, bgra.rows, 4, bgra.step);
        if (!quiet)
            printf("frame %d %dx%d seq %d\n", i, bgra.cols, bgra.rows, seq);
        ok = ok && seq > last;
        last = seq;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("%d frames in %.3f s, %.1f fps, %s\n", frames, s, frames / s,
           ok ? "sequence ok" : "sequence BAD");
    return ok ? 0 : 1;
}
