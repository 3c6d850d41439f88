// SPDX-License-Identifier: Apache-2.0
// Lists the cameras as a host sees them: the plug-in found in Qt's plug-in
// directories by the IID of its metadata, loaded, and asked for its cameras.
// Exit status 0 when the plug-in loaded and answered, 1 otherwise.
#include <camerainterface.h>

#include <QCoreApplication>
#include <QDir>
#include <QPluginLoader>
#include <QTextStream>

// The plug-in among the files of the cameras directories of Qt's library
// paths whose metadata carries this driver's IID, loaded.
CameraInterface *loadAnalogCamera(QPluginLoader &loader, const QString &iid)
{
    for (const QString &path : QCoreApplication::libraryPaths()) {
        const QDir dir(path + QStringLiteral("/cameras"));
        for (const QString &file : dir.entryList(QDir::Files)) {
            loader.setFileName(dir.filePath(file));
            if (loader.metaData().value(QStringLiteral("IID")).toString() == iid)
                return qobject_cast<CameraInterface *>(loader.instance());
        }
    }
    return nullptr;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QString iid = QStringLiteral(CameraInterface_iid ".CameraAnalog");
    QPluginLoader loader;
    CameraInterface *factory = loadAnalogCamera(loader, iid);
    if (!factory || factory->GetIID() != iid) {
        out << "no plug-in with the IID " << iid << " in the cameras directory of "
            << QCoreApplication::libraryPaths().join(QStringLiteral(", ")) << "\n";
        return 1;
    }
    out << "plug-in: " << loader.fileName() << "\n";
    const QVector<_cameraInfo> cameras = factory->FindCameras();
    out << "cameras: " << cameras.size() << "\n";
    for (const _cameraInfo &camera : cameras) {
        out << camera.index << " " << camera.serial << " "
            << camera.properties.value(QStringLiteral("device_node")).toString() << "\n";
    }
    loader.unload();
    return 0;
}
