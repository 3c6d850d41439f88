// camprobe's command line and its failures before any camera is involved:
// usage errors, plug-ins that cannot serve, snapshot paths that cannot be
// written. Needs no camera and no sandbox.
#include "probetest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class tst_CamprobeCli : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void informational_data();
    void informational();
    void usageErrors_data();
    void usageErrors();
    void pluginErrors_data();
    void pluginErrors();
    void snapshotPathErrors_data();
    void snapshotPathErrors();
    void snapshotCheckKeepsExistingFile();
    void defaultPluginIsTheBuiltOne();

private:
    QString writeFile(const QString &name, const QByteArray &content);

    QTemporaryDir temp;
};

QString tst_CamprobeCli::writeFile(const QString &name, const QByteArray &content)
{
    const QString path = temp.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

void tst_CamprobeCli::initTestCase()
{
    QVERIFY(temp.isValid());
    QVERIFY(!writeFile(QStringLiteral("array.json"), "[1, 2]").isEmpty());
    QVERIFY(!writeFile(QStringLiteral("broken.json"), "{\"gain\": 12,").isEmpty());
    QVERIFY(!writeFile(QStringLiteral("text.so"), "not a library\n").isEmpty());
    QVERIFY(QDir(temp.path()).mkdir(QStringLiteral("folder.png")));
}

void tst_CamprobeCli::informational_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected");

    // The help is the documentation of the exit codes that scripts rely on.
    QTest::newRow("help") << QStringList{QStringLiteral("--help")}
                          << QStringList{QStringLiteral("list"),
                                         QStringLiteral("grab"),
                                         QStringLiteral("watch"),
                                         QStringLiteral("set"),
                                         QStringLiteral("Exit codes:"),
                                         QStringLiteral("5  the snapshot file cannot be written")};
    QTest::newRow("version") << QStringList{QStringLiteral("--version")}
                             << QStringList{QStringLiteral("camprobe " CAMPROBE_VERSION)};
}

void tst_CamprobeCli::informational()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);

    const ProbeRun run = runProbe(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.err.isEmpty());
    const QString out = QString::fromUtf8(run.out);
    for (const QString &text : expected)
        QVERIFY2(out.contains(text), qPrintable(text));
}

void tst_CamprobeCli::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    const QString array = temp.filePath(QStringLiteral("array.json"));
    const QString broken = temp.filePath(QStringLiteral("broken.json"));
    const QString missing = temp.filePath(QStringLiteral("missing.json"));

    QTest::newRow("no command") << QStringList{} << QStringLiteral("no command given");
    QTest::newRow("unknown command")
        << QStringList{QStringLiteral("snap")} << QStringLiteral("unknown command 'snap'");
    QTest::newRow("two commands") << QStringList{QStringLiteral("list"), QStringLiteral("grab")}
                                  << QStringLiteral("unexpected argument 'grab'");
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("list"), QStringLiteral("--fast")} << QStringLiteral("fast");
    QTest::newRow("missing value")
        << QStringList{QStringLiteral("grab"), QStringLiteral("--frames")}
        << QStringLiteral("frames");
    QTest::newRow("option of another command")
        << QStringList{QStringLiteral("list"), QStringLiteral("--frames"), QStringLiteral("3")}
        << QStringLiteral("--frames does not apply to 'list'");
    QTest::newRow("json on grab") << QStringList{QStringLiteral("grab"), QStringLiteral("--json")}
                                  << QStringLiteral("--json does not apply to 'grab'");
    QTest::newRow("frames zero") << QStringList{QStringLiteral("grab"), QStringLiteral("--frames"),
                                                QStringLiteral("0")}
                                 << QStringLiteral("--frames: '0'");
    QTest::newRow("frames text") << QStringList{QStringLiteral("grab"), QStringLiteral("--frames"),
                                                QStringLiteral("ten")}
                                 << QStringLiteral("--frames: 'ten'");
    QTest::newRow("frames overflow")
        << QStringList{QStringLiteral("grab"), QStringLiteral("--frames"),
                       QStringLiteral("99999999999")}
        << QStringLiteral("--frames: '99999999999'");
    QTest::newRow("duration negative")
        << QStringList{QStringLiteral("grab"), QStringLiteral("--duration"), QStringLiteral("-1")}
        << QStringLiteral("--duration: '-1'");
    QTest::newRow("duration not a number")
        << QStringList{QStringLiteral("watch"), QStringLiteral("--duration"), QStringLiteral("nan")}
        << QStringLiteral("--duration: 'nan'");
    QTest::newRow("duration infinite")
        << QStringList{QStringLiteral("watch"), QStringLiteral("--duration"), QStringLiteral("inf")}
        << QStringLiteral("--duration: 'inf'");
    QTest::newRow("timeout zero") << QStringList{QStringLiteral("grab"),
                                                 QStringLiteral("--timeout"), QStringLiteral("0")}
                                  << QStringLiteral("--timeout: '0'");
    QTest::newRow("colour and grey")
        << QStringList{QStringLiteral("grab"), QStringLiteral("--color"), QStringLiteral("--grey")}
        << QStringLiteral("exclude each other");
    QTest::newRow("empty camera") << QStringList{QStringLiteral("grab"), QStringLiteral("--camera"),
                                                 QString()}
                                  << QStringLiteral("--camera needs an index or serial");
    QTest::newRow("set without parameters")
        << QStringList{QStringLiteral("set")} << QStringLiteral("set needs at least one of");
    QTest::newRow("fractional gain")
        << QStringList{QStringLiteral("set"), QStringLiteral("--gain"), QStringLiteral("1.5")}
        << QStringLiteral("--gain: '1.5' is not a whole number");
    QTest::newRow("bad value after good ones")
        << QStringList{QStringLiteral("set"), QStringLiteral("--gain"), QStringLiteral("3"),
                       QStringLiteral("--gamma"), QStringLiteral("x")}
        << QStringLiteral("--gamma: 'x'");
    QTest::newRow("settings missing")
        << QStringList{QStringLiteral("set"), QStringLiteral("--settings"), missing}
        << QStringLiteral("settings %1: cannot be read").arg(missing);
    QTest::newRow("settings broken")
        << QStringList{QStringLiteral("set"), QStringLiteral("--settings"), broken}
        << QStringLiteral("settings %1: bad JSON at offset").arg(broken);
    QTest::newRow("settings not an object")
        << QStringList{QStringLiteral("set"), QStringLiteral("--settings"), array}
        << QStringLiteral("settings %1: bad JSON: expected an object").arg(array);
}

void tst_CamprobeCli::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    // A plug-in that does not exist: usage errors must come before loading.
    arguments.prepend(temp.filePath(QStringLiteral("absent.so")));
    arguments.prepend(QStringLiteral("--plugin"));
    const ProbeRun run = runProbe(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.isEmpty());
    const QStringList lines = run.errLines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QLatin1String("camprobe: ")), qPrintable(lines.first()));
    QVERIFY2(lines.first().contains(message), qPrintable(lines.first()));
}

void tst_CamprobeCli::pluginErrors_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("plugin");
    QTest::addColumn<QString>("reason");

    const QString missing = temp.filePath(QStringLiteral("absent.so"));
    const QString text = temp.filePath(QStringLiteral("text.so"));
    const QString plain = QStringLiteral(PLAIN_LIBRARY_PATH);
    const QString other = QStringLiteral(OTHER_PLUGIN_PATH);

    QTest::newRow("missing, list") << "list" << missing << "not found";
    QTest::newRow("missing, grab") << "grab" << missing << "not found";
    QTest::newRow("missing, watch") << "watch" << missing << "not found";
    QTest::newRow("missing, set") << "set" << missing << "not found";
    QTest::newRow("text file") << "list" << text << "cannot be loaded: ";
    QTest::newRow("directory") << "list" << temp.path() << "cannot be loaded: ";
    QTest::newRow("library without plug-in data") << "list" << plain << "cannot be loaded: ";
    QTest::newRow("plug-in of another interface") << "grab" << other << "is not a camera driver";
}

void tst_CamprobeCli::pluginErrors()
{
    QFETCH(QString, command);
    QFETCH(QString, plugin);
    QFETCH(QString, reason);

    QStringList arguments = {command, QStringLiteral("--plugin"), plugin};
    if (command == QLatin1String("set"))
        arguments << QStringLiteral("--gain") << QStringLiteral("1");
    const ProbeRun run = runProbe(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    const QStringList lines = run.errLines();
    QCOMPARE(lines.size(), 1);
    // The line names the path tried and why it failed.
    const QString expected = QStringLiteral("camprobe: plug-in %1: %2")
                                 .arg(QFileInfo(plugin).absoluteFilePath(), reason);
    QVERIFY2(lines.first().startsWith(expected), qPrintable(lines.first()));
    QVERIFY2(!lines.first().endsWith(QLatin1String(": ")), qPrintable(lines.first()));
}

void tst_CamprobeCli::snapshotPathErrors_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing directory")
        << temp.filePath(QStringLiteral("no/such/dir/frame.png")) << "cannot be written: ";
    QTest::newRow("directory") << temp.filePath(QStringLiteral("folder.png")) << "is a directory";
    QTest::newRow("not png") << temp.filePath(QStringLiteral("frame.jpg"))
                             << "the name must end in .png";
    // Unwritable even for root.
    QTest::newRow("proc") << QStringLiteral("/proc/camprobe-frame.png") << "cannot be written: ";
}

void tst_CamprobeCli::snapshotPathErrors()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);

    // The plug-in does not exist either: a bad path must fail first, before
    // anything is loaded or grabbed.
    const QString absent = temp.filePath(QStringLiteral("absent.so"));
    for (const QString &command : {QStringLiteral("grab"), QStringLiteral("set")}) {
        QStringList arguments = {command, QStringLiteral("--snapshot"), path,
                                 QStringLiteral("--plugin"), absent};
        if (command == QLatin1String("set"))
            arguments << QStringLiteral("--gain") << QStringLiteral("1");
        const ProbeRun run = runProbe(arguments);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 5);
        const QStringList lines = run.errLines();
        QCOMPARE(lines.size(), 1);
        const QString expected = QStringLiteral("camprobe: snapshot %1: %2").arg(path, reason);
        QVERIFY2(lines.first().startsWith(expected), qPrintable(lines.first()));
    }
    QVERIFY(!QFileInfo(path).isFile());
}

void tst_CamprobeCli::snapshotCheckKeepsExistingFile()
{
    // The check opens the file to be sure it can be written; an old snapshot
    // must survive a run that fails later.
    const QString path = writeFile(QStringLiteral("old.png"), "old content");
    QVERIFY(!path.isEmpty());
    const QString fresh = temp.filePath(QStringLiteral("fresh.png"));
    const QString absent = temp.filePath(QStringLiteral("absent.so"));

    for (const QString &snapshot : {path, fresh}) {
        const ProbeRun run = runProbe({QStringLiteral("grab"), QStringLiteral("--snapshot"),
                                       snapshot, QStringLiteral("--plugin"), absent});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 2);
    }
    QFile old(path);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("old content"));
    QVERIFY(!QFileInfo::exists(fresh));
}

void tst_CamprobeCli::defaultPluginIsTheBuiltOne()
{
    // Without --plugin the probe loads the plug-in of its own build tree; the
    // help names it. Whether cameras exist here does not matter, only that
    // the plug-in loaded (exit 0 or 3, never 2).
    const ProbeRun help = runProbe({QStringLiteral("--help")});
    QVERIFY(QString::fromUtf8(help.out)
                .remove(QRegularExpression(QStringLiteral("\\s+")))
                .contains(QStringLiteral(ANALOGCAMERA_PLUGIN_PATH)));

    const ProbeRun run = runProbe({QStringLiteral("list")});
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode == 0 || run.exitCode == 3, run.err.constData());
}

QTEST_GUILESS_MAIN(tst_CamprobeCli)
#include "tst_camprobe_cli.moc"
