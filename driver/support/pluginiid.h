// SPDX-License-Identifier: Apache-2.0
// The plug-in's interface identifier: in its metadata, GetIID's answer and
// every descriptor the discovery scan makes.
#ifndef PLUGINIID_H
#define PLUGINIID_H

#define AnalogCamera_iid "com.qel.quorvastel.camerainterface.CameraAnalog"

#endif  // PLUGINIID_H
