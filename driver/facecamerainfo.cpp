// The face-camera list: loaded from the face-recognition module's
// configuration, with built-in models when the configuration has no list.
#include "facecamerainfo.h"

#include "driverpaths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

QVector<Face_Camera_Info> faceCameraInfos;

namespace {

constexpr char kFaceCameraIdKey[] = "FaceCameraID";

// Used only when the configuration lacks the key altogether.
constexpr const char *kBuiltInModels[][2] = {
    {"1bcf", "2286"},
    {"1bcf", "0b09"},
    {"0c45", "6738"},
};

// The content of the last file that named a list but yielded no entry. Such a
// file is read again at every scan, once a second per camera, and Qt 5.15's
// JSON parser leaks the earlier value of a key given twice when that value is
// an array or object; parsing the same bytes again would give the same empty
// list, so they are parsed once. Only touched on the host thread, like the list.
QByteArray unusableConfig;

QByteArray readFaceConfig()
{
    QFile file(QLatin1String(kFaceConfigDir) + QLatin1String(kFaceConfigFile));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QByteArray bytes = file.readAll();
    file.close();
    return bytes;
}

}  // namespace

void initFaceCameraInfo()
{
    if (!faceCameraInfos.isEmpty())
        return;

    const QByteArray bytes = readFaceConfig();
    if (!unusableConfig.isNull() && bytes == unusableConfig)
        return;
    // An array at the top level gives an empty object, like a parse error.
    const QJsonObject config = QJsonDocument::fromJson(bytes).object();
    const QLatin1String key(kFaceCameraIdKey);
    if (config.contains(key)) {
        // A list that yields no entry leaves the list empty on purpose, so
        // the file is read again on the next call.
        const QJsonArray models = config.value(key).toArray();
        for (const QJsonValue &element : models) {
            const QJsonObject model = element.toObject();
            const QString vid = model.value(QLatin1String("vid")).toString();
            if (vid.isEmpty())
                continue;
            const QString pid = model.value(QLatin1String("pid")).toString();
            if (pid.isEmpty())
                continue;
            faceCameraInfos.append({vid, pid});
        }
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
