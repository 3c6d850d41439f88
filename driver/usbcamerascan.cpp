// The udev scan behind FindCameras: a descriptor for every record the walk
// over the udev database takes for a camera with a device node.
#include "usbcamerascan.h"

#include "analogcamera.h"
#include "camerahost.h"

#include <QJsonValue>

#include <cstring>

void setDescriptorSerial(_cameraInfo &info, const QString &serial)
{
    const QByteArray bytes = serial.toUtf8();
    const int length = qMin(bytes.size(), int(sizeof(info.serial)) - 1);
    std::memcpy(info.serial, bytes.constData(), size_t(length));
    info.serial[length] = '\0';
}

QVector<_cameraInfo> scanUsbCameras(const QString &udevDataDir, const QString &byIdDir,
                                    const QString &byPathDir)
{
    QVector<_cameraInfo> result;
    // Built at run time so that no descriptor refers to the library's
    // read-only data, which goes when the library is unloaded.
    const QString iid = QString::fromLatin1(AnalogCamera_iid);
    walkUsbRecords(udevDataDir, byIdDir, byPathDir, [&](const UsbRecordVisit &seen) {
        if (seen.outcome != UsbRecordVisit::Camera)
            return;
        _cameraInfo info;
        info.index = seen.index;
        info.iid = iid;
        setDescriptorSerial(info, seen.serial);
        if (seen.face)
            info.properties.insert(QLatin1String(kFaceCameraProperty), true);
        info.properties.insert(QLatin1String(kDeviceNodeProperty), seen.deviceNode);
        result.append(info);
    });
    return result;
}
