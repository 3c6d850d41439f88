// SPDX-License-Identifier: Apache-2.0
// Construction (the factory's CreateNewCamera included), destruction, identity
// and the operations this driver does not support.
#include "analogcamera.h"

#include "analogcamerathread.h"

#include <QTimer>

#include <utility>

namespace {
// The presence watch's tick (analogcamera_watch.cpp).
constexpr int kWatchdogIntervalMs = 1000;

QString serialText(const char (&serial)[sizeof(_cameraInfo::serial)])
{
    return QString::fromUtf8(serial, int(qstrnlen(serial, sizeof(serial))));
}
}  // namespace

AnalogCamera::AnalogCamera()
{
    exposeTimeRange = {1, 100};
    adjustPlusRange = {0, 64};
    gammaRange = {0, 250};
    sharpRange = {0, 100};
    contrastRange = {0, 200};
    saturationRange = {0, 250};
    reservedRange = {0, 99};
    reservedValue = 0;
}

AnalogCamera::~AnalogCamera()
{
    // Lock and timer: CreateNewCamera; buffer: CameraOpen.
    if (onCaptureThread("delete", "the capture ends after the pass")) {
        // A receiver of the frame signal destroys the camera inside the pass,
        // which goes on after the emission: the emission ends here, and the
        // thread object takes what that pass still touches (the lock it
        // holds) and the timer, which belongs to the host thread, and
        // outlives the camera.
        endEmission();
        std::exchange(captureThread, nullptr)
            ->abandon(std::exchange(frameMutex, nullptr), std::move(connectTimer));
    } else {
        // A host must close a camera before destroying it; should one not,
        // end the capture thread here rather than destroy it while it still
        // runs.
        AnalogCamera::CameraClose();
    }
    imageFrame.release();
    imageBuffer = nullptr;
    // Gone already when the maker, its parent, was destroyed first (or
    // handed to the thread object above).
    if (connectTimer) {
        connectTimer->stop();
        disconnect(connectTimer, &QTimer::timeout, this, &AnalogCamera::checkConnect);
        connectTimer->deleteLater();
        connectTimer = nullptr;
    }
    delete frameMutex;
    frameMutex = nullptr;
}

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

QString AnalogCamera::GetIID()
{
    // Built at run time so that no answer refers to the library's own
    // read-only data, which goes when the library is unloaded.
    return QString::fromLatin1(AnalogCamera_iid);
}

QString AnalogCamera::GetSN()
{
    return serialNumber;
}

int AnalogCamera::GetCameraType()
{
    return 1;
}

bool AnalogCamera::IsCameraConnect()
{
    return cameraConnected;
}

_cameraInfo AnalogCamera::getCameraInfo()
{
    return descriptor;
}

QJsonObject AnalogCamera::setOnceExposeTime(bool)
{
    return QJsonObject();
}

void AnalogCamera::SetWB(bool) {}
void AnalogCamera::SetWDR(bool) {}
void AnalogCamera::SetHMirror(bool) {}
void AnalogCamera::SetVMirror(bool) {}
void AnalogCamera::SetOnceWB() {}
void AnalogCamera::SetAutoExposeTime(bool) {}
void AnalogCamera::CameraSetSpeed(int) {}
void AnalogCamera::GetParams(QVariant, QVariant &, INTERFACE_GET_PARAMS) {}
void AnalogCamera::CameraChangeTrig(bool) {}
void AnalogCamera::CameraChangeTrig(CAMERA_TRIG_MODE) {}
void AnalogCamera::SoftWareTrig() {}
void AnalogCamera::RestoreDefaultSettings(QJsonObject &, int) {}
