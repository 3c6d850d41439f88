// SPDX-License-Identifier: Apache-2.0
// Plain OpenCV (and raw V4L2 where OpenCV hides the detail) against the
// virtual camera, the way the driver uses a camera. Run under LD_PRELOAD of
// libvirtualcam.so with VCAM_DEVICES=/dev/video0:/dev/video1, the sizes
// 640x480 (default), 320x240, 1280x720, 1920x1080, VCAM_FPS=30,20,15,
// VCAM_LOG and VCAM_CONTROL_DIR (the yuyv test with VCAM_FORMAT=YUYV and
// one device); exits 77 if the library is not loaded.
#include "ownedhandles.h"
#include "vcamyuyvframe.h"
#include "virtualcampattern.h"

#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/videodev2.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Drives the simulated cameras through OpenCV captures and raw ioctls and checks three sources
// against each other: what the calls return, the sequence number and colour bars painted into the
// frames, and the lines the library writes to its log. Tests steer a device through switch files
// in a control directory, which is emptied around each test, and look only at log lines written
// since the test began. The sequence number gives a frame its identity, so order, loss and
// repetition can be told from the pictures alone. main gives up early when the library is not
// loaded, and initTestCase then requires both environment paths before a test runs.
constexpr const char *kDev0 = "/dev/video0";
constexpr const char *kDev1 = "/dev/video1";
// Has to be one of the rates the camera is set up with (30, 20, 15): another would be answered
// with the nearest, and the checks for fps=20 in the log would fail.
constexpr int kFps = 20;
// 50 ms at 20 fps. The integer division is exact here; 30 fps would be cut to 33 ms.
constexpr int kPeriodMs = 1000 / kFps;

using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded down, on the monotonic clock, so that a change of the system time
// during a test cannot distort a measured wait.
qint64 msSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Opens the way the driver does: V4L2, MJPG, a rate, then width and height
// (OpenCV sends the size with the height).
bool openCamera(cv::VideoCapture &cap, const char *dev, int width = 9999, int height = 9999,
                int fps = kFps)
{
    // A failed open is the one thing reported from here on: the results of the set() calls are
    // dropped, since the camera may answer with another size or rate. A test that cares reads the
    // values back with get().
    if (!cap.open(dev, cv::CAP_V4L2))
        return false;
    cap.set(cv::CAP_PROP_FOURCC, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
    cap.set(cv::CAP_PROP_FPS, fps);
    // The default of 9999x9999 exceeds what is on offer, so the camera settles on its largest
    // size, 1920x1080, as negotiation() checks.
    cap.set(cv::CAP_PROP_FRAME_WIDTH, width);
    cap.set(cv::CAP_PROP_FRAME_HEIGHT, height);
    return cap.isOpened();
}

// Kept apart from -1 so that a test can tell a dead stream from a delivered frame without a
// readable pattern. Both are negative, so a check for >= 1 rejects either.
constexpr int kReadFailed = -2;

// Sequence number of the next frame, -1 if it carries no pattern,
// kReadFailed if the read failed. Decodes at the frame's own size.
int readSequence(cv::VideoCapture &cap, cv::Mat *out = nullptr)
{
    // An exception thrown by read() passes through to the caller, which faultsThroughOpenCV()
    // counts on. On a failed read the function returns before *out is assigned, so the caller's
    // Mat keeps what it held.
    cv::Mat bgr, bgra;
    if (!cap.read(bgr) || bgr.empty())
        return kReadFailed;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    // Shares the pixels by reference count instead of copying them; they stay valid after bgr is
    // gone.
    if (out)
        *out = bgr;
    return vcampattern::decodeSequence(bgra.data, bgra.cols, bgra.rows, 4, bgra.step);
}

// Repeats a call that a signal interrupted. Any other failure comes back as -1 with errno as the
// call left it, and the tests compare errno right after, before another call can overwrite it.
int xioctl(int fd, unsigned long request, void *arg)
{
    int r;
    do {
        r = ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

}  // namespace

// Qt Test runs the private slots in order of declaration; a slot ending in _data supplies the rows
// for the test of the same name, and initTestCase, init and cleanup are the fixture. The tests
// share one process and so one loaded library, which is why state such as a control's value can
// outlast the test that set it.
class tst_VirtualCam : public QObject
{
    Q_OBJECT

private:
    QString controlDir;
    QString logPath;
    // Size of the log in bytes when the current test began. newLog() reads from there, so lines of
    // earlier tests cannot satisfy a check, and the log need not be emptied while the library may
    // be writing to it.
    qint64 logMark = 0;

    // The file's presence is the switch and its content the value: "2" under a fault's name makes
    // every second frame faulty. A failing QVERIFY in here marks the test as failed but returns
    // only from this helper, so the calling test goes on.
    void setSwitch(const QString &name, const QString &value = "1",
                   const QString &device = "video0")
    {
        QDir().mkpath(controlDir + "/" + device);
        QFile f(controlDir + "/" + device + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(value.toUtf8());
    }
    // Removes the file and leaves the device's directory. Clearing a switch that is not on does
    // nothing.
    void clearSwitch(const QString &name, const QString &device = "video0")
    {
        QFile::remove(controlDir + "/" + device + "/" + name);
    }
    // Log lines written since init().
    QStringList newLog() const
    {
        // Opened anew on each call, so lines the library has added in the meantime are seen. A log
        // that cannot be opened gives an empty list, and logHas() then answers false.
        QFile f(logPath);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        f.seek(logMark);
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // Compares the start of the line, so a test spells out the leading fields and leaves off what
    // varies: "/dev/video0 open fd=" matches whatever descriptor number follows.
    bool logHas(const QString &text) const
    {
        for (const QString &l : newLog()) {
            if (l.startsWith(text))
                return true;
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        controlDir = qEnvironmentVariable("VCAM_CONTROL_DIR");
        logPath = qEnvironmentVariable("VCAM_LOG");
        // Comes before the recursive removal below, because a QDir made from an empty path stands
        // for the current directory.
        QVERIFY(!controlDir.isEmpty());
        QVERIFY(!logPath.isEmpty());
        QDir(controlDir).removeRecursively();
        QDir().mkpath(controlDir);
        // Creates the log's directory but not the log, which may stay absent until the library
        // writes to it; init() takes 0 as its mark in that case.
        QDir().mkpath(QFileInfo(logPath).absolutePath());
    }
    // Qt Test calls this before each row of a data-driven test as well, so each row starts with no
    // switch on and with its own mark in the log.
    void init()
    {
        QDir(controlDir).removeRecursively();
        QDir().mkpath(controlDir);
        logMark = QFileInfo(logPath).exists() ? QFileInfo(logPath).size() : 0;
    }
    // Runs after a failed test too, so a switch left on by a test that returned early does not
    // reach the next one.
    void cleanup() { QDir(controlDir).removeRecursively(); }

    void negotiation_data()
    {
        QTest::addColumn<int>("conversion");
        QTest::addColumn<int>("channels");
        // The two pixel layouts the pattern functions are given here: four interleaved channels
        // and a single grey one.
        QTest::newRow("bgra") << int(cv::COLOR_BGR2BGRA) << 4;
        QTest::newRow("grey") << int(cv::COLOR_BGR2GRAY) << 1;
    }
    void negotiation()
    {
        QFETCH(int, conversion);
        QFETCH(int, channels);
        cv::VideoCapture cap;
        QVERIFY(openCamera(cap, kDev0));
        QCOMPARE(cap.get(cv::CAP_PROP_FRAME_WIDTH), 1920.0);
        QCOMPARE(cap.get(cv::CAP_PROP_FRAME_HEIGHT), 1080.0);
        QCOMPARE(cap.get(cv::CAP_PROP_FPS), double(kFps));
        QCOMPARE(int(cap.get(cv::CAP_PROP_FOURCC)), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));

        cv::Mat bgr, converted;
        QVERIFY(cap.read(bgr));
        QCOMPARE(bgr.cols, 1920);
        QCOMPARE(bgr.rows, 1080);
        cv::cvtColor(bgr, converted, conversion);
        QCOMPARE(converted.channels(), channels);
        // OpenCV drops the first frame after stream-on: sequence 0.
        QVERIFY(vcampattern::decodeSequence(converted.data, 1920, 1080, channels, converted.step)
                >= 1);
        // The picture has been through lossy JPEG, so the bars are compared within kJpegTolerance
        // instead of exactly; bad supplies the bar number for the failure message.
        int bad = -1;
        QVERIFY2(vcampattern::barsMatch(converted.data, 1920, 1080, channels, converted.step,
                                        vcampattern::kJpegTolerance, &bad),
                 qPrintable(QString("bar %1").arg(bad)));
        // Released before the log is read, because the streamoff and close lines appear only once
        // the capture lets go of the device.
        cap.release();

        QVERIFY(logHas("/dev/video0 open fd="));
        QVERIFY(logHas(
            "/dev/video0 s_fmt fourcc=MJPG width=1920 height=1080 requested=MJPG:9999x9999"));
        QVERIFY(logHas("/dev/video0 s_parm fps=20 requested=1/20"));
        QVERIFY(logHas("/dev/video0 streamon width=1920 height=1080 fps=20"));
        QVERIFY(logHas("/dev/video0 streamoff frames="));
        QVERIFY(logHas("/dev/video0 close fd="));
    }

    // A UVC driver answers any size and rate with the nearest it offers.
    void nearestSize_data()
    {
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("expected");
        QTest::addColumn<int>("fps");
        QTest::addColumn<int>("expectedFps");
        // The nearest offer may lie below the request as well as above it: 700x500 gives 640x480,
        // while 100x100 gives 320x240. Rates outside the list go to its ends (1 to 15, 60 to 30),
        // and 16 goes to 15, one away, not to 20.
        QTest::newRow("exact") << QSize(640, 480) << QSize(640, 480) << 30 << 30;
        QTest::newRow("slightly bigger") << QSize(700, 500) << QSize(640, 480) << 20 << 20;
        QTest::newRow("tiny") << QSize(100, 100) << QSize(320, 240) << 1 << 15;
        QTest::newRow("close to 720p") << QSize(1280, 700) << QSize(1280, 720) << 60 << 30;
        QTest::newRow("wide 1080p") << QSize(1920, 1200) << QSize(1920, 1080) << 16 << 15;
    }
    void nearestSize()
    {
        QFETCH(QSize, requested);
        QFETCH(QSize, expected);
        QFETCH(int, fps);
        QFETCH(int, expectedFps);
        cv::VideoCapture cap;
        QVERIFY(openCamera(cap, kDev0, requested.width(), requested.height(), fps));
        QCOMPARE(
            QSize(int(cap.get(cv::CAP_PROP_FRAME_WIDTH)), int(cap.get(cv::CAP_PROP_FRAME_HEIGHT))),
            expected);
        QCOMPARE(int(cap.get(cv::CAP_PROP_FPS)), expectedFps);
        cv::Mat frame;
        QVERIFY(readSequence(cap, &frame) >= 1);
        // get() tells what was negotiated, while the decoded frame tells what the camera really
        // sent; the two have to agree.
        QCOMPARE(QSize(frame.cols, frame.rows), expected);
    }

    // A prompt reader gets every frame, in order, no faster than the clock,
    // and the device's own timestamps show the configured rate.
    void sequenceAndPacing()
    {
        cv::VideoCapture cap;
        QVERIFY(openCamera(cap, kDev0, 640, 480));
        int last = readSequence(cap);
        QVERIFY(last >= 1);
        const double firstTsMs = cap.get(cv::CAP_PROP_POS_MSEC);
        const int first = last;
        // Started after the first read, so opening the camera and starting the stream do not count
        // as frame time.
        const auto t0 = Clock::now();
        constexpr int kFrames = 40;
        for (int i = 0; i < kFrames; ++i) {
            const int seq = readSequence(cap);
            // Strictly greater, not last + 1: on a loaded machine the reader can be late enough
            // for a frame to be dropped, which must not fail a test of order and pace.
            QVERIFY2(seq > last,
                     qPrintable(QString("frame %1: %2 after %3").arg(i).arg(seq).arg(last)));
            last = seq;
        }
        // Has to reach 39 * 50 * 9 / 10 = 1755 ms, a tenth below the nominal time. There is no
        // upper bound, since a busy machine may take longer.
        const qint64 elapsedMs = msSince(t0);
        const double lastTsMs = cap.get(cv::CAP_PROP_POS_MSEC);
        // Each of these frames was produced after the previous read, so the
        // reads cannot complete in fewer than kFrames - 1 periods.
        QVERIFY2(elapsedMs >= (kFrames - 1) * kPeriodMs * 9 / 10,
                 qPrintable(QString::number(elapsedMs)));
        // Divides by the distance in sequence numbers, not by the number of reads, so dropped
        // frames do not lower the rate: 40 frames over 2000 ms are 20 fps. Accepted is the range
        // between 18 and 22.
        const double rate = (last - first) * 1000.0 / (lastTsMs - firstTsMs);
        QVERIFY2(rate > kFps * 0.9 && rate < kFps * 1.1, qPrintable(QString::number(rate)));
    }

    // V4L2 keeps the oldest filled buffers and drops new frames while the
    // queue is empty; the sequence numbers show the gap.
    void slowReaderDrops()
    {
        cv::VideoCapture cap;
        QVERIFY(openCamera(cap, kDev0, 640, 480));
        // The sequence number of this frame is the base for the rest: whatever is read after the
        // sleep is judged by its distance from s.
        const int s = readSequence(cap);
        QVERIFY(s >= 1);
        // Between reads OpenCV keeps all 4 buffers queued; 12 periods fill
        // them with the next 4 frames and drop the rest.
        QThread::msleep(12 * kPeriodMs);
        QVector<int> seqs;
        // Four reads empty the buffers filled during the sleep, the fifth shows the gap, and the
        // sixth shows that the stream runs on after it.
        for (int i = 0; i < 6; ++i)
            seqs << readSequence(cap);
        QCOMPARE(seqs.mid(0, 4), (QVector<int>{s + 1, s + 2, s + 3, s + 4}));
        // After 12 periods the next fresh frame is about s + 13. Asking for s + 7 leaves room for
        // uneven scheduling and still proves that at least s + 5 and s + 6 were lost.
        QVERIFY2(seqs[4] >= s + 7, qPrintable(QString::number(seqs[4])));
        QVERIFY(seqs[5] > seqs[4]);
        // The dropped count is part of the streamoff line, which is written when the capture is
        // released.
        cap.release();
        bool droppedLogged = false;
        for (const QString &l : newLog()) {
            const QRegularExpressionMatch m =
                QRegularExpression(" streamoff frames=\\d+ dropped=(\\d+)").match(l);
            if (m.hasMatch() && m.captured(1).toInt() > 0)
                droppedLogged = true;
        }
        QVERIFY(droppedLogged);
    }

    // As uvcvideo, the device gives as many buffers as asked for, one or
    // two included: a reader that was away for many periods finds exactly
    // that many frames, the first one made right after its previous read.
    void bufferCount_data()
    {
        QTest::addColumn<int>("buffers");
        QTest::newRow("1") << 1;
        QTest::newRow("2") << 2;
    }
    void bufferCount()
    {
        QFETCH(int, buffers);
        cv::VideoCapture cap;
        QVERIFY(openCamera(cap, kDev0, 640, 480));
        // Asked for after openCamera() has set format and size, so the count is the last thing
        // changed before frames are read.
        QVERIFY(cap.set(cv::CAP_PROP_BUFFERSIZE, buffers));
        const int s = readSequence(cap);
        QVERIFY(s >= 1);
        // Checked after a read, when the buffers must have been requested. The last reqbufs line
        // is the request in force; opening the capture may have logged earlier ones.
        QCOMPARE(newLog().filter(" reqbufs count=").last(),
                 QString("/dev/video0 reqbufs count=%1").arg(buffers));
        QThread::msleep(12 * kPeriodMs);
        QVector<int> seqs;
        // One read more than there are buffers: the first ones return what was kept during the
        // sleep, the extra one needs a frame made after it.
        for (int i = 0; i <= buffers; ++i)
            seqs << readSequence(cap);
        // With 2 buffers the kept frames are s + 1 and s + 2, and the third read has to be s + 7
        // or later; with 1 buffer the second read already shows the gap.
        for (int i = 0; i < buffers; ++i)
            QCOMPARE(seqs[i], s + 1 + i);
        QVERIFY2(seqs[buffers] >= s + 7, qPrintable(QString::number(seqs[buffers])));
    }

    // The time each frame was made, for measuring how old a delivered frame
    // is: never after the read that returned it, one period apart.
    void frameMadeTimes()
    {
        using MadeNs = int64_t (*)(const char *, uint32_t);
        // Looked up at run time because the function comes with the preloaded library, not with
        // anything this program links. The pointer type has to match the function's real
        // signature, as nothing checks the cast.
        const auto madeNs = reinterpret_cast<MadeNs>(dlsym(RTLD_DEFAULT, "vcam_frame_made_ns"));
        QVERIFY(madeNs);
        cv::VideoCapture cap;
        QVERIFY(openCamera(cap, kDev0, 640, 480));
        const int first = readSequence(cap);
        QVERIFY(first >= 1);
        int last = first;
        for (int i = 0; i < 10; ++i) {
            last = readSequence(cap);
            // Taken after the read has returned, so it is an upper bound for the time the frame
            // was made. The comparison needs the library's times to be nanoseconds on this same
            // steady clock.
            const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    Clock::now().time_since_epoch())
                                    .count();
            QVERIFY(last > first);
            QVERIFY(madeNs(kDev0, uint32_t(last)) > 0);
            QVERIFY(madeNs(kDev0, uint32_t(last)) <= now);
        }
        // 500,000,000 ns between two frames 10 numbers apart come to 50 ms a frame. Dividing by
        // the sequence distance keeps the result right when a frame was skipped; 45 to 55 ms is
        // accepted.
        const double periodMs =
            double(madeNs(kDev0, uint32_t(last)) - madeNs(kDev0, uint32_t(first))) / 1e6
            / (last - first);
        QVERIFY2(periodMs > kPeriodMs * 0.9 && periodMs < kPeriodMs * 1.1,
                 qPrintable(QString::number(periodMs)));
        // 0 is the answer for a time that is not known, be it a frame still to come (1000 frames
        // are 50 s ahead at 20 fps) or a node that is not configured.
        QCOMPARE(madeNs(kDev0, uint32_t(last + 1000)), int64_t(0));
        QCOMPARE(madeNs("/dev/video9", uint32_t(last)), int64_t(0));
    }

    // With VCAM_JPEG_DIR, a size that has files shows them in name order,
    // frame after frame; a size without files shows the pattern.
    void jpegFiles()
    {
        const QString dir = qEnvironmentVariable("VCAM_JPEG_DIR");
        // The directory has to be in the environment when the process starts, so the test steps
        // aside in runs that do not serve files.
        if (dir.isEmpty())
            QSKIP("run with VCAM_JPEG_DIR");
        // Written before the first stream-on, when the camera reads them.
        QDir().mkpath(dir);
        std::vector<std::vector<uchar>> small;
        for (int i = 0; i < 3; ++i) {
            cv::Mat image(240, 320, CV_8UC3);
            cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
            // Sigma 1, 2 and 3 over fresh noise give three clearly different pictures, so a served
            // frame can match just one of them.
            cv::GaussianBlur(image, image, cv::Size(0, 0), 1 + i);
            std::vector<uchar> jpeg;
            QVERIFY(cv::imencode(".jpg", image, jpeg));
            // Kept in memory too, so that the expected pixels are decoded from the very bytes the
            // camera serves.
            small.push_back(jpeg);
            QFile f(QString("%1/frame-%2.jpg").arg(dir).arg(i));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(reinterpret_cast<const char *>(jpeg.data()), qint64(jpeg.size()));
        }
        // A file that is not a JPEG, in the same directory: jpeg_files=3 in the log below shows
        // that it was passed over.
        QFile(QString("%1/notes.txt").arg(dir)).open(QIODevice::WriteOnly);

        cv::VideoCapture cap;
        QVERIFY(openCamera(cap, kDev0, 320, 240));
        cv::Mat frame;
        QVERIFY(cap.read(frame));
        // OpenCV drops the first frame of the stream, so the first one read need not be file 0.
        // This finds the place in the cycle from which the order is checked.
        int index = -1;
        for (int i = 0; i < 3 && index < 0; ++i) {
            // The largest difference of any sample has to be 0. Lossy coding does not matter here,
            // as both sides decode the same bytes.
            if (cv::norm(frame, cv::imdecode(small[size_t(i)], cv::IMREAD_COLOR), cv::NORM_INF)
                == 0)
                index = i;
        }
        QVERIFY2(index >= 0, "the frame is none of the files");
        for (int n = 1; n <= 6; ++n) {
            QVERIFY(cap.read(frame));
            // The files go round: from index 2 the next ones are (2 + 1) % 3 = 0, then 1, then 2.
            // Six reads cover two full rounds.
            const cv::Mat expected = cv::imdecode(small[size_t((index + n) % 3)], cv::IMREAD_COLOR);
            QCOMPARE(cv::norm(frame, expected, cv::NORM_INF), 0.0);
        }
        cap.release();
        QVERIFY(logHas("/dev/video0 streamon width=320 height=240 fps=20 jpeg_files=3"));

        // No files of this size exist, so the pattern has to be back, and readSequence() can find
        // a number in it.
        QVERIFY(openCamera(cap, kDev0, 640, 480));
        QVERIFY(readSequence(cap) >= 1);
    }

    void controls_data()
    {
        QTest::addColumn<int>("exposureMode");  // set first
        QTest::addColumn<int>("property");
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<double>("readBack");  // NAN: what it was before
        QTest::addColumn<QString>("logLine");
        // The columns are typed, and a row's values must have exactly the declared types; hence
        // ints for the V4L2 modes and the int() casts around OpenCV's property ids.
        const int manual = V4L2_EXPOSURE_MANUAL;
        const int aperture = V4L2_EXPOSURE_APERTURE_PRIORITY;
        QTest::newRow("brightness") << aperture << int(cv::CAP_PROP_BRIGHTNESS) << 10.0 << true
                                    << 10.0 << "s_ctrl name=brightness value=10";
        QTest::newRow("negative hue") << aperture << int(cv::CAP_PROP_HUE) << -20.0 << true << -20.0
                                      << "s_ctrl name=hue value=-20";
        QTest::newRow("contrast") << aperture << int(cv::CAP_PROP_CONTRAST) << 40.0 << true << 40.0
                                  << "s_ctrl name=contrast value=40";
        QTest::newRow("saturation") << aperture << int(cv::CAP_PROP_SATURATION) << 100.0 << true
                                    << 100.0 << "s_ctrl name=saturation value=100";
        QTest::newRow("gamma") << aperture << int(cv::CAP_PROP_GAMMA) << 200.0 << true << 200.0
                               << "s_ctrl name=gamma value=200";
        QTest::newRow("gain") << aperture << int(cv::CAP_PROP_GAIN) << 50.0 << true << 50.0
                              << "s_ctrl name=gain value=50";
        QTest::newRow("sharpness") << aperture << int(cv::CAP_PROP_SHARPNESS) << 5.0 << true << 5.0
                                   << "s_ctrl name=sharpness value=5";
        // The control holds integers: 299.6 arrives as 300 and reads back as 300. Manual mode is
        // set first, or the value would be refused whatever it is.
        QTest::newRow("exposure, manual, rounded")
            << manual << int(cv::CAP_PROP_EXPOSURE) << 299.6 << true << 300.0
            << "s_ctrl name=exposure_absolute value=300";
        // Refused because of the mode, not the value. What the exposure was before depends on
        // earlier rows, so NAN asks for "unchanged" in place of a number.
        QTest::newRow("exposure, aperture priority")
            << aperture << int(cv::CAP_PROP_EXPOSURE) << 400.0 << false << double(NAN)
            << "s_ctrl name=exposure_absolute value=400 error=EACCES";
        QTest::newRow("auto exposure manual") << aperture << int(cv::CAP_PROP_AUTO_EXPOSURE) << 1.0
                                              << true << 1.0 << "s_ctrl name=exposure_auto value=1";
        QTest::newRow("auto exposure aperture")
            << manual << int(cv::CAP_PROP_AUTO_EXPOSURE) << 3.0 << true << 3.0
            << "s_ctrl name=exposure_auto value=3";
        // Mode 2 is a valid V4L2 menu value that this camera does not offer. The 3 read back is
        // the aperture priority set at the start of the row, so the refused value left no trace.
        QTest::newRow("auto exposure unsupported")
            << aperture << int(cv::CAP_PROP_AUTO_EXPOSURE) << 2.0 << false << 3.0
            << "s_ctrl name=exposure_auto value=2 error=EINVAL";
        // Out of range is not an error: set() succeeds, 999 is stored as 64, and the log line
        // keeps the requested value beside the stored one.
        QTest::newRow("clamped to range")
            << aperture << int(cv::CAP_PROP_BRIGHTNESS) << 999.0 << true << 64.0
            << "s_ctrl name=brightness value=64 requested=999";
    }
    void controls()
    {
        QFETCH(int, exposureMode);
        QFETCH(int, property);
        QFETCH(double, value);
        QFETCH(bool, accepted);
        QFETCH(double, readBack);
        QFETCH(QString, logLine);
        cv::VideoCapture cap;
        QVERIFY(openCamera(cap, kDev1, 640, 480));
        // Each row sets its own starting mode, so its outcome does not depend on the mode an
        // earlier row or test left in the device.
        QVERIFY(cap.set(cv::CAP_PROP_AUTO_EXPOSURE, exposureMode));
        const double before = cap.get(property);
        QCOMPARE(cap.set(property, value), accepted);
        // NAN is unequal even to itself, so it has to be recognised with isnan() and replaced by
        // the value read before the change.
        QCOMPARE(cap.get(property), std::isnan(readBack) ? before : readBack);
        QVERIFY2(logHas("/dev/video1 " + logLine), qPrintable(newLog().join('\n')));
    }

    // uvcvideo's rule for the exposure time on raw fds: inactive and refused
    // (EACCES, nothing stored) unless the auto-exposure mode is manual; the
    // camera comes up in aperture priority.
    void exposureTimeNeedsManualMode()
    {
        UniqueFd fd(::open(kDev1, O_RDWR | O_NONBLOCK));
        QVERIFY(fd.valid());
        v4l2_queryctrl mode = {};
        mode.id = V4L2_CID_EXPOSURE_AUTO;
        QCOMPARE(xioctl(fd.get(), VIDIOC_QUERYCTRL, &mode), 0);
        // The default is compared, not the current value: an earlier test may have switched the
        // mode, which stays as set after the device is closed.
        QCOMPARE(mode.default_value, V4L2_EXPOSURE_APERTURE_PRIORITY);
        // Gives the errno itself instead of -1, so that a comparison names the expected outcome: 0
        // for accepted, EACCES for refused.
        const auto setControl = [&fd](uint32_t id, int value) {
            v4l2_control control = {};
            control.id = id;
            control.value = value;
            return xioctl(fd.get(), VIDIOC_S_CTRL, &control) == 0 ? 0 : errno;
        };
        // Reads the value and the inactive flag with separate requests. If either fails the answer
        // is -1, which matches no expected value here, and *inactive is left alone.
        const auto exposure = [&fd](bool *inactive) {
            v4l2_queryctrl query = {};
            query.id = V4L2_CID_EXPOSURE_ABSOLUTE;
            v4l2_control control = {};
            control.id = V4L2_CID_EXPOSURE_ABSOLUTE;
            if (xioctl(fd.get(), VIDIOC_QUERYCTRL, &query) != 0
                || xioctl(fd.get(), VIDIOC_G_CTRL, &control) != 0)
                return -1;
            *inactive = (query.flags & V4L2_CTRL_FLAG_INACTIVE) != 0;
            return control.value;
        };

        QCOMPARE(setControl(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL), 0);
        QCOMPARE(setControl(V4L2_CID_EXPOSURE_ABSOLUTE, 200), 0);
        // Starts as true so that the false expected below can only come from the device's answer.
        bool inactive = true;
        QCOMPARE(exposure(&inactive), 200);
        QVERIFY(!inactive);

        QCOMPARE(setControl(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY), 0);
        // 700 is refused and the earlier 200 still reads back, so a refused write changes nothing,
        // while the flag now reports the control as inactive.
        QCOMPARE(setControl(V4L2_CID_EXPOSURE_ABSOLUTE, 700), EACCES);
        QCOMPARE(exposure(&inactive), 200);
        QVERIFY(inactive);

        // The same 700 goes through once the mode is manual, which shows that the refusal above
        // came from the mode and not from the range.
        QCOMPARE(setControl(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL), 0);
        QCOMPARE(setControl(V4L2_CID_EXPOSURE_ABSOLUTE, 700), 0);
        QCOMPARE(exposure(&inactive), 700);
        QVERIFY(!inactive);
        fd.reset();
    }

    // The V4L2 calls OpenCV relies on, illegal orders included, on raw fds.
    void stateMachine()
    {
        UniqueFd fd(::open(kDev1, O_RDWR | O_NONBLOCK));
        QVERIFY(fd.valid());
        v4l2_capability cap = {};
        QCOMPARE(xioctl(fd.get(), VIDIOC_QUERYCAP, &cap), 0);
        QVERIFY(cap.capabilities & V4L2_CAP_VIDEO_CAPTURE);
        QVERIFY(cap.capabilities & V4L2_CAP_STREAMING);

        v4l2_buffer buf = {};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Calls made too early have to fail with the right errno and do no lasting harm: the same
        // descriptor goes on to a working stream further down.
        QCOMPARE(xioctl(fd.get(), VIDIOC_QBUF, &buf), -1);  // no buffers yet
        QCOMPARE(errno, EINVAL);
        QCOMPARE(xioctl(fd.get(), VIDIOC_STREAMON, &type), -1);
        QCOMPARE(errno, EINVAL);
        QCOMPARE(xioctl(fd.get(), VIDIOC_DQBUF, &buf), -1);
        QCOMPARE(errno, EINVAL);
        QCOMPARE(xioctl(fd.get(), 0xC0DEu, &buf), -1);  // not a V4L2 request
        QCOMPARE(errno, ENOTTY);

        v4l2_format fmt = {};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Asks for a format the camera lacks. S_FMT does not fail on that: it succeeds and
        // overwrites fmt with what the device will deliver, so the caller has to read the answer.
        fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        fmt.fmt.pix.width = 320;
        fmt.fmt.pix.height = 240;
        QCOMPARE(xioctl(fd.get(), VIDIOC_S_FMT, &fmt), 0);
        QCOMPARE(fmt.fmt.pix.pixelformat, uint32_t(V4L2_PIX_FMT_MJPEG));  // the only format offered

        // The format holder keeps a second file out of S_FMT.
        UniqueFd other(::open(kDev1, O_RDWR | O_NONBLOCK));
        QVERIFY(other.valid());
        // A copy, so that the calls on the second file cannot alter fmt, which is used again
        // below.
        v4l2_format otherFmt = fmt;
        QCOMPARE(xioctl(other.get(), VIDIOC_S_FMT, &otherFmt), -1);
        QCOMPARE(errno, EBUSY);
        // Only changing the format is barred to the second file; reading it works and shows the
        // 320 wide format set through the first.
        QCOMPARE(xioctl(other.get(), VIDIOC_G_FMT, &otherFmt), 0);
        QCOMPARE(otherFmt.fmt.pix.width, 320u);
        other.reset();

        v4l2_requestbuffers req = {};
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Buffers in the caller's own memory are refused; the same request with mapped memory
        // succeeds below and grants the full count.
        req.memory = V4L2_MEMORY_USERPTR;
        req.count = 4;
        QCOMPARE(xioctl(fd.get(), VIDIOC_REQBUFS, &req), -1);
        QCOMPARE(errno, EINVAL);
        req.memory = V4L2_MEMORY_MMAP;
        QCOMPARE(xioctl(fd.get(), VIDIOC_REQBUFS, &req), 0);
        QCOMPARE(req.count, 4u);
        QCOMPARE(xioctl(fd.get(), VIDIOC_S_FMT, &fmt), -1);  // buffers allocated
        QCOMPARE(errno, EBUSY);

        MappedRegion maps[4];
        // Kept for after the loop: a frame's bytesused must not exceed the length of its buffer,
        // and the bad mapping below needs a plausible size.
        size_t lengths[4] = {};
        for (uint32_t i = 0; i < 4; ++i) {
            v4l2_buffer b = {};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            QCOMPARE(xioctl(fd.get(), VIDIOC_QUERYBUF, &b), 0);
            lengths[i] = b.length;
            // b.m.offset is a token from QUERYBUF that tells the device which buffer to map, not a
            // position in a file. That is why 12345, which QUERYBUF did not hand out, is rejected
            // after the loop.
            maps[i] = MappedRegion(
                mmap(nullptr, b.length, PROT_READ, MAP_SHARED, fd.get(), b.m.offset), b.length);
            QVERIFY(maps[i].valid());
            QCOMPARE(xioctl(fd.get(), VIDIOC_QBUF, &b), 0);
            QCOMPARE(xioctl(fd.get(), VIDIOC_QBUF, &b), -1);  // already queued
            QCOMPARE(errno, EINVAL);
        }
        QCOMPARE(mmap(nullptr, lengths[0], PROT_READ, MAP_SHARED, fd.get(), 12345), MAP_FAILED);
        QCOMPARE(errno, EINVAL);

        QCOMPARE(xioctl(fd.get(), VIDIOC_STREAMON, &type), 0);
        v4l2_streamparm parm = {};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // One fifteenth of a second per frame, a rate the camera does offer, so EBUSY can only
        // come from the running stream.
        parm.parm.capture.timeperframe = {1, 15};
        QCOMPARE(xioctl(fd.get(), VIDIOC_S_PARM, &parm), -1);
        QCOMPARE(errno, EBUSY);

        // Non-blocking: nothing yet, then select wakes on the first frame.
        QCOMPARE(xioctl(fd.get(), VIDIOC_DQBUF, &buf), -1);
        QCOMPARE(errno, EAGAIN);
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd.get(), &fds);
        // Far more than the one period the first frame needs. A result of 0 from select would mean
        // that the time ran out.
        timeval tv = {5, 0};
        QCOMPARE(select(fd.get() + 1, &fds, nullptr, nullptr, &tv), 1);
        QCOMPARE(xioctl(fd.get(), VIDIOC_DQBUF, &buf), 0);
        // Raw access sees frame 0; the captures through OpenCV begin at 1 or later.
        QCOMPARE(buf.sequence, 0u);
        QVERIFY(buf.bytesused > 4 && buf.bytesused <= lengths[buf.index]);
        const auto *jpg = static_cast<const uint8_t *>(maps[buf.index].data());
        // A JPEG starts with FF D8 and ends with FF D9. Finding the end exactly at bytesused shows
        // that the reported size is the frame's and not the buffer's.
        QCOMPARE(int(jpg[0]), 0xFF);
        QCOMPARE(int(jpg[1]), 0xD8);
        QCOMPARE(int(jpg[buf.bytesused - 2]), 0xFF);
        QCOMPARE(int(jpg[buf.bytesused - 1]), 0xD9);

        // Stream-off hands every buffer back: all can be queued again.
        QCOMPARE(xioctl(fd.get(), VIDIOC_STREAMOFF, &type), 0);
        // Without a stream the call fails with EINVAL, not EAGAIN: there is nothing to wait for.
        QCOMPARE(xioctl(fd.get(), VIDIOC_DQBUF, &buf), -1);
        QCOMPARE(errno, EINVAL);
        for (uint32_t i = 0; i < 4; ++i) {
            v4l2_buffer b = {};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            QCOMPARE(xioctl(fd.get(), VIDIOC_QBUF, &b), 0);
        }
        // The mappings go first, because a V4L2 driver may refuse to free buffers that are still
        // mapped.
        for (MappedRegion &map : maps)
            map = MappedRegion();
        // A count of 0 frees the buffers. S_FMT, which met EBUSY while they were allocated, then
        // has to succeed again.
        req.count = 0;
        QCOMPARE(xioctl(fd.get(), VIDIOC_REQBUFS, &req), 0);
        QCOMPARE(xioctl(fd.get(), VIDIOC_S_FMT, &fmt), 0);
        // UniqueFd gives up the descriptor first, so that close() can be called by hand and its
        // result checked without closing it twice.
        QCOMPARE(::close(fd.release()), 0);
    }

    // As the driver sees it: a second capture on a streaming camera fails.
    void busyDevice()
    {
        cv::VideoCapture first, second;
        QVERIFY(openCamera(first, kDev0, 640, 480));
        // A delivered frame proves that the first capture is streaming before the second one
        // tries.
        QVERIFY(readSequence(first) >= 1);
        // OpenCV already sets a format while opening, so the refusal shows up as a failed open and
        // as s_fmt error=EBUSY in the log.
        QVERIFY(!second.open(kDev0, cv::CAP_V4L2));
        QVERIFY(logHas("/dev/video0 s_fmt error=EBUSY"));
        first.release();
        // The same object that failed before now works, so neither the camera nor the capture is
        // stuck after the refusal.
        QVERIFY(openCamera(second, kDev0, 640, 480));
        QVERIFY(readSequence(second) >= 1);
    }

    void unplug()
    {
        cv::VideoCapture cap;
        QVERIFY(openCamera(cap, kDev0, 640, 480));
        QVERIFY(readSequence(cap) >= 1);
        // Switched on while the stream runs, so the capture loses its camera between two reads and
        // not at open.
        setSwitch("unplug");
        // Frames filled before the switch was seen may still come out.
        const auto t0 = Clock::now();
        int reads = 0;
        // OpenCV holds four buffers, so at most four finished frames can still come out. A fifth
        // success would mean that the camera went on filling buffers. The comparison with
        // kReadFailed alone ends the loop, since a frame without a pattern still counts as
        // delivered.
        while (readSequence(cap) != kReadFailed && reads < 5)
            ++reads;
        QVERIFY2(reads < 5, "reads kept succeeding after unplug");
        // Well under OpenCV's select timeout of 3 s, so the failure is reported by the device and
        // not found by waiting.
        QVERIFY2(msSince(t0) < 1000, qPrintable(QString::number(msSince(t0))));
        QVERIFY(cap.isOpened());  // OpenCV keeps the handle
        QCOMPARE(readSequence(cap), kReadFailed);
        QVERIFY(logHas("/dev/video0 unplugged"));

        cv::VideoCapture again;
        // While the switch is on, the node behaves as if it did not exist: a fresh open gets
        // ENOENT.
        QVERIFY(!again.open(kDev0, cv::CAP_V4L2));
        QVERIFY(logHas("/dev/video0 open-failed errno=ENOENT"));

        // Re-plugged: a new capture works while the old handle stays dead.
        clearSwitch("unplug");
        QVERIFY(openCamera(again, kDev0, 640, 480));
        QVERIFY(readSequence(again) >= 1);
        // Plugging in again does not revive the old handle, so a client has to open a new capture
        // to recover.
        QCOMPARE(readSequence(cap), kReadFailed);
    }

    // A reader blocked in select() on a silent camera wakes when it is
    // unplugged, long before OpenCV's select timeout.
    void unplugWakesBlockedReader()
    {
        cv::VideoCapture cap;
        QVERIFY(openCamera(cap, kDev0, 640, 480));
        QVERIFY(readSequence(cap) >= 1);
        setSwitch("stall");
        // Both are atomic because the reader thread writes them while this thread may be looking.
        // The -1 in returnedAtMs means that the reader has not come back yet.
        std::atomic<int> result{0};
        std::atomic<qint64> returnedAtMs{-1};
        const auto t0 = Clock::now();
        // From here until the join only this thread touches cap; the test thread acts on the
        // camera through switch files alone.
        std::thread reader([&] {
            // Frames filled before the stall was seen may still come out.
            int r = readSequence(cap);
            // Five reads in all, one more than the four buffers that may have been full, so the
            // last one has to block.
            for (int i = 1; i < 5 && r != kReadFailed; ++i)
                r = readSequence(cap);
            result = r;
            returnedAtMs = msSince(t0);
        });
        // Six periods: time enough to use up the leftover frames and be waiting in select().
        QThread::msleep(300);
        QCOMPARE(returnedAtMs.load(), qint64(-1));  // still blocked
        // A reader woken by this returns soon after the 300 ms mark; one that is not woken returns
        // after about 3 s. The limit of 2500 ms below separates the two.
        setSwitch("unplug");
        reader.join();
        QCOMPARE(result.load(), kReadFailed);
        // The select timeout is 3 s (OPENCV_VIDEOIO_V4L_SELECT_TIMEOUT).
        QVERIFY2(returnedAtMs < 2500, qPrintable(QString::number(returnedAtMs)));
    }

    // A stalled camera sends nothing and reports nothing: the read waits out
    // OpenCV's select timeout, then the stream resumes.
    void stall()
    {
        cv::VideoCapture cap;
        QVERIFY(openCamera(cap, kDev0, 640, 480));
        const int before = readSequence(cap);
        QVERIFY(before >= 1);
        setSwitch("stall");
        // Frames filled before the stall was seen may still come out; the
        // read that fails must have waited out the timeout.
        Clock::time_point t0;
        int result = 0;
        for (int i = 0; i < 5 && result != kReadFailed; ++i) {
            // Restarted before each read, so that in the end it times the failing read alone and
            // not the ones that still found a frame.
            t0 = Clock::now();
            result = readSequence(cap);
        }
        QCOMPARE(result, kReadFailed);
        const qint64 blockedMs = msSince(t0);
        // The variable is in seconds and has to be set for the bound to mean anything: 1 gives
        // 1000 ms, and the failing read must then have blocked for at least 900.
        const qint64 timeoutMs =
            qEnvironmentVariableIntValue("OPENCV_VIDEOIO_V4L_SELECT_TIMEOUT") * 1000;
        QVERIFY2(blockedMs >= timeoutMs - 100, qPrintable(QString::number(blockedMs)));
        clearSwitch("stall");
        // The same capture carries on without being reopened, and the numbers go on upwards, so
        // the stall did not restart the stream.
        QVERIFY(readSequence(cap) > before);
    }

    void twoDevicesTwoThreads()
    {
        // Each instance is written by one thread and read only after that thread is joined, so no
        // lock is needed.
        struct Result {
            bool opened = false;
            QSize size;
            QVector<int> seqs;
        };
        // Records instead of checking: a QVERIFY in here would return from the lambda alone, so
        // the judging is left to the test thread.
        auto run = [](const char *dev, int w, int h, Result *r) {
            cv::VideoCapture cap;
            r->opened = openCamera(cap, dev, w, h);
            // Skipped altogether if the camera did not open; the opened flag reports that before
            // the sequence numbers are looked at.
            for (int i = 0; r->opened && i < 20; ++i) {
                cv::Mat frame;
                r->seqs << readSequence(cap, &frame);
                r->size = QSize(frame.cols, frame.rows);
            }
        };
        Result a, b;
        std::thread ta(run, kDev0, 640, 480, &a);
        std::thread tb(run, kDev1, 320, 240, &b);
        ta.join();
        tb.join();
        for (const Result *r : {&a, &b}) {
            QVERIFY(r->opened);
            QCOMPARE(r->seqs.size(), 20);
            QVERIFY(r->seqs.first() >= 1);
            for (int i = 1; i < r->seqs.size(); ++i)
                QVERIFY2(r->seqs[i] > r->seqs[i - 1], qPrintable(QString::number(r->seqs[i])));
        }
        // Different sizes at the same time show that each device keeps its own format.
        QCOMPARE(a.size, QSize(640, 480));
        QCOMPARE(b.size, QSize(320, 240));
        QVERIFY(logHas("/dev/video0 streamon width=640 height=480"));
        QVERIFY(logHas("/dev/video1 streamon width=320 height=240"));
    }

    // Everything that is not a configured device path passes through.
    void unrelatedIoUntouched()
    {
        // Kept streaming throughout, so that ordinary descriptors and the camera's are in use side
        // by side.
        cv::VideoCapture cap;
        QVERIFY(openCamera(cap, kDev0, 640, 480));
        QVERIFY(readSequence(cap) >= 1);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray path = dir.filePath("file").toLocal8Bit();
        // With the mask at 0 the file gets exactly the mode asked for; a mask of 077 would turn
        // 0640 into 0600 and blur the check below. The old mask is put back right after, as it
        // applies to the whole process.
        const mode_t oldMask = umask(0);
        // open() takes its mode as an optional argument that counts only when a file is created,
        // so a replacement for open() has to pass it on explicitly.
        UniqueFd fd(::open(path.constData(), O_CREAT | O_WRONLY | O_EXCL, 0640));
        umask(oldMask);
        QVERIFY(fd.valid());
        QCOMPARE(::write(fd.get(), "hello world", 11), ssize_t(11));
        QCOMPARE(::close(fd.release()), 0);
        struct stat st;
        QCOMPARE(stat(path.constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0640);  // the mode argument reached libc

        // openat() is a separate way into the C library, and an ordinary path has to get through
        // it too.
        fd.reset(::openat(AT_FDCWD, path.constData(), O_RDONLY));
        QVERIFY(fd.valid());
        {
            // In a block of its own, so that the mapping ends before the file is closed.
            const MappedRegion m(mmap(nullptr, 11, PROT_READ, MAP_PRIVATE, fd.get(), 0), 11);
            QVERIFY(m.valid());
            QCOMPARE(QByteArray(static_cast<const char *>(m.data()), 11),
                     QByteArray("hello world"));
        }
        QCOMPARE(::close(fd.release()), 0);

        int p[2];
        QCOMPARE(pipe(p), 0);
        const UniqueFd readEnd(p[0]);
        const UniqueFd writeEnd(p[1]);
        QCOMPARE(::write(writeEnd.get(), "abc", 3), ssize_t(3));
        int pending = 0;
        // A request that has nothing to do with video, on a pipe: the kernel has to answer it and
        // report the three bytes written.
        QCOMPARE(ioctl(readEnd.get(), FIONREAD, &pending), 0);
        QCOMPARE(pending, 3);
        pollfd pfd = {readEnd.get(), POLLIN, 0};
        QCOMPARE(poll(&pfd, 1, 1000), 1);
        QCOMPARE(int(pfd.revents), int(POLLIN));

        errno = 0;
        // Looks like a camera node but is not a configured one, so the name alone must not make
        // the library take the call.
        QCOMPARE(::open("/dev/video7", O_RDWR), -1);  // not configured, does not exist
        QCOMPARE(errno, ENOENT);
        // The stream has survived the unrelated calls in between.
        QVERIFY(readSequence(cap) >= 1);
    }

    void faults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("empty") << "empty";
        // The row name is only a label; the column holds the name of the switch file, which here
        // is "corrupt".
        QTest::newRow("truncated") << "corrupt";
        QTest::newRow("garbage") << "garbage";
        QTest::newRow("other size") << "othersize";
    }
    // What the device sends: with "N=2" exactly the frames with odd sequence
    // numbers are faulty, the others are whole pattern frames.
    void faults()
    {
        QFETCH(QString, fault);
        // Set before the stream starts, so the pattern of faults holds from frame 0 on: with 2,
        // frames 1, 3 and 5 are faulty.
        setSwitch(fault, "2", "video1");
        UniqueFd fd(::open(kDev1, O_RDWR));  // blocking DQBUF
        QVERIFY(fd.valid());
        v4l2_format fmt = {};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
        fmt.fmt.pix.width = 640;
        fmt.fmt.pix.height = 480;
        QCOMPARE(xioctl(fd.get(), VIDIOC_S_FMT, &fmt), 0);
        v4l2_requestbuffers req = {};
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        // As many buffers as frames examined. All are queued before the stream starts and none is
        // queued again, so no frame can be dropped and the sequence number has to equal i.
        req.count = 6;
        QCOMPARE(xioctl(fd.get(), VIDIOC_REQBUFS, &req), 0);
        std::vector<MappedRegion> maps;
        for (uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer b = {};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            QCOMPARE(xioctl(fd.get(), VIDIOC_QUERYBUF, &b), 0);
            MappedRegion m(mmap(nullptr, b.length, PROT_READ, MAP_SHARED, fd.get(), b.m.offset),
                           b.length);
            QVERIFY(m.valid());
            // Pushed in index order, so that maps[b.index] is the memory of the buffer DQBUF
            // returns.
            maps.push_back(std::move(m));
            QCOMPARE(xioctl(fd.get(), VIDIOC_QBUF, &b), 0);
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        QCOMPARE(xioctl(fd.get(), VIDIOC_STREAMON, &type), 0);
        for (uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer b = {};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            QCOMPARE(xioctl(fd.get(), VIDIOC_DQBUF, &b), 0);
            QCOMPARE(b.sequence, i);  // six buffers queued, none dropped
            const auto *bytes = static_cast<const uint8_t *>(maps[b.index].data());
            const std::vector<uint8_t> data(bytes, bytes + b.bytesused);
            // Start and end marker both present. The size test comes first so that short or empty
            // frames are not indexed.
            const bool whole = data.size() > 4 && data[0] == 0xFF && data[1] == 0xD8
                            && data.end()[-2] == 0xFF && data.end()[-1] == 0xD9;
            cv::Mat img;
            // An empty frame is kept away from the decoder; img then stays empty and seq becomes
            // -1.
            if (!data.empty())
                img = cv::imdecode(data, cv::IMREAD_GRAYSCALE);
            const int seq = img.empty() ? -1
                                        : vcampattern::decodeSequence(img.data, img.cols, img.rows,
                                                                      1, img.step);
            const QString what = QString("frame %1: %2 bytes, %3x%4, seq %5")
                                     .arg(i)
                                     .arg(data.size())
                                     .arg(img.cols)
                                     .arg(img.rows)
                                     .arg(seq);
            // Frames of another size are sound pictures with a readable number, so they share the
            // check for good frames and differ in width alone: frame 2 is 640 wide, frame 3 is
            // 320.
            if (i % 2 == 0 || fault == "othersize") {
                QVERIFY2(whole && seq == int(i), qPrintable(what));
                QCOMPARE(img.cols, (i % 2 == 0) ? 640 : 320);  // the smallest other size offered
            } else if (fault == "empty") {
                QVERIFY2(data.empty(), qPrintable(what));
            } else if (fault == "corrupt") {
                // Starts as a JPEG but lacks the end marker, and its sequence number can no longer
                // be read.
                QVERIFY2(data.size() > 4 && data[1] == 0xD8 && !whole && seq == -1,
                         qPrintable(what));
            } else {
                // Garbage does not even begin like a JPEG, and the decoder yields no picture.
                QVERIFY2(data.size() > 4 && data[0] != 0xFF && img.empty(), qPrintable(what));
            }
        }
        QCOMPARE(xioctl(fd.get(), VIDIOC_STREAMOFF, &type), 0);
    }

    // What OpenCV 4.6 makes of each fault, read as the driver reads.
    void faultsThroughOpenCV_data() { faults_data(); }
    void faultsThroughOpenCV()
    {
        QFETCH(QString, fault);
        cv::VideoCapture cap;
        QVERIFY(openCamera(cap, kDev0, 640, 480));
        // A sound frame is read before the fault is switched on, so the stream is known to work
        // and OpenCV holds pixels that a later read can repeat.
        QVERIFY(readSequence(cap) >= 1);
        setSwitch(fault, "2");

        // Each read adds to just one of thrown, failed, valid, noPattern and repeated. otherSize
        // is counted beside them, for any frame delivered in a size that was not negotiated.
        int thrown = 0, failed = 0, valid = 0, noPattern = 0, repeated = 0, otherSize = 0;
        int last = -1;
        for (int i = 0; i < 10; ++i) {
            cv::Mat frame;
            int seq = kReadFailed;
            // Caught around each read so that one exception ends neither the test nor the stream;
            // the next read has to work again.
            try {
                seq = readSequence(cap, &frame);
            } catch (const cv::Exception &) {
                ++thrown;
                continue;
            }
            if (seq == kReadFailed) {
                ++failed;
                continue;
            }
            if (frame.cols != 640 || frame.rows != 480)
                ++otherSize;
            if (seq < 0)
                ++noPattern;
            else if (seq == last)
                ++repeated;
            else
                ++valid;
            // A frame without a number leaves last as it was, so a repeat is still recognised when
            // such a frame lies in between.
            if (seq >= 0)
                last = seq;
        }
        const QString counts =
            QString("thrown %1 failed %2 valid %3 nopattern %4 repeated %5 othersize %6")
                .arg(thrown)
                .arg(failed)
                .arg(valid)
                .arg(noPattern)
                .arg(repeated)
                .arg(otherSize);
        // The good frames in between still arrive, and no read just fails.
        QVERIFY2(valid >= 1 && failed == 0, qPrintable(counts));
        if (fault == "empty") {
            // A zero-length buffer makes OpenCV's MJPEG path throw from read().
            QVERIFY2(thrown >= 1 && otherSize == 0, qPrintable(counts));
        } else if (fault == "corrupt") {
            // Decoded without complaint; the cut-off rows are not the pattern.
            QVERIFY2(thrown == 0 && noPattern >= 1 && otherSize == 0, qPrintable(counts));
        } else {
            // Garbage, and a valid JPEG of another size alike: OpenCV 4.6
            // decodes into its negotiated-size frame, fails to or reallocates
            // a private copy, and hands back the previous frame's pixels.
            QVERIFY2(thrown == 0 && repeated >= 1 && otherSize == 0 && noPattern == 0,
                     qPrintable(counts));
        }
    }

    // VCAM_FORMAT=YUYV: the device offers YUYV alone and answers every fourcc
    // with it, as uvcvideo does; OpenCV settles on it and converts to BGR.
    void yuyv()
    {
        // First the device alone, without OpenCV: what it lists and what it answers.
        UniqueFd fd(::open(kDev0, O_RDWR));
        QVERIFY(fd.valid());
        v4l2_fmtdesc desc = {};
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        QCOMPARE(xioctl(fd.get(), VIDIOC_ENUM_FMT, &desc), 0);
        QCOMPARE(desc.pixelformat, uint32_t(V4L2_PIX_FMT_YUYV));
        QCOMPARE(desc.flags, 0u);
        // No second entry exists, so YUYV is the only format the camera lists.
        desc.index = 1;
        QCOMPARE(xioctl(fd.get(), VIDIOC_ENUM_FMT, &desc), -1);
        v4l2_frmsizeenum frameSize = {};
        // Sizes, and further down intervals, exist only for the format on offer; asking for
        // another one's is an error and not an empty list.
        frameSize.pixel_format = V4L2_PIX_FMT_MJPEG;
        QCOMPARE(xioctl(fd.get(), VIDIOC_ENUM_FRAMESIZES, &frameSize), -1);
        frameSize.pixel_format = V4L2_PIX_FMT_YUYV;
        QCOMPARE(xioctl(fd.get(), VIDIOC_ENUM_FRAMESIZES, &frameSize), 0);
        QCOMPARE(frameSize.discrete.width, 640u);
        v4l2_frmivalenum interval = {};
        interval.pixel_format = V4L2_PIX_FMT_YUYV;
        interval.width = 640;
        interval.height = 480;
        QCOMPARE(xioctl(fd.get(), VIDIOC_ENUM_FRAMEINTERVALS, &interval), 0);
        QCOMPARE(interval.discrete.denominator, 30u);
        interval.pixel_format = V4L2_PIX_FMT_MJPEG;
        QCOMPARE(xioctl(fd.get(), VIDIOC_ENUM_FRAMEINTERVALS, &interval), -1);
        // The order matters: G_FMT ignores the format passed in and reports what S_FMT has just
        // set, so it comes last and has to give the same 1280x720.
        for (unsigned long request : {VIDIOC_TRY_FMT, VIDIOC_S_FMT, VIDIOC_G_FMT}) {
            v4l2_format fmt = {};
            fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
            fmt.fmt.pix.width = 1280;
            fmt.fmt.pix.height = 720;
            QCOMPARE(xioctl(fd.get(), request, &fmt), 0);
            QCOMPARE(fmt.fmt.pix.pixelformat, uint32_t(V4L2_PIX_FMT_YUYV));
            QCOMPARE(fmt.fmt.pix.width, 1280u);
            // YUYV takes two bytes a pixel: 2560 bytes a line and 2560 * 720 = 1,843,200 an image.
            QCOMPARE(fmt.fmt.pix.bytesperline, 1280u * 2);
            QCOMPARE(fmt.fmt.pix.sizeimage, 1280u * 720 * 2);
        }
        // Closed before OpenCV opens the camera: this file has set the format, and while it holds
        // it another file's S_FMT meets EBUSY.
        fd.reset();

        cv::VideoCapture cap;
        QVERIFY(openCamera(cap, kDev0));
        QCOMPARE(int(cap.get(cv::CAP_PROP_FOURCC)), cv::VideoWriter::fourcc('Y', 'U', 'Y', 'V'));
        cv::Mat bgr;
        const int seq = readSequence(cap, &bgr);
        QVERIFY(seq >= 1);
        QCOMPARE(bgr.type(), CV_8UC3);
        QCOMPARE(QSize(bgr.cols, bgr.rows), QSize(1920, 1080));
        // The expected picture is rebuilt from the sequence number just read. Nothing is
        // compressed on the way, so after the same conversion not one sample may differ.
        std::vector<uint8_t> yuyv(vcamframe::yuyvFrameBytes(1920, 1080));
        QCOMPARE(vcamframe::buildYuyv(1920, 1080, uint32_t(seq), yuyv.data(), yuyv.size()),
                 yuyv.size());
        cv::Mat expected;
        // The Mat only wraps the memory of the yuyv vector, which therefore has to live until the
        // conversion is done.
        cv::cvtColor(cv::Mat(1080, 1920, CV_8UC2, yuyv.data()), expected, cv::COLOR_YUV2BGR_YUYV);
        QCOMPARE(cv::norm(bgr, expected, cv::NORM_INF), 0.0);
        // The limited-range palette comes back as the pattern's colours.
        cv::Mat bgra;
        cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
        int bad = -1;
        QVERIFY2(vcampattern::barsMatch(bgra.data, bgra.cols, bgra.rows, 4, bgra.step,
                                        vcampattern::kJpegTolerance, &bad),
                 qPrintable(QString("bar %1").arg(bad)));
        cap.release();

        const QStringList formats = newLog().filter(" s_fmt ");
        QVERIFY(!formats.isEmpty());
        // Filtering again for YUYV must remove no line: whatever was requested, through the raw
        // file or through OpenCV, the answer was YUYV.
        QCOMPARE(formats.filter(" s_fmt fourcc=YUYV ").size(), formats.size());
        QVERIFY(logHas(
            "/dev/video0 s_fmt fourcc=YUYV width=1920 height=1080 requested=YUYV:9999x9999"));
    }

    // Unpaced: the producer fills each buffer as soon as it is queued, so a
    // reader gets every frame, however fast it reads.
    void unpaced_data()
    {
        // Fewer frames at the larger size, where each one takes longer to decode.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("frames");
        QTest::newRow("640x480") << QSize(640, 480) << 300;
        QTest::newRow("1920x1080") << QSize(1920, 1080) << 60;
    }
    void unpaced()
    {
        QFETCH(QSize, size);
        QFETCH(int, frames);
        cv::VideoCapture cap;
        // Needs a camera that runs unpaced; the log line checked at the end confirms that it did.
        QVERIFY(openCamera(cap, kDev0, size.width(), size.height()));
        int last = readSequence(cap);
        QVERIFY(last >= 1);
        const auto t0 = Clock::now();
        for (int i = 0; i < frames; ++i) {
            const int seq = readSequence(cap);
            // Exactly one higher each time, stricter than in sequenceAndPacing(): a producer that
            // waits for a free buffer has no reason to skip a number.
            QCOMPARE(seq, last + 1);
            last = seq;
        }
        // The figure is reported, not judged: 300 frames in 1500 ms print as 200 fps. The lower
        // limit of 1 ms keeps the division from being by zero.
        qInfo("%dx%d: %.0f fps through OpenCV read + BGRA", size.width(), size.height(),
              frames * 1000.0 / std::max<qint64>(1, msSince(t0)));
        cap.release();
        // fps=20 is still the rate that was negotiated, though an unpaced stream does not keep to
        // it.
        QVERIFY(logHas(QString("/dev/video0 streamon width=%1 height=%2 fps=20 unpaced")
                           .arg(size.width())
                           .arg(size.height())));
    }
};

int main(int argc, char **argv)
{
    // Searches everything loaded into the process, so the symbol is found only if the library is
    // there. Checked before any test runs, or the tests would open whatever real cameras the
    // machine has.
    if (!dlsym(RTLD_DEFAULT, "vcam_loaded")) {
        fprintf(stderr, "libvirtualcam.so is not preloaded (LD_PRELOAD); skipping\n");
        return 77;
    }
    QCoreApplication app(argc, argv);
    tst_VirtualCam test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_virtualcam.moc"
