// SPDX-License-Identifier: Apache-2.0
// The host's lifecycle calls on a camera object as data, so that a test
// table names the call a row makes and one function makes it.
#ifndef LIFECYCLECALL_H
#define LIFECYCLECALL_H

#include "camerainterface.h"

#include <QMetaType>

enum class LifecycleCall {
    Open,
    Start,
    Stop,
    Close,
    Lost,
    Restart,
    Delete,       // the camera object destroyed
    DeleteLater,  // its deletion posted, for an event loop to run
};
Q_DECLARE_METATYPE(LifecycleCall)

// Makes the call on camera and gives its answer; the calls that answer
// nothing give true.
inline bool makeLifecycleCall(CameraInterface *camera, LifecycleCall call)
{
    switch (call) {
    case LifecycleCall::Open:
        return camera->CameraOpen();
    case LifecycleCall::Start:
        return camera->CameraStart();
    case LifecycleCall::Stop:
        camera->CameraStop();
        return true;
    case LifecycleCall::Close:
        camera->CameraClose();
        return true;
    case LifecycleCall::Lost:
        camera->CameraLost();
        return true;
    case LifecycleCall::Restart:
        return camera->CameraRestart();
    case LifecycleCall::Delete:
        delete camera;
        return true;
    case LifecycleCall::DeleteLater:
        camera->deleteLater();
        return true;
    }
    return false;
}

#endif  // LIFECYCLECALL_H
