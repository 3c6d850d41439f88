// SPDX-License-Identifier: Apache-2.0
// Why a camera's device node did not open, found by camprobe itself after
// CameraOpen failed: the contract answers only false.
#ifndef CAMPROBE_OPENFAILURE_H
#define CAMPROBE_OPENFAILURE_H

#include <QString>

// The reason in a few words: the system's error text for a missing node or a
// denied open, the processes holding a busy node, or what the node is
// instead of a device.
QString whyNotOpened(const QString &node);

#endif  // CAMPROBE_OPENFAILURE_H
