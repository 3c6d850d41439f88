// SPDX-License-Identifier: Apache-2.0
// set's requests on their way to the camera: image parameters and settings
// objects sent through the plug-in as a host sends them, controls and saved
// sets of controls written on the device node itself; each read back from
// the node, since the contract has no read-back of its own.
#ifndef CAMPROBE_PARAMETERREADBACK_H
#define CAMPROBE_PARAMETERREADBACK_H

#include "probeoptions.h"

#include <QJsonArray>
#include <QString>
#include <QVector>

class CameraInterface;

struct ReadBackReport {
    int exitCode = 0;   // Usage when a control or menu entry named is not the camera's
    int notTaken = 0;   // values written on the node that the camera did not take
    QJsonArray values;  // json: one object per value asked
};

// Checks the controls named against the camera's before anything is sent,
// warns of values outside the camera's own ranges, sends the requests in
// order, and prints the request line and one line per value with what the
// camera holds after it (with json, gives them in values instead). node is
// the open camera's device node.
ReadBackReport sendAndReadBack(CameraInterface *camera, const QString &node,
                               const QVector<ParameterRequest> &requests, bool json);

#endif  // CAMPROBE_PARAMETERREADBACK_H
