// SPDX-License-Identifier: Apache-2.0
// What a test needs of the virtual camera at run time: its switches and its
// request log. The process is started with the library preloaded and
// VCAM_DEVICES, VCAM_LOG and VCAM_CONTROL_DIR set (see tests/virtualcam).
#ifndef VIRTUALCAMCONTROL_H
#define VIRTUALCAMCONTROL_H

#include "ownedhandles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cstdlib>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace virtualcam {

inline bool loaded()
{
    return std::getenv("VCAM_DEVICES") && std::getenv("LD_PRELOAD")
        && QByteArray(std::getenv("LD_PRELOAD")).contains("virtualcam");
}

inline QString controlDir()
{
    return QString::fromLocal8Bit(qgetenv("VCAM_CONTROL_DIR"));
}

inline QString logPath()
{
    return QString::fromLocal8Bit(qgetenv("VCAM_LOG"));
}

// device is the node's name ("video0"); empty for every device.
inline QString switchPath(const QString &name, const QString &device)
{
    const QString dir = device.isEmpty() ? controlDir() : controlDir() + QLatin1Char('/') + device;
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// Turns a switch on; every is the N of the fault modes (0 for a plain switch).
inline bool setSwitch(const QString &name, const QString &device = QString(), int every = 0)
{
    QFile file(switchPath(name, device));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (every > 0)
        file.write(QByteArray::number(every));
    return true;
}

inline void clearSwitch(const QString &name, const QString &device = QString())
{
    QFile::remove(switchPath(name, device));
}

// Removes every switch and empties the log.
inline void reset()
{
    if (!controlDir().isEmpty()) {
        QDir(controlDir()).removeRecursively();
        QDir().mkpath(controlDir());
    }
    if (!logPath().isEmpty()) {
        QDir().mkpath(QFileInfo(logPath()).absolutePath());
        QFile(logPath()).open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
}

// The log lines of device path node whose event is one of events (all when
// events is empty), without the path.
inline QStringList logLines(const QString &node, const QStringList &events = {})
{
    QFile file(logPath());
    QStringList lines;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return lines;
    const QString prefix = node + QLatin1Char(' ');
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (!line.startsWith(prefix))
            continue;
        const QString rest = line.mid(prefix.size());
        if (events.isEmpty() || events.contains(rest.section(QLatin1Char(' '), 0, 0)))
            lines.append(rest);
    }
    return lines;
}

// Whether the device is open now, as the log tells it.
inline bool deviceOpen(const QString &node)
{
    int open = 0;
    for (const QString &line : logLines(node, {QStringLiteral("open"), QStringLiteral("close")}))
        open += line.startsWith(QLatin1String("open ")) ? 1 : -1;
    return open > 0;
}

// Sets the camera's auto-exposure mode through a file of its own, as
// v4l2-ctl would beside a running host: V4L2_EXPOSURE_MANUAL (1), under
// which the exposure time reaches the camera, or
// V4L2_EXPOSURE_APERTURE_PRIORITY (3), the mode it comes up in, under which
// it is refused. The mode lasts for the process. Adds an open, an s_ctrl and
// a close to the log.
inline bool setExposureMode(const QString &node, int mode)
{
    const UniqueFd fd(::open(QFile::encodeName(node).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return false;
    v4l2_control control = {};
    control.id = V4L2_CID_EXPOSURE_AUTO;
    control.value = mode;
    return ::ioctl(fd.get(), VIDIOC_S_CTRL, &control) == 0;
}

}  // namespace virtualcam

#endif  // VIRTUALCAMCONTROL_H
