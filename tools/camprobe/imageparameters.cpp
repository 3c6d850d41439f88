// SPDX-License-Identifier: Apache-2.0
#include "imageparameters.h"

#include "camerainterface.h"

#include <linux/videodev2.h>

const QVector<ImageParameter> &imageParameters()
{
    // The controls are those OpenCV's capture properties set on a V4L2
    // device: CAP_PROP_EXPOSURE sets the absolute exposure time.
    static const QVector<ImageParameter> table = {
        {"exposure", "Exposure time, in the device's units.",
         [](CameraInterface *camera, int value) { camera->SetExposeTime(value); },
         V4L2_CID_EXPOSURE_ABSOLUTE, true, SettingsKey::ExposeTime},
        {"gain", "Gain.", [](CameraInterface *camera, int value) { camera->SetAdjustPlus(value); },
         V4L2_CID_GAIN, true, SettingsKey::Gain},
        {"contrast", "Contrast.",
         [](CameraInterface *camera, int value) { camera->SetContrast(value); }, V4L2_CID_CONTRAST,
         true, SettingsKey::Contrast},
        {"sharpness", "Sharpness.",
         [](CameraInterface *camera, int value) { camera->SetSharp(value); }, V4L2_CID_SHARPNESS,
         true, SettingsKey::Sharp},
        {"gamma", "Gamma.", [](CameraInterface *camera, int value) { camera->SetGamma(value); },
         V4L2_CID_GAMMA, true, SettingsKey::Gamma},
        // No settings key sets the brightness; the key the field is given is never read.
        {"brightness", "Brightness.",
         [](CameraInterface *camera, int value) {
             camera->SetParams(QVariant(value), SET_PARAMS_BRIGHTNESS);
         },
         V4L2_CID_BRIGHTNESS, false, SettingsKey::SysUsage},
    };
    return table;
}

const ImageParameter *parameterOfSettingsKey(SettingsKey key)
{
    for (const ImageParameter &parameter : imageParameters()) {
        if (parameter.inSettings && parameter.settingsKey == key)
            return &parameter;
    }
    return nullptr;
}
