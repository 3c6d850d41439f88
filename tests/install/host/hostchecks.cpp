// SPDX-License-Identifier: Apache-2.0
#include "hostchecks.h"

#include "camerahost.h"
#include "camerainterface.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTextStream>
#include <QTimer>

#include <vector>

namespace {

// Runs a list of named checks against a plug-in object, prints one line per result and returns how
// many failed. Both entry points keep a local counter object, whose call operator prints and
// counts, and hand its total back for the caller to add up. The first compares fixed answers and
// the two ways of counting cameras. The second opens the first camera found and lets a local event
// loop receive frames from the capture thread until enough have come or a timeout ends the wait.
class Checks
{
public:
    void operator()(bool ok, const QString &what)
    {
        QTextStream out(stdout);
        out << (ok ? "ok    " : "FAIL  ") << what << Qt::endl;
        failures += ok ? 0 : 1;
    }
    int failures = 0;
};

// Takes the operation as a member pointer, so the call still goes through the virtual table. The
// start value -7777 lies outside the expected ranges, so an output left unwritten fails the check
// and shows in the printed line.
void checkRange(Checks &check, const char *name, void (CameraInterface::*operation)(int &, int &),
                CameraInterface *camera, int expectedMin, int expectedMax)
{
    int min = -7777;
    int max = -7777;
    (camera->*operation)(min, max);
    check(min == expectedMin && max == expectedMax, QStringLiteral("%1: %2..%3 (expected %4..%5)")
                                                        .arg(QLatin1String(name))
                                                        .arg(min)
                                                        .arg(max)
                                                        .arg(expectedMin)
                                                        .arg(expectedMax));
}

}  // namespace

int checkFactory(CameraInterface *factory, const QString &iid)
{
    Checks check;
    check(iid == QLatin1String("com.qel.quorvastel.camerainterface.CameraAnalog"),
          QStringLiteral("metadata IID %1").arg(iid));

    // The slot is empty because the validity of the connection is the whole result. It is undone
    // at once, so nothing stays attached to the factory.
    const QMetaObject::Connection lost =
        QObject::connect(factory, &CameraInterface::sigCameraLost, factory, [] {});
    check(bool(lost), QStringLiteral("sigCameraLost connects"));
    QObject::disconnect(lost);

    check(factory->GetIID() == iid, QStringLiteral("GetIID %1").arg(factory->GetIID()));
    check(factory->GetCameraType() == 1,
          QStringLiteral("GetCameraType %1").arg(factory->GetCameraType()));
    checkRange(check, "GetExposeTimeRange", &CameraInterface::GetExposeTimeRange, factory, 1, 100);
    checkRange(check, "GetAdjustPlusRange", &CameraInterface::GetAdjustPlusRange, factory, 0, 64);
    checkRange(check, "GetSharpRange", &CameraInterface::GetSharpRange, factory, 0, 100);
    checkRange(check, "GetContrastRange", &CameraInterface::GetContrastRange, factory, 0, 200);
    checkRange(check, "GetGammaRange", &CameraInterface::GetGammaRange, factory, 0, 250);
    checkRange(check, "GetSaturationRange", &CameraInterface::GetSaturationRange, factory, 0, 250);
    check(factory->setOnceExposeTime(true).isEmpty(), QStringLiteral("setOnceExposeTime empty"));

    // Whatever cameras this machine has: the count only has to agree with
    // the list.
    const int count = factory->FindCamerasCount(false);
    const int listed = factory->FindCameras().size();
    check(count >= 0 && count == listed,
          QStringLiteral("FindCamerasCount %1, FindCameras lists %2").arg(count).arg(listed));
    return check.failures;
}

// With no camera it prints a skip line and answers 0, so a machine without one does not fail the
// run.
int checkQueuedFrames(CameraInterface *factory)
{
    Checks check;
    const QVector<_cameraInfo> cameras = factory->FindCameras();
    if (cameras.isEmpty()) {
        QTextStream(stdout) << "skip  queued frames: no camera" << Qt::endl;
        return 0;
    }
    CameraInterface *camera = factory->CreateNewCamera(cameras.first());
    camera->SetColor(true);
    check(camera->CameraOpen(), QStringLiteral("CameraOpen"));
    int width = 0;
    int height = 0;
    camera->GetImageResolution(width, height);
    std::vector<unsigned char> buffer(cameraFrameBytes(width, height, true));

    // A slot on this thread, queued from the capture thread: runs only with
    // cv::Mat registered.
    constexpr int kWanted = 3;
    // The slot below changes these by reference. It runs on this thread, inside loop.exec(), so
    // they need no lock.
    int delivered = 0;
    int copied = 0;
    bool sizesMatch = true;
    qint64 firstFrameMs = -1;
    QElapsedTimer sinceStart;
    QEventLoop loop;
    QObject receiver;
    QObject::connect(
        camera, &CameraInterface::sigCaptureCompleted, &receiver,
        [&](const cv::Mat &frame) {
            if (delivered++ == 0)
                firstFrameMs = sinceStart.elapsed();
            // Stays true when no frame comes at all; the check on delivered covers that case.
            sizesMatch = sizesMatch && frame.cols == width && frame.rows == height;
            if (camera->GetImage(buffer.data()))
                ++copied;
            if (delivered == kWanted)
                loop.quit();
        },
        Qt::QueuedConnection);
    // Ends the wait after 20 s if fewer than kWanted frames arrive, so the checks below still run
    // and report the count.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    sinceStart.start();
    camera->CameraStart();
    loop.exec();
    camera->CameraClose();
    delete camera;

    // At least, not exactly: frames already queued when the loop is told to quit may still be
    // delivered. With no frame the time prints as -1.
    check(delivered >= kWanted,
          QStringLiteral("%1 frames over a queued connection (first after %2 ms)")
              .arg(delivered)
              .arg(firstFrameMs));
    check(sizesMatch, QStringLiteral("queued frames are %1x%2").arg(width).arg(height));
    check(copied >= 1,
          QStringLiteral("GetImage copied %1 frames into %2 bytes").arg(copied).arg(buffer.size()));
    return check.failures;
}
