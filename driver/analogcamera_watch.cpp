// SPDX-License-Identifier: Apache-2.0
// The presence watch of a camera object: the once-a-second tick
// (checkConnect), the second look before a loss is signalled, the loss and
// the return.
#include "analogcamera.h"

#include "driverlog.h"

#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cstring>

namespace {
// A listing can miss a record while udev writes it (a new record renamed over
// it, or one truncated and written again), for microseconds: a tick that does
// not find a connected camera looks again this much later before it calls the
// camera lost.
constexpr unsigned long kLossRecheckMs = 5;
}  // namespace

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

    driverInfo(watchLog()) << "camera " << serialNumber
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
