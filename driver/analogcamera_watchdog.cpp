// Camera objects and their connection watchdog.
#include "analogcamera.h"

CameraInterface *AnalogCamera::CreateNewCamera(_cameraInfo)
{
    return nullptr;
}

void AnalogCamera::checkConnect() {}
