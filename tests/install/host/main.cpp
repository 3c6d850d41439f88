// A host application in miniature: finds the installed plug-in, loads it with
// QPluginLoader, casts the root object by the interface identifier and calls a
// few operations through the virtual table. Exits 0 when every answer is as
// the driver promises.
#include "camerainterface.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QLibrary>
#include <QMetaObject>
#include <QPluginLoader>
#include <QTextStream>

namespace {

QTextStream out(stdout);
int failures = 0;

void check(bool ok, const QString &what)
{
    out << (ok ? "ok    " : "FAIL  ") << what << '\n';
    out.flush();
    if (!ok)
        ++failures;
}

void checkRange(const char *name, void (CameraInterface::*operation)(int &, int &),
                CameraInterface *camera, int expectedMin, int expectedMax)
{
    int min = -7777;
    int max = -7777;
    (camera->*operation)(min, max);
    check(min == expectedMin && max == expectedMax,
          QStringLiteral("%1: %2..%3 (expected %4..%5)")
              .arg(QLatin1String(name))
              .arg(min)
              .arg(max)
              .arg(expectedMin)
              .arg(expectedMax));
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    const QDir pluginDir(QStringLiteral(ANALOGCAMERA_PLUGIN_DIR));
    const QString prefix = QDir(QStringLiteral(EXPECTED_PREFIX)).canonicalPath();
    check(pluginDir.canonicalPath().startsWith(prefix + QLatin1Char('/')),
          QStringLiteral("plug-in directory %1 is inside the install prefix %2")
              .arg(pluginDir.canonicalPath(), prefix));

    QString pluginPath;
    const QStringList entries = pluginDir.entryList(QDir::Files);
    for (const QString &entry : entries) {
        if (QLibrary::isLibrary(entry))
            pluginPath = pluginDir.absoluteFilePath(entry);
    }
    check(!pluginPath.isEmpty(), QStringLiteral("a library in %1").arg(pluginDir.path()));
    if (pluginPath.isEmpty())
        return 1;

    QPluginLoader loader(pluginPath);
    const QString iid = loader.metaData().value(QLatin1String("IID")).toString();
    check(iid == QLatin1String("com.qel.quorvastel.camerainterface.CameraAnalog"),
          QStringLiteral("metadata IID %1").arg(iid));

    auto *factory = qobject_cast<CameraInterface *>(loader.instance());
    check(factory, QStringLiteral("root object casts to CameraInterface"));
    if (!factory) {
        out << loader.errorString() << '\n';
        return 1;
    }

    // Connecting by member pointer resolves the signal through the host's own
    // meta-object, generated here from the installed header.
    const QMetaObject::Connection lost =
        QObject::connect(factory, &CameraInterface::sigCameraLost, &app, [] {});
    check(bool(lost), QStringLiteral("sigCameraLost connects"));
    QObject::disconnect(lost);

    check(factory->GetIID() == iid, QStringLiteral("GetIID %1").arg(factory->GetIID()));
    check(factory->GetCameraType() == 1,
          QStringLiteral("GetCameraType %1").arg(factory->GetCameraType()));
    checkRange("GetExposeTimeRange", &CameraInterface::GetExposeTimeRange, factory, 1, 100);
    checkRange("GetAdjustPlusRange", &CameraInterface::GetAdjustPlusRange, factory, 0, 64);
    checkRange("GetSharpRange", &CameraInterface::GetSharpRange, factory, 0, 100);
    checkRange("GetContrastRange", &CameraInterface::GetContrastRange, factory, 0, 200);
    checkRange("GetGammaRange", &CameraInterface::GetGammaRange, factory, 0, 250);
    checkRange("GetSaturationRange", &CameraInterface::GetSaturationRange, factory, 0, 250);
    check(factory->setOnceExposeTime(true).isEmpty(), QStringLiteral("setOnceExposeTime empty"));

    // Whatever cameras this machine has: the count only has to agree with
    // the list.
    const int count = factory->FindCamerasCount(false);
    const int listed = factory->FindCameras().size();
    check(count >= 0 && count == listed,
          QStringLiteral("FindCamerasCount %1, FindCameras lists %2").arg(count).arg(listed));

    loader.unload();
    if (failures)
        out << "host: " << failures << " check(s) failed\n";
    else
        out << "host: all checks passed\n";
    return failures ? 1 : 0;
}
