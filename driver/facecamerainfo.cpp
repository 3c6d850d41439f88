// SPDX-License-Identifier: Apache-2.0
// The face-camera list: loaded from the face-recognition module's
// configuration, with built-in models when the configuration has no list.
#include "facecamerainfo.h"

#include "driverpaths.h"
#include "ownedhandles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QVector<Face_Camera_Info> faceCameraInfos;

namespace {

constexpr char kFaceCameraIdKey[] = "FaceCameraID";

// Used only when the configuration lacks the key altogether.
constexpr const char *kBuiltInModels[][2] = {
    {"1bcf", "2286"},
    {"1bcf", "0b09"},
    {"0c45", "6738"},
};

// A configuration that names camera models is a few kilobytes. A larger file
// is no configuration of the face-recognition module; reading it whole at
// every scan would cost the host its memory.
constexpr qint64 kMaxFaceConfigBytes = 1024 * 1024;

// The content of the last file that named a list but yielded no entry. Such a
// file is read again at every scan, once a second per camera, and Qt 5.15's
// JSON parser leaks the earlier value of a key given twice when that value is
// an array or object; parsing the same bytes again would give the same empty
// list, so they are parsed once. Only touched on the host thread, like the list.
QByteArray unusableConfig;

// The file's bytes, or a null array when it does not open as a configuration.
// Only a regular file is read: opening a FIFO would block until a writer
// comes, and a link to a device such as /dev/zero never ends. The open does
// not block, should the file be replaced by one of those after the check.
QByteArray readFaceConfig()
{
    const QByteArray path = QByteArray(kFaceConfigDir) + kFaceConfigFile;
    struct stat st;
    if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    const UniqueFd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid())
        return {};
    QByteArray bytes;
    qint64 total = 0;
    bool ok = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    while (ok && total <= kMaxFaceConfigBytes) {
        // Room for the whole file and one byte more, which shows the end.
        if (total == bytes.size())
            bytes.resize(int(qMin(qMax<qint64>(st.st_size + 1, qint64(bytes.size()) * 2),
                                  kMaxFaceConfigBytes + 1)));
        const ssize_t n = ::read(fd.get(), bytes.data() + total, size_t(bytes.size() - total));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n >= 0;
        if (n <= 0)
            break;
        total += n;
    }
    if (!ok || total > kMaxFaceConfigBytes)
        return {};
    bytes.resize(int(total));
    return bytes;
}

}  // namespace

std::optional<QVector<Face_Camera_Info>> parseFaceConfig(const QByteArray &bytes)
{
    QByteArray text = bytes;
    text.replace('\r', QByteArray());
    // An array at the top level gives an empty object, like a parse error.
    const QJsonObject config = QJsonDocument::fromJson(text).object();
    const QLatin1String key(kFaceCameraIdKey);
    if (!config.contains(key))
        return std::nullopt;
    QVector<Face_Camera_Info> models;
    const QJsonArray elements = config.value(key).toArray();
    for (const QJsonValue &element : elements) {
        const QJsonObject model = element.toObject();
        const QString vid = model.value(QLatin1String("vid")).toString();
        if (vid.isEmpty())
            continue;
        const QString pid = model.value(QLatin1String("pid")).toString();
        if (pid.isEmpty())
            continue;
        models.append({vid, pid});
    }
    return models;
}

void initFaceCameraInfo()
{
    if (!faceCameraInfos.isEmpty())
        return;

    const QByteArray bytes = readFaceConfig();
    if (!unusableConfig.isNull() && bytes == unusableConfig)
        return;
    const std::optional<QVector<Face_Camera_Info>> models = parseFaceConfig(bytes);
    if (models) {
        // A list that yields no entry leaves the list empty on purpose, so
        // the file is read again on the next call.
        faceCameraInfos.append(*models);
        unusableConfig = faceCameraInfos.isEmpty() ? bytes : QByteArray();
        return;
    }

    for (const auto &model : kBuiltInModels)
        faceCameraInfos.append({QString::fromLatin1(model[0]), QString::fromLatin1(model[1])});
}

bool checkFaceCameraInfo(QString vid, QString pid)
{
    for (const Face_Camera_Info &info : qAsConst(faceCameraInfos)) {
        if (vid.contains(info.vid, Qt::CaseSensitive) && pid.contains(info.pid, Qt::CaseSensitive))
            return true;
    }
    return false;
}
