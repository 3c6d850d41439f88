// SPDX-License-Identifier: Apache-2.0
// The camera a command works on: the plug-in loaded, the camera --camera
// names picked from what it finds, and for the commands that take frames,
// that camera opened. Each prints its own failure and answers the exit code.
#ifndef CAMPROBE_PICKEDCAMERA_H
#define CAMPROBE_PICKEDCAMERA_H

#include "camerainterface.h"

#include <QString>
#include <QVector>

class PluginSession;
struct ProbeOptions;

// Loads the plug-in and gives the camera --camera names, else every camera
// found (all) or the first; on failure prints the reason, sets *exitCode and
// gives none.
QVector<_cameraInfo> pickCameras(PluginSession &session, const ProbeOptions &options, bool all,
                                 int *exitCode);

// Loads the plug-in, picks the camera and opens it in the colour mode asked
// for; fills *label with cameraLabel and *node with its device node. On
// failure prints the reason, sets *exitCode and answers null.
CameraInterface *openPickedCamera(PluginSession &session, const ProbeOptions &options,
                                  QString *label, QString *node, int *exitCode);

// "SERIAL (NODE)", as every message names a camera.
QString cameraLabel(const _cameraInfo &info);

// No camera found: one line for the failure, one for each record that was
// looked at; answers the exit code.
int failNoCamera();

// An open camera whose frame size no frame can have; answers the exit code.
int failUnusableSize(CameraInterface *camera, const QString &label);

#endif  // CAMPROBE_PICKEDCAMERA_H
