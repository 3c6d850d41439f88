// SPDX-License-Identifier: Apache-2.0
// Loads the built plug-in the way a host application does and hands out its
// factory object. Tests compile against the contract header only.
#ifndef PLUGINHOST_H
#define PLUGINHOST_H

#include "camerainterface.h"

#include <QByteArray>
#include <QMetaType>
#include <QPluginLoader>
#include <QString>

#include <cstring>

// Frames in QVariant (QSignalSpy's arguments), for every test. Declared before
// camerahost.h, whose registerCameraFrameType() would otherwise fix cv::Mat as
// a type without a declaration.
Q_DECLARE_METATYPE(cv::Mat)

#include "camerahost.h"

class PluginHost
{
public:
    // The identifier the driver's descriptors carry.
    static inline const QString kIid =
        QStringLiteral("com.qel.quorvastel.camerainterface.CameraAnalog");

    PluginHost() : loader(QStringLiteral(ANALOGCAMERA_PLUGIN_PATH)) {}

    // The factory object; null when the plug-in does not load.
    CameraInterface *factory() { return qobject_cast<CameraInterface *>(loader.instance()); }

    QString errorString() const { return loader.errorString(); }

    // A descriptor as discovery makes one, for a camera served at node.
    static _cameraInfo descriptorFor(const QByteArray &serial, const QString &node)
    {
        _cameraInfo info;
        info.index = 0;
        info.iid = kIid;
        std::strncpy(info.serial, serial.constData(), sizeof(info.serial) - 1);
        info.properties.insert(QLatin1String(kDeviceNodeProperty), node);
        return info;
    }

private:
    QPluginLoader loader;
};

#endif  // PLUGINHOST_H
