// SPDX-License-Identifier: Apache-2.0
// The face-camera list as the host reaches it: by its exported names in the
// built plug-in, resolved with dlsym.
#include "facecamerainfo.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <dlfcn.h>

namespace {
constexpr char kListSymbol[] = "faceCameraInfos";
constexpr char kInitSymbol[] = "_Z18initFaceCameraInfov";
constexpr char kCheckSymbol[] = "_Z19checkFaceCameraInfo7QStringS_";
}  // namespace

class tst_FaceExports : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void onlyTheseSymbolsExported();
    void callsThroughExportedNames();

private:
    QTemporaryDir workDir;  // without FaceRecognize/, so the built-in models load
};

void tst_FaceExports::initTestCase()
{
    QVERIFY(workDir.isValid());
    QVERIFY(QDir::setCurrent(workDir.path()));
}

void tst_FaceExports::onlyTheseSymbolsExported()
{
    QProcess nm;
    nm.start(QStringLiteral(ANALOGCAMERA_NM),
             {QStringLiteral("-D"), QStringLiteral("--defined-only"),
              QStringLiteral(ANALOGCAMERA_PLUGIN_PATH)});
    if (!nm.waitForStarted())
        QSKIP("nm is not available");
    QVERIFY(nm.waitForFinished());
    QCOMPARE(nm.exitCode(), 0);
    QStringList names;
    const QList<QByteArray> lines = nm.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        const QByteArray name = fields.last();
        // Markers the linker defines in every shared object.
        if (name.isEmpty() || name == "__bss_start" || name == "_edata" || name == "_end")
            continue;
#ifdef ANALOGCAMERA_SANITIZED
        // What instrumentation adds: ASan's ODR indicator of each exported
        // global, and the type info of Qt's and the standard library's
        // classes that UBSan's vptr check needs.
        if (name.startsWith("__odr_asan.")
            || QRegularExpression(QStringLiteral("^_ZT[IS]([0-9]+Q|St)"))
                   .match(QString::fromLatin1(name))
                   .hasMatch())
            continue;
#endif
        names << QString::fromLatin1(name);
    }
    names.sort();
    QCOMPARE(names, (QStringList{QLatin1String(kInitSymbol), QLatin1String(kCheckSymbol),
                                 QLatin1String(kListSymbol), QStringLiteral("qt_plugin_instance"),
                                 QStringLiteral("qt_plugin_query_metadata")}));
}

void tst_FaceExports::callsThroughExportedNames()
{
    void *plugin = ::dlopen(ANALOGCAMERA_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(plugin, ::dlerror());
    auto *list = static_cast<QVector<Face_Camera_Info> *>(::dlsym(plugin, kListSymbol));
    auto init = reinterpret_cast<decltype(&initFaceCameraInfo)>(::dlsym(plugin, kInitSymbol));
    auto check = reinterpret_cast<decltype(&checkFaceCameraInfo)>(::dlsym(plugin, kCheckSymbol));
    QVERIFY(list);
    QVERIFY(init);
    QVERIFY(check);

    QVERIFY(list->isEmpty());
    QVERIFY(!check(QStringLiteral("1bcf"), QStringLiteral("2286")));
    init();
    QCOMPARE(list->size(), 3);
    QCOMPARE(list->at(2).vid, QStringLiteral("0c45"));
    QCOMPARE(list->at(2).pid, QStringLiteral("6738"));
    QVERIFY(check(QStringLiteral("usb-0c45"), QStringLiteral("6738")));
    QVERIFY(!check(QStringLiteral("0c45"), QStringLiteral("2286")));
    // Left loaded: the list's storage belongs to the plug-in.
}

QTEST_GUILESS_MAIN(tst_FaceExports)
#include "tst_faceexports.moc"
