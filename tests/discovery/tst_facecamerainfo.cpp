// SPDX-License-Identifier: Apache-2.0
// The face-camera list: what a configuration's bytes name, checked in
// process, and the list's lifetime, which only grows and lasts for the
// process, so those rows run in a fresh process of this test, each in a
// working directory of its own.
#include "facecamerainfo.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kChildVariable[] = "TST_FACECAMERAINFO_CHILD";
const QStringList kBuiltIn = {QStringLiteral("1bcf/2286"), QStringLiteral("1bcf/0b09"),
                              QStringLiteral("0c45/6738")};

QStringList pairsOf(const QVector<Face_Camera_Info> &models)
{
    QStringList pairs;
    for (const Face_Camera_Info &info : models)
        pairs << info.vid + QLatin1Char('/') + info.pid;
    return pairs;
}

QStringList listed()
{
    return pairsOf(faceCameraInfos);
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
    void initTestCase();
    void init();
    void cleanup();

    void parsing_data();
    void parsing();
    void lifetime_data();
    void lifetime();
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
    // The in-process tests' working directory, without FaceRecognize/.
    QTemporaryDir emptyDir;
};

void tst_FaceCameraInfo::initTestCase()
{
    QVERIFY(emptyDir.isValid());
    QVERIFY(QDir::setCurrent(emptyDir.path()));
}

void tst_FaceCameraInfo::init()
{
    workDir.reset();
}

void tst_FaceCameraInfo::cleanup()
{
    if (workDir)
        QDir::setCurrent(emptyDir.path());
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

void tst_FaceCameraInfo::parsing_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("hasKey");
    QTest::addColumn<QStringList>("expected");

    // Without "FaceCameraID": the built-in models apply.
    QTest::newRow("no bytes") << QByteArray() << false << QStringList();
    QTest::newRow("empty file") << QByteArray("") << false << QStringList();
    QTest::newRow("invalid JSON") << QByteArray(
        R"({"FaceCameraID": [{"vid": "05a3", "pid": "9230"})")
                                  << false << QStringList();
    QTest::newRow("top-level array")
        << QByteArray(R"([{"FaceCameraID": [{"vid": "05a3", "pid": "9230"}]}])") << false
        << QStringList();
    QTest::newRow("no key") << QByteArray(
        R"({"faceCameraID": [{"vid": "05a3", "pid": "9230"}], "Threshold": 0.8})")
                            << false << QStringList();

    // With "FaceCameraID" but nothing acceptable: an empty list.
    QTest::newRow("empty array") << QByteArray(R"({"FaceCameraID": []})") << true << QStringList();
    QTest::newRow("string") << QByteArray(R"({"FaceCameraID": "1bcf"})") << true << QStringList();
    QTest::newRow("null") << QByteArray(R"({"FaceCameraID": null})") << true << QStringList();
    QTest::newRow("object") << QByteArray(R"({"FaceCameraID": {"vid": "1bcf", "pid": "2286"}})")
                            << true << QStringList();
    QTest::newRow("only skipped elements") << QByteArray(
        R"({"FaceCameraID": [{"vid": "1bcf"}, {"vid": "1bcf", "pid": ""}, {"vid": 1234, "pid": "2286"},
                          {"vid": "1bcf", "pid": 2286}, {"pid": "2286"}, "1bcf/2286", null, []]})")
                                           << true << QStringList();

    // Elements taken in order, as written.
    QTest::newRow("skipped among accepted")
        << QByteArray(
               R"({"FaceCameraID": [{"vid": "05a3", "pid": "9230"}, {"vid": "", "pid": "0001"},
                          {"vid": "046d", "pid": "085c", "name": "C922", "fps": 30}]})")
        << true << QStringList{QStringLiteral("05a3/9230"), QStringLiteral("046d/085c")};
    QTest::newRow("duplicates") << QByteArray(
        R"({"FaceCameraID": [{"vid": "05a3", "pid": "9230"}, {"vid": "05a3", "pid": "9230"}]})")
                                << true
                                << QStringList{QStringLiteral("05a3/9230"),
                                               QStringLiteral("05a3/9230")};
    QTest::newRow("texts as written")
        << QByteArray(R"({"FaceCameraID": [{"vid": " 1BCF ", "pid": "x y"}]})") << true
        << QStringList{QStringLiteral(" 1BCF /x y")};
    // Read as text: carriage returns are dropped before the parser sees them.
    QTest::newRow("carriage returns")
        << QByteArray("{\"FaceCameraID\": [{\"vid\": \"1b\rcf\", \"pid\": \"2286\"}]}\r\n") << true
        << QStringList{QStringLiteral("1bcf/2286")};
}

void tst_FaceCameraInfo::parsing()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, hasKey);
    QFETCH(QStringList, expected);

    const std::optional<QVector<Face_Camera_Info>> models = parseFaceConfig(content);
    QCOMPARE(models.has_value(), hasKey);
    if (models)
        QCOMPARE(pairsOf(*models), expected);
    QVERIFY(faceCameraInfos.isEmpty());  // parsing fills no list
}

void tst_FaceCameraInfo::lifetime_data()
{
    // "none", "file", "directory", "fifo", "link" (to path) or "sparse" (a
    // regular file of that many bytes, all zero)
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected");

    // Without "FaceCameraID": the built-in models, and the file is not read again.
    QTest::newRow("no file") << QStringLiteral("none") << QByteArray() << kBuiltIn;
    QTest::newRow("file not readable") << QStringLiteral("directory") << QByteArray() << kBuiltIn;
    QTest::newRow("no key") << QStringLiteral("file") << QByteArray(R"({"Threshold": 0.8})")
                            << kBuiltIn;
    // Only regular files are read: a FIFO would block the open until a
    // writer comes, a device may never end.
    QTest::newRow("FIFO") << QStringLiteral("fifo") << QByteArray() << kBuiltIn;
    QTest::newRow("link to /dev/zero")
        << QStringLiteral("link") << QByteArray("/dev/zero") << kBuiltIn;
    QTest::newRow("past the size cap")
        << QStringLiteral("sparse") << QByteArray::number(1024 * 1024 + 1) << kBuiltIn;

    // With "FaceCameraID" but nothing acceptable: empty, and read again next time.
    QTest::newRow("empty array") << QStringLiteral("file") << QByteArray(R"({"FaceCameraID": []})")
                                 << QStringList();
    QTest::newRow("only skipped elements")
        << QStringLiteral("file") << QByteArray(R"({"FaceCameraID": [{"vid": "1bcf"}, null]})")
        << QStringList();

    // A list, final from then on.
    QTest::newRow("list") << QStringLiteral("file")
                          << QByteArray(R"({"FaceCameraID": [{"vid": "05a3", "pid": "9230"}]})")
                          << QStringList{QStringLiteral("05a3/9230")};
}

void tst_FaceCameraInfo::lifetime()
{
    if (!inFreshProcess())
        return;
    QFETCH(QString, setup);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);

    const QString config = QStringLiteral("FaceRecognize/faceConfig.json");
    QVERIFY(QDir().mkpath(QStringLiteral("FaceRecognize")));
    if (setup == QLatin1String("file"))
        QVERIFY(writeConfig(content));
    else if (setup == QLatin1String("directory"))
        QVERIFY(QDir().mkpath(config));
    else if (setup == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(qPrintable(config), 0600), 0);
    else if (setup == QLatin1String("link"))
        QVERIFY(QFile::link(QString::fromLatin1(content), config));
    else if (setup == QLatin1String("sparse"))
        QVERIFY(writeConfig(QByteArray())
                && ::truncate(qPrintable(config), content.toLongLong()) == 0);

    QVERIFY(faceCameraInfos.isEmpty());
    initFaceCameraInfo();
    QCOMPARE(listed(), expected);

    // A usable file now: read only while the list is still empty.
    if (setup == QLatin1String("directory"))
        QVERIFY(QDir().rmdir(config));
    else if (setup != QLatin1String("none") && setup != QLatin1String("file"))
        QVERIFY(QFile::remove(config));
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
    QTest::newRow("vendor in capitals")
        << QStringLiteral("1BCF") << QStringLiteral("2286") << false;
    QTest::newRow("product in capitals")
        << QStringLiteral("1bcf") << QStringLiteral("0B09") << false;
    QTest::newRow("texts of different models")
        << QStringLiteral("1bcf") << QStringLiteral("6738") << false;
    QTest::newRow("swapped") << QStringLiteral("2286") << QStringLiteral("1bcf") << false;
    QTest::newRow("empty texts") << QString() << QString() << false;
}

void tst_FaceCameraInfo::matching()
{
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
    QVERIFY2(after < before + kScans * 4,
             qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
}

QTEST_GUILESS_MAIN(tst_FaceCameraInfo)
#include "tst_facecamerainfo.moc"
