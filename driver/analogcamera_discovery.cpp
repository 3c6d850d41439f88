// Camera discovery on the machine's udev database.
#include "analogcamera.h"

QVector<_cameraInfo> AnalogCamera::FindCameras()
{
    return {};
}

int AnalogCamera::FindCamerasCount(bool)
{
    return FindCameras().size();
}
