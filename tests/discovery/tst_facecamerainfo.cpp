// The face-camera list only grows and lives for the process, so every row
// runs in a fresh process of this test, in a working directory of its own.
#include "facecamerainfo.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <malloc.h>

namespace {

constexpr char kChildVariable[] = "TST_FACECAMERAINFO_CHILD";
const QStringList kBuiltIn = {QStringLiteral("1bcf/2286"), QStringLiteral("1bcf/0b09"),
                              QStringLiteral("0c45/6738")};

QStringList listed()
{
    QStringList pairs;
    for (const Face_Camera_Info &info : qAsConst(faceCameraInfos))
        pairs << info.vid + QLatin1Char('/') + info.pid;
    return pairs;
}

bool writeConfig(const QByteArray &content)
{
    if (!QDir().mkpath(QStringLiteral("FaceRecognize")))
        return false;
    QFile file(QStringLiteral("FaceRecognize/faceConfig.json"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(content) == content.size();
}

}  // namespace

class tst_FaceCameraInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void loading_data();
    void loading();
    void matching_data();
    void matching();
    void checkBeforeAnyLoad();
    void rereadingAnUnusableListDoesNotGrowTheHeap();

private:
    // In the parent: runs the current row in a child and checks that it
    // passed, and answers false. In the child: moves to an empty working
    // directory and answers true.
    bool inFreshProcess();

    std::unique_ptr<QTemporaryDir> workDir;
};

void tst_FaceCameraInfo::init()
{
    workDir.reset();
}

void tst_FaceCameraInfo::cleanup()
{
    if (workDir)
        QDir::setCurrent(QDir::tempPath());
    workDir.reset();
}

bool tst_FaceCameraInfo::inFreshProcess()
{
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        workDir = std::make_unique<QTemporaryDir>();
        return workDir->isValid() && QDir::setCurrent(workDir->path());
    }
    QString selector = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        selector += QLatin1Char(':') + QString::fromLocal8Bit(QTest::currentDataTag());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kChildVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {selector});
    const bool ended = child.waitForFinished(60000);
    const QByteArray output = child.readAll();
    if (!ended || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        QTest::qFail(("child failed:\n" + output).constData(), __FILE__, __LINE__);
    return false;
}

void tst_FaceCameraInfo::loading_data()
{
    QTest::addColumn<QString>("setup");  // "none", "file" or "directory"
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected");

    // Without "FaceCameraID": the built-in models, and the file is not read again.
    QTest::newRow("no file") << QStringLiteral("none") << QByteArray() << kBuiltIn;
    QTest::newRow("file not readable") << QStringLiteral("directory") << QByteArray() << kBuiltIn;
    QTest::newRow("empty file") << QStringLiteral("file") << QByteArray("") << kBuiltIn;
    QTest::newRow("invalid JSON") << QStringLiteral("file")
                                  << QByteArray(R"({"FaceCameraID": [{"vid": "05a3", "pid": "9230"})") << kBuiltIn;
    QTest::newRow("top-level array") << QStringLiteral("file")
                                     << QByteArray(R"([{"FaceCameraID": [{"vid": "05a3", "pid": "9230"}]}])")
                                     << kBuiltIn;
    QTest::newRow("no key") << QStringLiteral("file")
                            << QByteArray(R"({"faceCameraID": [{"vid": "05a3", "pid": "9230"}], "Threshold": 0.8})")
                            << kBuiltIn;

    // With "FaceCameraID" but nothing acceptable: empty, and read again next time.
    QTest::newRow("empty array") << QStringLiteral("file") << QByteArray(R"({"FaceCameraID": []})")
                                 << QStringList();
    QTest::newRow("string") << QStringLiteral("file") << QByteArray(R"({"FaceCameraID": "1bcf"})") << QStringList();
    QTest::newRow("null") << QStringLiteral("file") << QByteArray(R"({"FaceCameraID": null})") << QStringList();
    QTest::newRow("object") << QStringLiteral("file")
                            << QByteArray(R"({"FaceCameraID": {"vid": "1bcf", "pid": "2286"}})") << QStringList();
    QTest::newRow("only skipped elements")
        << QStringLiteral("file")
        << QByteArray(R"({"FaceCameraID": [{"vid": "1bcf"}, {"vid": "1bcf", "pid": ""}, {"vid": 1234, "pid": "2286"},
                          {"vid": "1bcf", "pid": 2286}, {"pid": "2286"}, "1bcf/2286", null, []]})")
        << QStringList();

    // Elements taken in order, as written.
    QTest::newRow("skipped among accepted")
        << QStringLiteral("file")
        << QByteArray(R"({"FaceCameraID": [{"vid": "05a3", "pid": "9230"}, {"vid": "", "pid": "0001"},
                          {"vid": "046d", "pid": "085c", "name": "C922", "fps": 30}]})")
        << QStringList{QStringLiteral("05a3/9230"), QStringLiteral("046d/085c")};
    QTest::newRow("duplicates")
        << QStringLiteral("file")
        << QByteArray(R"({"FaceCameraID": [{"vid": "05a3", "pid": "9230"}, {"vid": "05a3", "pid": "9230"}]})")
        << QStringList{QStringLiteral("05a3/9230"), QStringLiteral("05a3/9230")};
    QTest::newRow("texts as written")
        << QStringLiteral("file") << QByteArray(R"({"FaceCameraID": [{"vid": " 1BCF ", "pid": "x y"}]})")
        << QStringList{QStringLiteral(" 1BCF /x y")};
    // Text mode drops carriage returns before the parser sees them.
    QTest::newRow("carriage returns")
        << QStringLiteral("file") << QByteArray("{\"FaceCameraID\": [{\"vid\": \"1b\rcf\", \"pid\": \"2286\"}]}\r\n")
        << QStringList{QStringLiteral("1bcf/2286")};
}

void tst_FaceCameraInfo::loading()
{
    if (!inFreshProcess())
        return;
    QFETCH(QString, setup);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);

    if (setup == QLatin1String("file"))
        QVERIFY(writeConfig(content));
    else if (setup == QLatin1String("directory"))
        QVERIFY(QDir().mkpath(QStringLiteral("FaceRecognize/faceConfig.json")));

    QVERIFY(faceCameraInfos.isEmpty());
    initFaceCameraInfo();
    QCOMPARE(listed(), expected);

    // A usable file now: read only while the list is still empty.
    if (setup == QLatin1String("directory"))
        QVERIFY(QDir().rmdir(QStringLiteral("FaceRecognize/faceConfig.json")));
    QVERIFY(writeConfig(R"({"FaceCameraID": [{"vid": "aaaa", "pid": "bbbb"}]})"));
    initFaceCameraInfo();
    QCOMPARE(listed(), expected.isEmpty() ? QStringList{QStringLiteral("aaaa/bbbb")} : expected);
    initFaceCameraInfo();
    QCOMPARE(listed().size(), expected.isEmpty() ? 1 : expected.size());
}

void tst_FaceCameraInfo::matching_data()
{
    QTest::addColumn<QString>("vid");
    QTest::addColumn<QString>("pid");
    QTest::addColumn<bool>("match");
    QTest::newRow("first model") << QStringLiteral("1bcf") << QStringLiteral("2286") << true;
    QTest::newRow("second model") << QStringLiteral("1bcf") << QStringLiteral("0b09") << true;
    QTest::newRow("third model") << QStringLiteral("0c45") << QStringLiteral("6738") << true;
    QTest::newRow("substrings") << QStringLiteral("usb-1bcf") << QStringLiteral("2286-01") << true;
    QTest::newRow("vendor in capitals") << QStringLiteral("1BCF") << QStringLiteral("2286") << false;
    QTest::newRow("product in capitals") << QStringLiteral("1bcf") << QStringLiteral("0B09") << false;
    QTest::newRow("texts of different models") << QStringLiteral("1bcf") << QStringLiteral("6738") << false;
    QTest::newRow("swapped") << QStringLiteral("2286") << QStringLiteral("1bcf") << false;
    QTest::newRow("empty texts") << QString() << QString() << false;
}

void tst_FaceCameraInfo::matching()
{
    if (!inFreshProcess())
        return;
    QFETCH(QString, vid);
    QFETCH(QString, pid);
    QFETCH(bool, match);
    initFaceCameraInfo();
    QCOMPARE(listed(), kBuiltIn);
    QCOMPARE(checkFaceCameraInfo(vid, pid), match);
}

void tst_FaceCameraInfo::checkBeforeAnyLoad()
{
    if (!inFreshProcess())
        return;
    QVERIFY(!checkFaceCameraInfo(QStringLiteral("1bcf"), QStringLiteral("2286")));
    QVERIFY(faceCameraInfos.isEmpty());  // the check never loads
}

void tst_FaceCameraInfo::rereadingAnUnusableListDoesNotGrowTheHeap()
{
#ifdef ANALOGCAMERA_SANITIZED
    QSKIP("the sanitizers' allocator does not report heap use through mallinfo2");
#endif
    if (!inFreshProcess())
        return;
    // Qt's parser loses the first value of a key given twice when it is an
    // object or an array; the file is looked at once per scan for as long as
    // it yields no model.
    QVERIFY(writeConfig(R"({"FaceCameraID": {"vid": "1bcf"}, "FaceCameraID": []})"));
    initFaceCameraInfo();
    QVERIFY(faceCameraInfos.isEmpty());
    const size_t before = mallinfo2().uordblks;
    constexpr int kScans = 2000;
    for (int i = 0; i < kScans; ++i)
        initFaceCameraInfo();
    const size_t after = mallinfo2().uordblks;
    QVERIFY(faceCameraInfos.isEmpty());
    // Each lost value is a few dozen bytes: kScans of them would be tens of
    // kilobytes.
    QVERIFY2(after < before + kScans * 4, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
}

QTEST_GUILESS_MAIN(tst_FaceCameraInfo)
#include "tst_facecamerainfo.moc"
