// SPDX-License-Identifier: Apache-2.0
// The image parameters camprobe can send, one row each: the option that
// takes it, its help, how it reaches the camera, the V4L2 control OpenCV's
// capture property sets, and the key of the host's settings object that
// sets it too. A new parameter is one new row.
#ifndef CAMPROBE_IMAGEPARAMETERS_H
#define CAMPROBE_IMAGEPARAMETERS_H

#include "camerahost.h"

#include <QVector>

#include <cstdint>

class CameraInterface;

struct ImageParameter {
    const char *name;  // the option without its dashes, and the name in messages
    const char *help;
    void (*set)(CameraInterface *camera, int value);
    uint32_t control;  // the V4L2 control the value lands in
    bool inSettings;   // a settings key sets it as well
    SettingsKey settingsKey;
};

// In the order --help lists them.
const QVector<ImageParameter> &imageParameters();

// The parameter a settings key sets; null for keys that reach no control.
const ImageParameter *parameterOfSettingsKey(SettingsKey key);

#endif  // CAMPROBE_IMAGEPARAMETERS_H
