// SPDX-License-Identifier: Apache-2.0
// The plug-in as the host application meets it: loaded with QPluginLoader,
// reached only through CameraInterface. The session owns the camera objects
// it makes so that they are closed and destroyed before the factory object,
// which is the Qt parent of their watchdog timers.
#ifndef CAMPROBE_PLUGINSESSION_H
#define CAMPROBE_PLUGINSESSION_H

#include "camerainterface.h"

#include <QPluginLoader>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <vector>

class PluginSession
{
public:
    PluginSession() = default;
    ~PluginSession();
    PluginSession(const PluginSession &) = delete;
    PluginSession &operator=(const PluginSession &) = delete;

    // Loads the plug-in and casts its root object; on failure fills error
    // with one line naming the path and the reason.
    bool load(const QString &path, QString *error);

    QVector<_cameraInfo> findCameras();

    // A camera object owned by the session until release().
    CameraInterface *createCamera(const _cameraInfo &info);

    // Closes and destroys every camera object, then the factory object.
    void release();

private:
    QPluginLoader loader;
    QPointer<QObject> root;
    CameraInterface *factory = nullptr;
    std::vector<CameraInterface *> cameras;
};

// Where to look for the plug-in when --plugin is not given, best first.
QStringList defaultPluginCandidates();
// The first candidate that exists, else the first candidate.
QString defaultPluginPath();

QString serialOf(const _cameraInfo &info);
QString deviceNodeOf(const _cameraInfo &info);
bool isFaceCamera(const _cameraInfo &info);

// The camera named by selector: a number is tried as a descriptor index first,
// then any text as a serial, then a path as the device node (or a link to
// it). Null when nothing matches.
const _cameraInfo *selectCamera(const QVector<_cameraInfo> &cameras, const QString &selector);

#endif  // CAMPROBE_PLUGINSESSION_H
