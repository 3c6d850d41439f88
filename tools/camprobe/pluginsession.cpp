// SPDX-License-Identifier: Apache-2.0
#include "pluginsession.h"

#include "camerahost.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>

#include <cstring>

// Holds the plug-in's factory object and the cameras made from it, and takes them down cameras
// first. load() has to succeed before findCameras() and createCamera() give anything; until then,
// and again after release(), they answer an empty list and null. The functions outside the class
// work on descriptors alone: they read single fields, match a selector, and work out where the
// plug-in is likely to be.
PluginSession::~PluginSession()
{
    release();
}

bool PluginSession::load(const QString &path, QString *error)
{
    const QFileInfo file(path);
    const QString shown = file.absoluteFilePath();
    if (!file.exists()) {
        *error = QStringLiteral("plug-in %1: not found").arg(shown);
        return false;
    }
    // An absolute name keeps QPluginLoader from searching the library paths.
    loader.setFileName(shown);
    QObject *object = loader.instance();
    if (!object) {
        *error =
            QStringLiteral("plug-in %1: cannot be loaded: %2").arg(shown, loader.errorString());
        return false;
    }
    factory = qobject_cast<CameraInterface *>(object);
    if (!factory) {
        *error = QStringLiteral("plug-in %1: is not a camera driver").arg(shown);
        return false;
    }
    // Set after the cast succeeded, so release() deletes nothing that was turned down. The
    // QPointer clears itself if the object is destroyed elsewhere, which prevents a second delete.
    root = object;
    return true;
}

QVector<_cameraInfo> PluginSession::findCameras()
{
    return factory ? factory->FindCameras() : QVector<_cameraInfo>();
}

CameraInterface *PluginSession::createCamera(const _cameraInfo &info)
{
    if (!factory)
        return nullptr;
    CameraInterface *camera = factory->CreateNewCamera(info);
    if (camera)
        cameras.push_back(camera);
    return camera;
}

// May run twice, as when the destructor follows an explicit call: the second time the list is
// empty and root is null, so nothing is deleted again.
void PluginSession::release()
{
    for (CameraInterface *camera : cameras) {
        camera->CameraClose();
        delete camera;
    }
    cameras.clear();
    // Run the deletions the cameras deferred (their timers, ended capture
    // threads) while their parents still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (root)
        delete root.data();
    factory = nullptr;
}

QStringList defaultPluginCandidates()
{
    const QString buildTree = QStringLiteral(CAMPROBE_BUILD_PLUGIN);
    const QString installed = QStringLiteral(CAMPROBE_INSTALLED_PLUGIN);
    const QString appDir = QCoreApplication::applicationDirPath();
    // The installed plug-in relative to this binary, so that a relocated
    // installation (DESTDIR, a moved prefix) still finds its own plug-in.
    const QString besideInstall =
        QDir::cleanPath(appDir + QLatin1Char('/') + QStringLiteral(CAMPROBE_PLUGIN_FROM_BINDIR));

    // Canonical paths compare equal through symbolic links. With the build directory gone, its
    // side is empty and the binary counts as installed.
    const bool inBuildTree = QFileInfo(appDir).canonicalFilePath()
                          == QFileInfo(QStringLiteral(CAMPROBE_BUILD_BINDIR)).canonicalFilePath();
    QStringList candidates;
    if (inBuildTree)
        candidates << buildTree << installed;
    else
        candidates << besideInstall << installed << buildTree;
    // Keeps the first of equal paths, so the order of preference stands when besideInstall and
    // installed are the same.
    candidates.removeDuplicates();
    return candidates;
}

QString defaultPluginPath()
{
    const QStringList candidates = defaultPluginCandidates();
    for (const QString &candidate : candidates) {
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    // With no candidate on disk, load() then fails naming the preferred place.
    return candidates.first();
}

QString serialOf(const _cameraInfo &info)
{
    // Bounded, in case a descriptor comes without its terminating NUL.
    return QString::fromUtf8(info.serial, int(strnlen(info.serial, sizeof(info.serial))));
}

// Empty when the descriptor lacks the property.
QString deviceNodeOf(const _cameraInfo &info)
{
    return info.properties.value(QLatin1String(kDeviceNodeProperty)).toString();
}

bool isFaceCamera(const _cameraInfo &info)
{
    return info.properties.value(QLatin1String(kFaceCameraProperty)).toBool();
}

// The result points into cameras and is valid as long as that vector is unchanged.
const _cameraInfo *selectCamera(const QVector<_cameraInfo> &cameras, const QString &selector)
{
    bool isNumber = false;
    const int index = selector.toInt(&isNumber);
    if (isNumber) {
        for (const _cameraInfo &info : cameras) {
            if (info.index == index)
                return &info;
        }
    }
    // Digits that match no index get here too, so an all-digit serial can still be named; one
    // equal to an index is hidden by it.
    for (const _cameraInfo &info : cameras) {
        if (serialOf(info) == selector)
            return &info;
    }
    if (!selector.startsWith(QLatin1Char('/')))
        return nullptr;
    // A by-id link or another name of the node selects it as well.
    const QString resolved = QFileInfo(selector).canonicalFilePath();
    // resolved is empty for a path that does not exist; without the isEmpty() test it would match
    // a camera that has no node property.
    for (const _cameraInfo &info : cameras) {
        const QString node = deviceNodeOf(info);
        if (node == selector || (!resolved.isEmpty() && node == resolved))
            return &info;
    }
    return nullptr;
}
