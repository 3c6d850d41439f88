// SPDX-License-Identifier: Apache-2.0
// A host application in miniature: finds the installed plug-in, loads it with
// QPluginLoader, casts the root object by the interface identifier and calls a
// few operations through the virtual table. Exits 0 when every answer is as
// the driver promises.
#include "camerahost.h"
#include "camerainterface.h"
#include "hostchecks.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    registerCameraFrameType();
    QTextStream out(stdout);
    int failures = 0;
    const auto check = [&](bool ok, const QString &what) {
        out << (ok ? "ok    " : "FAIL  ") << what << Qt::endl;
        failures += ok ? 0 : 1;
    };

    // The plug-in directory: the package's, or the first argument.
    const QDir pluginDir(argc > 1 ? QString::fromLocal8Bit(argv[1])
                                  : QStringLiteral(ANALOGCAMERA_PLUGIN_DIR));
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
    auto *factory = qobject_cast<CameraInterface *>(loader.instance());
    check(factory, QStringLiteral("root object casts to CameraInterface"));
    if (!factory) {
        out << loader.errorString() << '\n';
        return 1;
    }

    // Connecting by member pointer here and in the checks' library resolves
    // the signal through the one meta-object of this binary, from the package.
    const QMetaObject::Connection restart =
        QObject::connect(factory, &CameraInterface::sigCameraRestart, &app, [] {});
    check(bool(restart), QStringLiteral("sigCameraRestart connects"));
    QObject::disconnect(restart);

    failures += checkFactory(factory, iid);
    failures += checkQueuedFrames(factory);

    loader.unload();
    if (failures)
        out << "host: " << failures << " check(s) failed\n";
    else
        out << "host: all checks passed\n";
    return failures ? 1 : 0;
}
