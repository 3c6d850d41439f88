// Camera objects and their connection watchdog.
#include "analogcamera.h"

#include "driverlog.h"

#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace {
constexpr int kWatchdogIntervalMs = 1000;
// A listing can miss a record while udev writes it (a new record renamed over
// it, or one truncated and written again), for microseconds: a tick that does
// not find a connected camera looks again this much later before it calls the
// camera lost.
constexpr unsigned long kLossRecheckMs = 5;

QString serialText(const char (&serial)[sizeof(_cameraInfo::serial)])
{
    return QString::fromUtf8(serial, int(qstrnlen(serial, sizeof(serial))));
}
}  // namespace

CameraInterface *AnalogCamera::CreateNewCamera(_cameraInfo info)
{
    auto *camera = new AnalogCamera;
    camera->serialNumber = serialText(info.serial);
    camera->descriptor = info;
    camera->frameMutex = new QMutex;
    // The maker parents the timer; a camera that outlives its maker finds the
    // timer gone with it.
    camera->connectTimer = new QTimer(this);
    camera->connectTimer->setInterval(kWatchdogIntervalMs);
    connect(camera->connectTimer, &QTimer::timeout, camera, &AnalogCamera::checkConnect);
    camera->connectTimer->start();
    return camera;
}

bool AnalogCamera::scanFindsCamera()
{
    const QVector<_cameraInfo> cameras = FindCameras();
    return std::any_of(cameras.cbegin(), cameras.cend(), [this](const _cameraInfo &camera) {
        return std::strncmp(camera.serial, descriptor.serial, sizeof(descriptor.serial)) == 0;
    });
}

void AnalogCamera::checkConnect()
{
    bool present = scanFindsCamera();
    if (!present && cameraConnected) {
        QThread::msleep(kLossRecheckMs);
        present = scanFindsCamera();
    }
    if (present == cameraConnected)
        return;

    driverInfo() << "camera " << serialText(descriptor.serial)
                 << (present ? "reconnect success" : "disconnect");
    // A receiver may destroy this object from the signal.
    const QPointer<AnalogCamera> alive(this);
    if (present)
        emit sigCameraRestart();
    else
        emit sigCameraLost();
    if (alive)
        cameraConnected = present;
}
