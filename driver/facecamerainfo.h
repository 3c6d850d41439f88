// SPDX-License-Identifier: Apache-2.0
// The face-recognition camera models that the host's face-recognition module
// knows. The list and both functions are exported for the host; inside the
// driver only discovery loads the list, and nothing reads it.
#ifndef FACECAMERAINFO_H
#define FACECAMERAINFO_H

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <optional>

// One face-recognition camera model: USB vendor and product id texts, taken
// as written.
struct Face_Camera_Info {
    QString vid;
    QString pid;
};

// Process-wide and unlocked: every caller in the driver runs on the host
// thread. Only initFaceCameraInfo() changes it, and only by appending.
extern Q_DECL_EXPORT QVector<Face_Camera_Info> faceCameraInfos;

// Fills faceCameraInfos from the face-recognition module's faceConfig.json,
// or with the built-in models when the file names no list; does nothing once
// the list holds an entry.
Q_DECL_EXPORT void initFaceCameraInfo();

// The models that faceConfig.json's bytes name: nothing when the document
// has no "FaceCameraID" (the built-in models apply), else the acceptable
// elements in order, possibly none. Reads the bytes as the file's text mode
// would, carriage returns dropped. Not exported.
std::optional<QVector<Face_Camera_Info>> parseFaceConfig(const QByteArray &bytes);

// True when one entry's vid is a substring of vid and its pid a substring of
// pid, case-sensitively. Never loads the list.
Q_DECL_EXPORT bool checkFaceCameraInfo(QString vid, QString pid);

#endif  // FACECAMERAINFO_H
