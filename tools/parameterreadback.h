// set's parameters on their way to the camera: each sent through the
// plug-in as a host sends it, then read back from the device node, since
// the contract has no read-back of its own.
#ifndef CAMPROBE_PARAMETERREADBACK_H
#define CAMPROBE_PARAMETERREADBACK_H

#include "probeoptions.h"

#include <QString>
#include <QVector>

class CameraInterface;

// Warns of values outside the camera's own ranges, sends the requests in
// order, and prints the request line and one line per value with what the
// camera holds after it. node is the open camera's device node.
void sendAndReadBack(CameraInterface *camera, const QString &node,
                     const QVector<ParameterRequest> &requests);

#endif  // CAMPROBE_PARAMETERREADBACK_H
