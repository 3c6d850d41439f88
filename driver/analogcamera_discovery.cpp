// SPDX-License-Identifier: Apache-2.0
// Camera discovery on the machine's udev database.
#include "analogcamera.h"

#include "driverpaths.h"
#include "facecamerainfo.h"
#include "udevscan.h"

QVector<_cameraInfo> AnalogCamera::FindCameras()
{
    // The host's face-recognition module may read the list at any time after
    // the first scan, so every scan makes sure it is loaded.
    initFaceCameraInfo();
    return scanUsbCameras(QString::fromLatin1(kUdevDataDir), QString::fromLatin1(kV4lByIdDir),
                          QString::fromLatin1(kV4lByPathDir));
}

int AnalogCamera::FindCamerasCount(bool)
{
    // Through the virtual table, so that a subclass's FindCameras counts.
    return FindCameras().size();
}
