// SPDX-License-Identifier: Apache-2.0
#include "v4l2device.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
// A signal that lands during an ioctl makes it fail with EINTR, so the call is repeated. Callers
// can then take any failure as the driver's own answer, with errno still holding the reason.
int retryIoctl(int fd, unsigned long request, void *argument)
{
    int result = 0;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

// V4L2 names sit in arrays of fixed size; strnlen stops at that size, so a name that fills its
// array without a closing zero is not read past the end.
QString fixedText(const unsigned char *text, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(text),
                             int(strnlen(reinterpret_cast<const char *>(text), size)));
}

// V4L2 states the time per frame, and the rate is its inverse: 1/30 gives 30, 1001/30000 about
// 29.97. A zero numerator gives 0, a rate not known, instead of a division by zero.
double rateOf(const v4l2_fract &interval)
{
    return interval.numerator == 0 ? 0.0 : double(interval.denominator) / interval.numerator;
}

// v4l2-ctl's spelling of a control's name: lower case, every run of other
// characters one underscore.
QString keyOf(const QString &label)
{
    QString key;
    // In "Exposure Time, Absolute" the comma adds an underscore and the space after it finds one
    // there already, hence exposure_time_absolute.
    for (const QChar c : label) {
        if (c.isLetterOrNumber())
            key += c.toLower();
        else if (!key.isEmpty() && !key.endsWith(QLatin1Char('_')))
            key += QLatin1Char('_');
    }
    // Closing punctuation leaves an underscore behind: "Gain (dB)" is gain_db_ at this point and
    // gain_db after it.
    while (key.endsWith(QLatin1Char('_')))
        key.chop(1);
    return key;
}

QString typeName(uint32_t type)
{
    switch (type) {
    case V4L2_CTRL_TYPE_INTEGER:
        return QStringLiteral("int");
    case V4L2_CTRL_TYPE_BOOLEAN:
        return QStringLiteral("bool");
    case V4L2_CTRL_TYPE_MENU:
        return QStringLiteral("menu");
    case V4L2_CTRL_TYPE_INTEGER_MENU:
        return QStringLiteral("intmenu");
    case V4L2_CTRL_TYPE_BUTTON:
        return QStringLiteral("button");
    case V4L2_CTRL_TYPE_INTEGER64:
        return QStringLiteral("int64");
    case V4L2_CTRL_TYPE_BITMASK:
        return QStringLiteral("bitmask");
    case V4L2_CTRL_TYPE_STRING:
        return QStringLiteral("string");
    // A type without a name here keeps its number, so 256 comes out as type256.
    default:
        return QStringLiteral("type%1").arg(type);
    }
}

// A control can carry several flags at once. The names come in the table's order, and a bit that
// the table lacks is left out.
QStringList flagNames(uint32_t flags)
{
    static const struct {
        uint32_t flag;
        const char *name;
    } kFlags[] = {
        {V4L2_CTRL_FLAG_DISABLED, "disabled"},     {V4L2_CTRL_FLAG_GRABBED, "grabbed"},
        {V4L2_CTRL_FLAG_READ_ONLY, "read-only"},   {V4L2_CTRL_FLAG_INACTIVE, "inactive"},
        {V4L2_CTRL_FLAG_WRITE_ONLY, "write-only"}, {V4L2_CTRL_FLAG_VOLATILE, "volatile"},
    };
    QStringList names;
    for (const auto &entry : kFlags) {
        if (flags & entry.flag)
            names << QLatin1String(entry.name);
    }
    return names;
}

QVector<double> ratesOf(int fd, uint32_t fourcc, int width, int height)
{
    QVector<double> rates;
    v4l2_frmivalenum interval = {};
    interval.pixel_format = fourcc;
    interval.width = uint32_t(width);
    interval.height = uint32_t(height);
    // The driver refuses the first index past its list, which ends the loop. A driver that lists
    // no intervals at all gives an empty list the same way.
    for (interval.index = 0; retryIoctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0;
         ++interval.index) {
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            rates << rateOf(interval.discrete);
        } else {
            // A range: its fastest and slowest ends.
            rates << rateOf(interval.stepwise.min) << rateOf(interval.stepwise.max);
            // A range is one answer that covers all intervals, so there is no next index to ask
            // for. The shortest interval comes first: 1/60 to 1/5 gives 60, then 5.
            break;
        }
    }
    return rates;
}

// Fills control from the kernel's description and reads its present value. False, with control
// untouched, for a class entry, which is only a heading in the kernel's list of controls.
bool queryControl(int fd, v4l2_queryctrl &query, DeviceControl *control)
{
    if (query.type == V4L2_CTRL_TYPE_CTRL_CLASS)
        return false;
    control->id = query.id;
    control->label = fixedText(query.name, sizeof query.name);
    control->name = keyOf(control->label);
    control->type = typeName(query.type);
    control->minimum = query.minimum;
    control->maximum = query.maximum;
    control->step = query.step;
    control->defaultValue = query.default_value;
    control->flags = flagNames(query.flags);
    control->inactive = (query.flags & V4L2_CTRL_FLAG_INACTIVE) != 0;
    control->menu.clear();
    if (query.type == V4L2_CTRL_TYPE_MENU || query.type == V4L2_CTRL_TYPE_INTEGER_MENU) {
        // The index is 64 bits wide so that the loop also ends when maximum is the largest 32-bit
        // number.
        for (int64_t index = query.minimum; index <= query.maximum; ++index) {
            v4l2_querymenu item = {};
            item.id = query.id;
            item.index = uint32_t(index);
            if (retryIoctl(fd, VIDIOC_QUERYMENU, &item) != 0)
                continue;  // a gap in the menu
            // The menu's own index is kept, not the position in this list, so entries after a gap
            // still carry the value that selects them. An integer menu has numbers where a plain
            // one has names.
            control->menu.append({index, query.type == V4L2_CTRL_TYPE_MENU
                                             ? fixedText(item.name, sizeof item.name)
                                             : QString::number(qint64(item.value))});
        }
    }
    control->hasValue = false;
    // VIDIOC_G_CTRL carries 32 bits, too few for a 64-bit or string control, and a button has no
    // state to read.
    const bool readable = !(query.flags & (V4L2_CTRL_FLAG_WRITE_ONLY | V4L2_CTRL_FLAG_DISABLED))
                       && query.type != V4L2_CTRL_TYPE_BUTTON
                       && query.type != V4L2_CTRL_TYPE_INTEGER64
                       && query.type != V4L2_CTRL_TYPE_STRING;
    if (readable) {
        v4l2_control value = {};
        value.id = query.id;
        // A refused read does not drop the control: it is still listed, with hasValue false.
        if (retryIoctl(fd, VIDIOC_G_CTRL, &value) == 0) {
            control->hasValue = true;
            control->value = value.value;
        }
    }
    return true;
}
}  // namespace

// The first character is in the lowest byte, so 0x56595559 reads YUYV. Unprintable bytes become
// question marks, and the padding space of a code such as "Y16 " is trimmed.
QString fourccText(uint32_t fourcc)
{
    QString text;
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = char((fourcc >> shift) & 0xff);
        text += (c >= 32 && c < 127) ? QLatin1Char(c) : QLatin1Char('?');
    }
    return text.trimmed();
}

bool V4l2Device::open(const QString &node, QString *error)
{
    // The access the capture itself asks for; no format, rate or buffer is
    // ever set through it, so it claims nothing.
    // A node held before is let go of: one object holds one node.
    fd.reset(::open(QFile::encodeName(node).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        *error = QStringLiteral("%1: cannot be opened for questions: %2")
                     .arg(node, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    v4l2_capability capability = {};
    // Opening proves only that the node exists and may be accessed; a node that is not V4L2's
    // fails this query.
    if (retryIoctl(fd.get(), VIDIOC_QUERYCAP, &capability) != 0) {
        *error = QStringLiteral("%1: is no video device: %2")
                     .arg(node, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

// Three nested listings: formats, the sizes of each format, the rates of each size. Each ends at
// the first index the driver refuses.
QVector<PixelFormat> V4l2Device::formats() const
{
    QVector<PixelFormat> list;
    v4l2_fmtdesc description = {};
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (description.index = 0; retryIoctl(fd.get(), VIDIOC_ENUM_FMT, &description) == 0;
         ++description.index) {
        PixelFormat format;
        format.fourcc = description.pixelformat;
        format.description = fixedText(description.description, sizeof description.description);
        format.compressed = (description.flags & V4L2_FMT_FLAG_COMPRESSED) != 0;
        v4l2_frmsizeenum size = {};
        size.pixel_format = format.fourcc;
        for (size.index = 0; retryIoctl(fd.get(), VIDIOC_ENUM_FRAMESIZES, &size) == 0;
             ++size.index) {
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                const int width = int(size.discrete.width);
                const int height = int(size.discrete.height);
                format.sizes.append(
                    {width, height, ratesOf(fd.get(), format.fourcc, width, height)});
                continue;
            }
            // A range of sizes becomes two entries, its smallest and largest, each with its own
            // rates: 160x120 to 1920x1080 lists just those two.
            for (const auto &end :
                 {std::make_pair(size.stepwise.min_width, size.stepwise.min_height),
                  std::make_pair(size.stepwise.max_width, size.stepwise.max_height)}) {
                const int width = int(end.first);
                const int height = int(end.second);
                format.sizes.append(
                    {width, height, ratesOf(fd.get(), format.fourcc, width, height)});
            }
            break;
        }
        list.append(format);
    }
    return list;
}

bool V4l2Device::currentFormat(CurrentFormat *current) const
{
    v4l2_format format = {};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (retryIoctl(fd.get(), VIDIOC_G_FMT, &format) != 0)
        return false;
    current->fourcc = format.fmt.pix.pixelformat;
    current->width = int(format.fmt.pix.width);
    current->height = int(format.fmt.pix.height);
    v4l2_streamparm parameters = {};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    current->rate = 0;
    // The rate is optional: a driver that does not support a time per frame leaves it 0, and the
    // call still succeeds.
    if (retryIoctl(fd.get(), VIDIOC_G_PARM, &parameters) == 0
        && (parameters.parm.capture.capability & V4L2_CAP_TIMEPERFRAME))
        current->rate = rateOf(parameters.parm.capture.timeperframe);
    return true;
}

QVector<DeviceControl> V4l2Device::controls() const
{
    QVector<DeviceControl> list;
    v4l2_queryctrl query = {};
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (retryIoctl(fd.get(), VIDIOC_QUERYCTRL, &query) == 0) {
        DeviceControl control;
        if (queryControl(fd.get(), query, &control))
            list.append(control);
        // The kernel has replaced the id with that of the control it found. With the flag set
        // again, the next query answers the control with the next higher id, until there is none.
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    return list;
}

// The id goes without the next-control flag, so an id the device lacks fails here instead of
// answering its neighbour.
bool V4l2Device::control(uint32_t id, DeviceControl *control) const
{
    v4l2_queryctrl query = {};
    query.id = id;
    return retryIoctl(fd.get(), VIDIOC_QUERYCTRL, &query) == 0
        && queryControl(fd.get(), query, control);
}

// Success means the driver accepted the request. It may have taken the nearest value it supports,
// so control() is the way to learn what the device holds now.
bool V4l2Device::setControl(uint32_t id, int32_t value, QString *error) const
{
    v4l2_control request = {};
    request.id = id;
    request.value = value;
    if (retryIoctl(fd.get(), VIDIOC_S_CTRL, &request) == 0)
        return true;
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

double configuredRate(const QString &node)
{
    V4l2Device device;
    QString error;
    CurrentFormat format;
    if (!device.open(node, &error) || !device.currentFormat(&format))
        return 0;
    return format.rate;
}
