// SPDX-License-Identifier: Apache-2.0
// The plug-in as a host loads it: metadata, entry points, cast chain,
// meta-objects, the factory object's constructed state, the operations this
// driver does not support, and the symbols the module exports.
//
// Everything is reached through QPluginLoader and this executable's own copy of
// camerainterface.h; nothing of the driver is linked in.
#include "camerahost.h"
#include "camerainterface.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLibrary>
#include <QMetaMethod>
#include <QPluginLoader>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

// Drives the plug-in through its interface and raw entry points, comparing answers with tables of
// expected values. One loader serves the whole run, and root() fetches the current factory object
// from it, so tests that destroy that object or unload the library must leave a loader that can
// produce a new one. A table of probes turns answers of different types into text; it gives the
// expected constructed state and also the before and after snapshots that show an operation
// changed nothing. Data functions supply rows, some of which carry callables for the test to run.
const char kPluginPath[] = ANALOGCAMERA_PLUGIN_PATH;
// Names the plug-in in its metadata and is not a name to cast by: castChain() expects null for it
// and the interface pointer for CameraInterface_iid.
const char kPluginIid[] = "com.qel.quorvastel.camerainterface.CameraAnalog";

using Reader = std::function<QString(CameraInterface *)>;
using Operation = std::function<void(CameraInterface *)>;
using Copy = std::function<_cameraInfo(CameraInterface *, const _cameraInfo &)>;

// The range block as a host reads it, independent of QPair: (minimum, maximum)
// pairs of 32-bit integers, then a 64-bit value.
struct RangeBlock {
    // Seven pairs of two 4-byte integers take 56 bytes, so the 64-bit value follows at offset 56
    // without padding and the block is 64 bytes long.
    int32_t pairs[7][2];
    int64_t reservedValue;
};
// Compares the size alone; the order of the pairs is checked by value in rangeBlock().
static_assert(sizeof(RangeBlock) == sizeof(CameraBase), "CameraBase layout changed");

// A bare char pointer passed to text() would land here, because pointer to bool is a standard
// conversion and is preferred to constructing a QString. Wrap such strings first.
QString text(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Keeps null and empty apart: a null string gives the bare word null, an empty one gives two
// quotation marks.
QString text(const QString &value)
{
    return value.isNull() ? QStringLiteral("null") : QLatin1Char('"') + value + QLatin1Char('"');
}

// Everything of a descriptor but the reserved bytes, whose content is undefined
// in a default descriptor.
QString text(const _cameraInfo &info)
{
    // Looks at the whole array, not just up to the first NUL, so stray bytes behind an empty
    // serial count as content and are printed as hex.
    const bool serialZero =
        std::all_of(std::begin(info.serial), std::end(info.serial), [](char c) { return c == 0; });
    return QStringLiteral(
               "index %1, reservedId %2, iid %3, serial %4, properties %5, reservedText %6")
        .arg(info.index)
        .arg(info.reservedId)
        .arg(text(info.iid))
        .arg(serialZero ? QStringLiteral("zero")
                        : QString::fromUtf8(QByteArray(info.serial, sizeof(info.serial)).toHex()))
        .arg(QString::fromUtf8(QJsonDocument(info.properties).toJson(QJsonDocument::Compact)))
        .arg(text(info.reservedText));
}

// Makes a probe's reader out of a range operation. The closure holds the member pointer by value,
// so it stays valid in the static table; an answer of 1 and 100 reads "1..100".
Reader range(void (CameraInterface::*operation)(int &, int &))
{
    return [operation](CameraInterface *camera) {
        // Sentinels show an output the operation did not write.
        int min = -7777;
        int max = -7777;
        (camera->*operation)(min, max);
        return QStringLiteral("%1..%2").arg(min).arg(max);
    };
}

// Answers are held as text so that operations with different return types and output parameters
// fit one table and one comparison.
struct Probe {
    // Also the row's tag in constructedState_data() and the start of its line in observe().
    const char *name;
    Reader read;
    const char *constructed;  // the answer of a freshly constructed object
    bool observes;            // reads state only, so it may be repeated freely
};

// The table is built on the first call and kept for the process, so an index into it, as
// constructedState_data() hands out, stays good. Rows that do not merely observe are run by
// constructedState() alone.
const QVector<Probe> &probes()
{
    static const QVector<Probe> table = {
        {"GetIID", [](CameraInterface *c) { return text(c->GetIID()); },
         "\"com.qel.quorvastel.camerainterface.CameraAnalog\"", true},
        {"GetCameraType", [](CameraInterface *c) { return QString::number(c->GetCameraType()); },
         "1", true},
        {"GetSN", [](CameraInterface *c) { return text(c->GetSN()); }, "null", true},
        {"IsCameraConnect", [](CameraInterface *c) { return text(c->IsCameraConnect()); }, "true",
         true},
        {"IsUseFaceRecongnize", [](CameraInterface *c) { return text(c->IsUseFaceRecongnize()); },
         "false", true},
        {"getCameraInfo", [](CameraInterface *c) { return text(c->getCameraInfo()); },
         "index -1, reservedId -1, iid \"\", serial zero, properties {}, reservedText null", true},
        {"GetColor", [](CameraInterface *c) { return text(c->GetColor()); }, "false", true},
        {"GetImageResolution",
         [](CameraInterface *c) {
             // Same purpose as the start values in range(): an output the call leaves alone would
             // show up in the text.
             int width = -7777;
             int height = -7777;
             c->GetImageResolution(width, height);
             return QStringLiteral("%1x%2").arg(width).arg(height);
         },
         "1920x1080", true},
        {"GetExposeTimeRange", range(&CameraInterface::GetExposeTimeRange), "1..100", true},
        {"GetAdjustPlusRange", range(&CameraInterface::GetAdjustPlusRange), "0..64", true},
        {"GetSharpRange", range(&CameraInterface::GetSharpRange), "0..100", true},
        {"GetContrastRange", range(&CameraInterface::GetContrastRange), "0..200", true},
        {"GetGammaRange", range(&CameraInterface::GetGammaRange), "0..250", true},
        {"GetSaturationRange", range(&CameraInterface::GetSaturationRange), "0..250", true},
        {"CheckFPS",
         [](CameraInterface *c) {
             // The expected "false, 0" requires the operation to write 0 even though it answers
             // false; an untouched output would read -7777.
             int frames = -7777;
             const bool counted = c->CheckFPS(frames);
             return QStringLiteral("%1, %2").arg(text(counted)).arg(frames);
         },
         "false, 0", true},
        // The factory object serves no camera: there is no device_node to open.
        {"CameraOpen", [](CameraInterface *c) { return text(c->CameraOpen()); }, "false", false},
        {"CameraStart", [](CameraInterface *c) { return text(c->CameraStart()); }, "true", false},
    };
    return table;
}

// What the observing probes answer, one "name: answer" line each, so that a
// comparison names the first operation that differs.
QStringList observe(CameraInterface *camera)
{
    // Skips the rows that open or start the camera, so a snapshot can be taken before and after an
    // operation without itself changing what is compared.
    QStringList lines;
    for (const Probe &probe : probes()) {
        if (probe.observes)
            lines << QLatin1String(probe.name) + QLatin1String(": ") + probe.read(camera);
    }
    return lines;
}

// The lines observe() should give for a new object. The filter and the line format must stay the
// same in both functions, because the two lists are compared whole.
QStringList constructedAnswers()
{
    QStringList lines;
    for (const Probe &probe : probes()) {
        if (probe.observes)
            lines << QLatin1String(probe.name) + QLatin1String(": ")
                         + QLatin1String(probe.constructed);
    }
    return lines;
}

// A descriptor with every member set, the bytes after the serial's NUL and
// the reserved bytes included, so that a copy that skips any of them shows.
_cameraInfo patternedDescriptor()
{
    _cameraInfo info;
    info.index = 3;
    info.reservedId = 77;
    info.iid = QStringLiteral("com.example.other.driver");
    // Cycles through the 95 characters from 0x20 to 0x7e: index 0 gives 0x20, index 94 gives 0x7e
    // and index 95 starts again at 0x20. No zero byte is among them.
    for (size_t i = 0; i < sizeof(info.serial) - 1; ++i)
        info.serial[i] = char(0x20 + i % 0x5f);
    // Nine bytes are the eight characters and their NUL. This has to follow the fill, which leaves
    // the pattern from index 9 on, starting with 0x29, behind the terminator.
    std::memcpy(info.serial, "CAM-0001", 9);
    info.serial[sizeof(info.serial) - 1] = 0;
    // The first bytes are 0xA5, 0xA2 and 0xAB. The cast keeps the low eight bits, and neighbouring
    // bytes differ, so a shifted or partial copy does not match.
    for (size_t i = 0; i < sizeof(info.reservedBytes); ++i)
        info.reservedBytes[i] = static_cast<unsigned char>(0xA5 ^ (i * 7));
    info.properties.insert(QLatin1String(kDeviceNodeProperty), QStringLiteral("/dev/null-camera"));
    info.properties.insert(QLatin1String(kFaceCameraProperty), true);
    // A nested array of mixed types checks that the properties survive beyond flat strings and
    // flags.
    info.properties.insert(QStringLiteral("host"), QJsonArray{1, QStringLiteral("two")});
    info.reservedText = QStringLiteral("kept by the host");
    return info;
}

// A failing QCOMPARE returns from this helper and not from its caller, so the call should be the
// last step of a test, as it is in descriptorCopy().
void compareDescriptors(const _cameraInfo &actual, const _cameraInfo &expected)
{
    QCOMPARE(actual.index, expected.index);
    QCOMPARE(actual.reservedId, expected.reservedId);
    QCOMPARE(actual.iid, expected.iid);
    // The explicit length takes in the bytes after the NUL, where a plain string comparison would
    // stop. Hex makes a mismatch readable.
    QCOMPARE(QByteArray(actual.serial, sizeof(actual.serial)).toHex(),
             QByteArray(expected.serial, sizeof(expected.serial)).toHex());
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(actual.reservedBytes),
                        sizeof(actual.reservedBytes))
                 .toHex(),
             QByteArray(reinterpret_cast<const char *>(expected.reservedBytes),
                        sizeof(expected.reservedBytes))
                 .toHex());
    QCOMPARE(actual.properties, expected.properties);
    QCOMPARE(actual.reservedText, expected.reservedText);
    // QString's == treats null and empty as equal, so the comparison above would not notice one
    // turning into the other.
    QCOMPARE(actual.reservedText.isNull(), expected.reservedText.isNull());
}

}  // namespace

// These declarations let the types be used as test data columns and with QFETCH. The macro has to
// stand outside any namespace and before the first use of the type.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Copy)
Q_DECLARE_METATYPE(const QMetaObject *)

class tst_Plugin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs these slots in the order declared here, with initTestCase() first and
    // cleanupTestCase() last, and calls a test's _data slot before the test itself.
    void initTestCase();
    void cleanupTestCase();

    void metaData_data();
    void metaData();
    void metaDataKeys();
    void metaDataHeader_data();
    void metaDataHeader();
    void hostKeysAsTheHostSpellsThem();

    // This group shares, deletes and recreates the root object. Later tests use the same loader,
    // so each test here has to end with a working root object.
    void rootObjectIsShared();
    void rootObjectRecreatedAfterDestruction();
    void rootObjectRecreatedAfterUnload();
    void makerDestroyedFirst_data();
    void makerDestroyedFirst();

    void castChain_data();
    void castChain();
    void rangeBlock();

    void interfaceMetaObject_data();
    void interfaceMetaObject();
    void interfaceSignals_data();
    void interfaceSignals();
    void driverMetaObject();

    // Expects an object still in its constructed state. The earlier tests that switch colour on
    // also destroy the object they marked.
    void constructedState_data();
    void constructedState();
    void descriptorCopy_data();
    void descriptorCopy();

    void withoutEffect_data();
    void withoutEffect();
    void getParamsKeepsValue_data();
    void getParamsKeepsValue();
    void restoreDefaultSettingsKeepsObject_data();
    void restoreDefaultSettingsKeepsObject();
    void setOnceExposeTime_data();
    void setOnceExposeTime();

    void exportedSymbols();

private:
    // The root object, cast by the interface identifier as a host does.
    CameraInterface *root() { return qobject_cast<CameraInterface *>(loader.instance()); }

    // Shared by every test in the class. Asking it for the instance loads the library if necessary
    // and creates the root object if there is none.
    QPluginLoader loader{QString::fromUtf8(kPluginPath)};
};

// A failure here makes Qt Test skip the remaining tests. Loading and casting are checked
// separately, so the message tells a library that does not load from an object of the wrong
// interface.
void tst_Plugin::initTestCase()
{
    QVERIFY2(loader.load(), qPrintable(loader.errorString()));
    QVERIFY2(root(), "the root object does not cast to CameraInterface");
}

void tst_Plugin::cleanupTestCase()
{
    // Unloading deletes the root object, so nothing of it outlives the test.
    loader.unload();
}

void tst_Plugin::metaData_data()
{
    QTest::addColumn<QString>("key");
    // The expected values are QJsonValue so that the JSON type counts as well: false and 0 are
    // different answers.
    QTest::addColumn<QJsonValue>("expected");

    QTest::newRow("IID") << "IID" << QJsonValue(QLatin1String(kPluginIid));
    QTest::newRow("className") << "className" << QJsonValue(QStringLiteral("AnalogCamera"));
    QTest::newRow("debug") << "debug" << QJsonValue(false);
    QTest::newRow("archreq") << "archreq" << QJsonValue(0);
}

void tst_Plugin::metaData()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, expected);

    const QJsonObject metaData = loader.metaData();
    // A missing key would read as an undefined value; checking for it first puts the key's name in
    // the failure message.
    QVERIFY2(metaData.contains(key), qPrintable(key));
    QCOMPARE(metaData.value(key), expected);
}

// camerahost.h's keys are what a host reads and writes: the spellings are the
// host's own, odd ones included, and the settings come in InitSetting's order.
void tst_Plugin::hostKeysAsTheHostSpellsThem()
{
    QCOMPARE(QLatin1String(kDeviceNodeProperty), QLatin1String("device_node"));
    QCOMPARE(QLatin1String(kFaceCameraProperty), QLatin1String("is_face_recongnize"));
    // Turns each entry into a name and its kind, such as "gain number", so one list comparison
    // covers spelling, kind, order and number of entries.
    QStringList settings;
    for (const SettingsKeyEntry &entry : kSettingsKeys)
        settings << QLatin1String(entry.name)
                        + (entry.flag ? QLatin1String(" flag") : QLatin1String(" number"));
    QCOMPARE(settings,
             (QStringList{QStringLiteral("sysUsage flag"), QStringLiteral("gain number"),
                          QStringLiteral("exposetime number"), QStringLiteral("contrast number"),
                          QStringLiteral("sharp number"), QStringLiteral("gammma number"),
                          QStringLiteral("WDR flag"), QStringLiteral("HMirror flag"),
                          QStringLiteral("VMirror flag")}));
}

void tst_Plugin::metaDataKeys()
{
    const QJsonObject metaData = loader.metaData();
    // No "MetaData" key: the plug-in declares no metadata object of its own.
    QStringList keys = metaData.keys();
    // Makes the comparison independent of the order in which the object hands out its keys. The
    // whole list is compared, so an additional key fails as well as a missing one.
    keys.sort();
    QCOMPARE(keys, (QStringList{QStringLiteral("IID"), QStringLiteral("archreq"),
                                QStringLiteral("className"), QStringLiteral("debug"),
                                QStringLiteral("version")}));

    // The version packs major, minor and patch into one byte each. Masking the low byte drops the
    // patch number: 5.15.2 is 0x050f02 and becomes 0x050f00, so any 5.15 release matches. Hex text
    // keeps the parts legible in a failure.
    const int version = metaData.value(QLatin1String("version")).toInt();
    QCOMPARE(QString::number(version & ~0xff, 16), QString::number(QT_VERSION_CHECK(5, 15, 0), 16));
}

void tst_Plugin::metaDataHeader_data()
{
    // Counted from the first byte of the signature, so 12 is the first byte behind it.
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("expected");

    // The header follows the 12-byte signature "QTMETADATA !".
    QTest::newRow("metadata format version") << 12 << 0;
    QTest::newRow("Qt major version") << 13 << 5;
    QTest::newRow("Qt minor version") << 14 << 15;
    QTest::newRow("build requirements") << 15 << 0;
}

void tst_Plugin::metaDataHeader()
{
    QFETCH(int, offset);
    QFETCH(int, expected);

    // Resolves the entry point by name and reads the bytes it returns, without the parsing that
    // QPluginLoader::metaData() does.
    QLibrary library(QString::fromUtf8(kPluginPath));
    using Query = const char *(*)();
    const auto query = reinterpret_cast<Query>(library.resolve("qt_plugin_query_metadata"));
    QVERIFY2(query, qPrintable(library.errorString()));
    const char *raw = query();
    QVERIFY(raw);
    QCOMPARE(QByteArray(raw, 12), QByteArrayLiteral("QTMETADATA !"));
    // Going through unsigned char keeps a byte above 0x7f from turning negative where char is
    // signed.
    QCOMPARE(int(static_cast<unsigned char>(raw[offset])), expected);
}

void tst_Plugin::rootObjectIsShared()
{
    QObject *first = loader.instance();
    QVERIFY(first);
    QCOMPARE(loader.instance(), first);
    // With no parent, no other QObject deletes the root object behind the loader's back, and the
    // tests below may delete it directly.
    QCOMPARE(first->parent(), nullptr);

    // QPluginLoader caches the root object; the entry itself must answer the
    // same object too.
    QLibrary library(QString::fromUtf8(kPluginPath));
    using Instance = QObject *(*)();
    const auto instance = reinterpret_cast<Instance>(library.resolve("qt_plugin_instance"));
    QVERIFY2(instance, qPrintable(library.errorString()));
    // The first call must match the object the loader holds; the second shows that asking again
    // does not build another one.
    QCOMPARE(instance(), first);
    QCOMPARE(instance(), first);
}

void tst_Plugin::rootObjectRecreatedAfterDestruction()
{
    CameraInterface *old = root();
    QVERIFY(old);
    // Leave a mark that a constructed object does not have.
    old->SetColor(true);
    // Becomes null when the object is destroyed, which lets the test confirm the deletion without
    // touching the old pointer.
    QPointer<QObject> guard(old);
    delete old;
    QVERIFY(guard.isNull());

    QLibrary library(QString::fromUtf8(kPluginPath));
    using Instance = QObject *(*)();
    const auto instance = reinterpret_cast<Instance>(library.resolve("qt_plugin_instance"));
    QVERIFY2(instance, qPrintable(library.errorString()));
    // Asks the entry point before the loader, so the new object comes from the plug-in's own
    // handling of a deleted instance. The loader must then answer that same object.
    QObject *fresh = instance();
    QVERIFY(fresh);
    QCOMPARE(instance(), fresh);
    QCOMPARE(loader.instance(), fresh);

    CameraInterface *camera = root();
    QVERIFY(camera);
    // The state shows that the object is new. Comparing addresses would not, since the allocator
    // may reuse the old one; the colour mark set above would read true in GetColor.
    QCOMPARE(observe(camera), constructedAnswers());
}

void tst_Plugin::rootObjectRecreatedAfterUnload()
{
    CameraInterface *old = root();
    QVERIFY(old);
    old->SetColor(true);
    QPointer<QObject> guard(old);
    // Answers must not refer to the library's memory, which goes with it.
    const QString iid = old->GetIID();

    // Unloading has to succeed and to delete the root object, which the guard then shows.
    QVERIFY2(loader.unload(), qPrintable(loader.errorString()));
    QVERIFY(guard.isNull());
    // Reads the string after the library is gone. A QString whose data lay in the plug-in's static
    // storage, as QStringLiteral makes it, would point to unmapped memory here.
    QCOMPARE(iid, QLatin1String(kPluginIid));

    QVERIFY2(loader.load(), qPrintable(loader.errorString()));
    CameraInterface *camera = root();
    QVERIFY(camera);
    QCOMPARE(observe(camera), constructedAnswers());
}

void tst_Plugin::makerDestroyedFirst_data()
{
    // Selects who calls CreateNewCamera for the camera under test: the root object itself, or a
    // camera that the root object made first.
    QTest::addColumn<bool>("makerIsCamera");
    QTest::newRow("the factory object") << false;
    QTest::newRow("another camera object") << true;
}

// The maker parents the timers of the cameras it made; a host that destroys
// it first takes their timers with it, and a camera destroyed later must not
// touch its timer then (AddressSanitizer shows a use after free).
void tst_Plugin::makerDestroyedFirst()
{
    QFETCH(bool, makerIsCamera);
    CameraInterface *factory = root();
    QVERIFY(factory);
    const _cameraInfo info = patternedDescriptor();
    CameraInterface *maker = makerIsCamera ? factory->CreateNewCamera(info) : factory;
    QVERIFY(maker);
    // In the second row this is a camera made by a camera, two steps from the factory, and the
    // factory outlives the test. In the first row the maker is the factory.
    CameraInterface *camera = maker->CreateNewCamera(info);
    QVERIFY(camera);
    QPointer<QObject> alive(camera);

    delete maker;
    // No event loop runs between these statements, so objects given to deleteLater() would stay
    // pending. Sending the deferred deletes now makes the timers go before the camera is used
    // again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(alive);
    // The camera must still answer from its own descriptor, index 3, with its maker gone.
    QCOMPARE(camera->getCameraInfo().index, info.index);
    delete camera;
    // Flushes once more so that a deletion left over from the camera takes effect inside this test
    // and not in a later one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A fresh root object answers for the factory deleted above.
    QVERIFY(root());
}

// The kinds of answer qt_metacast can give here: no pointer, the object's own address, the
// interface pointer that qobject_cast finds, or some other address inside the object.
enum class CastAnswer { Null, Object, Interface, Block };
Q_DECLARE_METATYPE(CastAnswer)

void tst_Plugin::castChain_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<CastAnswer>("expected");

    // Null and empty are separate rows: castChain() passes a null pointer for the first and an
    // empty string for the second.
    QTest::newRow("null name") << QByteArray() << CastAnswer::Null;
    QTest::newRow("empty name") << QByteArray("") << CastAnswer::Null;
    QTest::newRow("AnalogCamera") << QByteArray("AnalogCamera") << CastAnswer::Object;
    QTest::newRow("CameraBase") << QByteArray("CameraBase") << CastAnswer::Block;
    QTest::newRow("interface identifier")
        << QByteArray(CameraInterface_iid) << CastAnswer::Interface;
    QTest::newRow("CameraInterface") << QByteArray("CameraInterface") << CastAnswer::Interface;
    QTest::newRow("QObject") << QByteArray("QObject") << CastAnswer::Object;
    // From here on the names must be refused: the metadata IID, a mere prefix, another letter case
    // and classes the root object does not derive from. A match has to be exact and on the whole
    // name.
    QTest::newRow("plug-in IID") << QByteArray(kPluginIid) << CastAnswer::Null;
    QTest::newRow("identifier prefix") << QByteArray("com.qel.quorvastel") << CastAnswer::Null;
    QTest::newRow("other case") << QByteArray("analogcamera") << CastAnswer::Null;
    QTest::newRow("capture thread class") << QByteArray("AnalogCameraThread") << CastAnswer::Null;
    QTest::newRow("QThread") << QByteArray("QThread") << CastAnswer::Null;
}

void tst_Plugin::castChain()
{
    QFETCH(QByteArray, name);
    QFETCH(CastAnswer, expected);

    QObject *object = loader.instance();
    QVERIFY(object);
    // constData() of a null QByteArray points to an empty string, so the null pointer has to be
    // passed explicitly.
    void *answer = object->qt_metacast(name.isNull() ? nullptr : name.constData());

    switch (expected) {
    case CastAnswer::Null:
        QCOMPARE(answer, nullptr);
        break;
    case CastAnswer::Object:
        QCOMPARE(answer, static_cast<void *>(object));
        break;
    case CastAnswer::Interface:
        QVERIFY(answer);
        // Both sides are compared as void pointers, so a cast that reached a different base
        // address would show.
        QCOMPARE(answer, static_cast<void *>(qobject_cast<CameraInterface *>(object)));
        break;
    case CastAnswer::Block:
        QVERIFY(answer);
        // The block is a base at an address of its own. If the object's address came back, a host
        // would read the start of the QObject, its virtual table pointer included, as ranges.
        QVERIFY2(answer != static_cast<void *>(object), "answered the object, not its block");
        break;
    }
}

// Reads the ranges straight from the object's memory, without calling an operation. The first six
// pairs hold the numbers that the range probes expect, but in memory order, where gamma comes
// before sharpness.
void tst_Plugin::rangeBlock()
{
    QObject *object = loader.instance();
    QVERIFY(object);
    const auto *block = static_cast<const RangeBlock *>(object->qt_metacast("CameraBase"));
    QVERIFY(block);

    // exposure, gain, gamma, sharpness, contrast, saturation, then the
    // reserved pair that no operation reports.
    const int32_t expected[7][2] = {{1, 100}, {0, 64},  {0, 250}, {0, 100},
                                    {0, 200}, {0, 250}, {0, 99}};
    for (int i = 0; i < 7; ++i) {
        QCOMPARE(block->pairs[i][0], expected[i][0]);
        QCOMPARE(block->pairs[i][1], expected[i][1]);
    }
    // This value sits directly behind the seventh pair, so a shift of the layout would also show
    // here.
    QCOMPARE(block->reservedValue, int64_t(0));
}

void tst_Plugin::interfaceMetaObject_data()
{
    QTest::addColumn<const QMetaObject *>("metaObject");

    // The driver's copy is what emits; the host's copy is what connects. Both
    // must agree for signals to reach the host.
    QObject *object = loader.instance();
    QVERIFY(object);
    // The driver's class derives directly from CameraInterface, so the superclass of its
    // meta-object is the copy compiled into the plug-in.
    QTest::newRow("driver's copy") << object->metaObject()->superClass();
    QTest::newRow("host's copy") << &CameraInterface::staticMetaObject;
}

void tst_Plugin::interfaceMetaObject()
{
    QFETCH(const QMetaObject *, metaObject);

    QVERIFY(metaObject);
    QCOMPARE(metaObject->className(), "CameraInterface");
    QCOMPARE(metaObject->superClass(), &QObject::staticMetaObject);
    // The interface's methods start right after QObject's, with no class between them to move the
    // indexes.
    QCOMPARE(metaObject->methodOffset(), QObject::staticMetaObject.methodCount());
    // Three methods of its own, which interfaceSignals() then checks one by one.
    QCOMPARE(metaObject->methodCount() - metaObject->methodOffset(), 3);
    // A count equal to its offset means that the class adds none of its own; the next two lines
    // use the same test.
    QCOMPARE(metaObject->propertyCount(), metaObject->propertyOffset());
    QCOMPARE(metaObject->enumeratorCount(), metaObject->enumeratorOffset());
    QCOMPARE(metaObject->classInfoCount(), metaObject->classInfoOffset());
    QCOMPARE(metaObject->constructorCount(), 0);
}

void tst_Plugin::interfaceSignals_data()
{
    QTest::addColumn<const QMetaObject *>("metaObject");
    // Relative to the class's first method. An emission is passed on by this local index, so both
    // copies must declare the signals in the same order: with two of them swapped, a host
    // connected to one would be called for the other.
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QByteArrayList>("parameterTypes");

    QObject *object = loader.instance();
    QVERIFY(object);
    // Both copies run through the same three rows, and the label in the row's tag tells which one
    // differs.
    const struct {
        const char *copy;
        const QMetaObject *metaObject;
    } copies[] = {{"driver", object->metaObject()->superClass()},
                  {"host", &CameraInterface::staticMetaObject}};
    for (const auto &copy : copies) {
        QTest::addRow("%s: sigCaptureCompleted", copy.copy)
            << copy.metaObject << 0 << QByteArray("sigCaptureCompleted(cv::Mat)")
            << QByteArrayList{"cv::Mat"};
        QTest::addRow("%s: sigCameraLost", copy.copy)
            << copy.metaObject << 1 << QByteArray("sigCameraLost()") << QByteArrayList{};
        QTest::addRow("%s: sigCameraRestart", copy.copy)
            << copy.metaObject << 2 << QByteArray("sigCameraRestart()") << QByteArrayList{};
    }
}

void tst_Plugin::interfaceSignals()
{
    QFETCH(const QMetaObject *, metaObject);
    QFETCH(int, index);
    QFETCH(QByteArray, signature);
    QFETCH(QByteArrayList, parameterTypes);

    QVERIFY(metaObject);
    // method() takes an absolute index that counts inherited methods, so the offset is added to
    // the local one.
    const QMetaMethod method = metaObject->method(metaObject->methodOffset() + index);
    QVERIFY(method.isValid());
    QCOMPARE(method.methodSignature(), signature);
    QCOMPARE(method.methodType(), QMetaMethod::Signal);
    QCOMPARE(method.access(), QMetaMethod::Public);
    QCOMPARE(method.returnType(), int(QMetaType::Void));
    QCOMPARE(method.parameterTypes(), parameterTypes);
    // The interface leaves signal parameters unnamed, which the meta-object records as empty
    // names. Naming one in the header would fail here.
    for (const QByteArray &name : method.parameterNames())
        QCOMPARE(name, QByteArray());
    QCOMPARE(method.parameterNames().size(), parameterTypes.size());
    // Looks the signal up the other way, from its signature, as a connection by name does, and
    // must arrive at the same absolute index.
    QCOMPARE(metaObject->indexOfSignal(signature.constData()), method.methodIndex());
}

void tst_Plugin::driverMetaObject()
{
    QObject *object = loader.instance();
    QVERIFY(object);
    const QMetaObject *metaObject = object->metaObject();

    QCOMPARE(metaObject->className(), "AnalogCamera");
    QVERIFY(metaObject->superClass());
    QCOMPARE(metaObject->superClass()->className(), "CameraInterface");
    // The driver adds a single method to the meta-object, so a further signal, slot or invokable
    // method in it fails this line.
    QCOMPARE(metaObject->methodCount() - metaObject->methodOffset(), 1);
    QCOMPARE(metaObject->propertyCount(), metaObject->propertyOffset());
    QCOMPARE(metaObject->enumeratorCount(), metaObject->enumeratorOffset());
    QCOMPARE(metaObject->classInfoCount(), metaObject->classInfoOffset());

    const QMetaMethod slot = metaObject->method(metaObject->methodOffset());
    QCOMPARE(slot.methodSignature(), QByteArray("checkConnect()"));
    QCOMPARE(slot.methodType(), QMetaMethod::Slot);
    // Being private does not keep the slot from being invoked by name through the meta-object.
    QCOMPARE(slot.access(), QMetaMethod::Private);
    QCOMPARE(slot.returnType(), int(QMetaType::Void));
    QCOMPARE(slot.parameterCount(), 0);
}

void tst_Plugin::constructedState_data()
{
    QTest::addColumn<int>("probe");
    QTest::addColumn<QString>("expected");

    // A row carries the probe's index and not the probe, whose reader is a callable and whose type
    // is not registered for test data.
    for (int i = 0; i < probes().size(); ++i)
        QTest::newRow(probes()[i].name) << i << QString::fromUtf8(probes()[i].constructed);
}

void tst_Plugin::constructedState()
{
    QFETCH(int, probe);
    QFETCH(QString, expected);

    CameraInterface *camera = root();
    QVERIFY(camera);
    // The one place that also runs the probes for opening and starting; the snapshots leave them
    // out.
    QCOMPARE(probes()[probe].read(camera), expected);
}

void tst_Plugin::descriptorCopy_data()
{
    // Each row brings its own way of copying, so descriptorCopy() can apply the same comparison to
    // them all.
    QTest::addColumn<Copy>("copy");

    QTest::newRow("copy construction") << Copy([](CameraInterface *, const _cameraInfo &source) {
        _cameraInfo copy(source);
        return copy;
    });
    QTest::newRow("assignment") << Copy([](CameraInterface *, const _cameraInfo &source) {
        // A target whose every member differs, so a member left out shows.
        _cameraInfo target;
        target.index = 9;
        target.reservedId = 9;
        target.iid = QStringLiteral("stale");
        std::memset(target.serial, 'x', sizeof(target.serial) - 1);
        std::memset(target.reservedBytes, 0xEE, sizeof(target.reservedBytes));
        target.properties.insert(QStringLiteral("stale"), 1);
        target.reservedText = QStringLiteral("stale");
        target = source;
        return target;
    });
    // By value into the driver and back out of it, across the virtual table.
    QTest::newRow("through a camera object")
        << Copy([](CameraInterface *factory, const _cameraInfo &source) {
               CameraInterface *camera = factory->CreateNewCamera(source);
               // A default descriptor has index -1 and the source has index 3, so a camera that
               // was not made fails the comparison instead of being called through a null pointer.
               if (!camera)
                   return _cameraInfo();
               // Taken by value before the camera is deleted, so the comparison also shows that
               // the descriptor stands on its own afterwards.
               const _cameraInfo copy = camera->getCameraInfo();
               delete camera;
               // The camera's timer is deleted later, through the event loop.
               QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
               return copy;
           });
}

void tst_Plugin::descriptorCopy()
{
    QFETCH(Copy, copy);

    CameraInterface *factory = root();
    QVERIFY(factory);
    const _cameraInfo source = patternedDescriptor();
    compareDescriptors(copy(factory, source), source);
}

void tst_Plugin::withoutEffect_data()
{
    QTest::addColumn<Operation>("operation");

    // Operations that take a switch. The seven entries are expanded below with true and false,
    // which makes 14 rows.
    const struct {
        const char *name;
        std::function<void(CameraInterface *, bool)> call;
    } switches[] = {
        {"SetWB", [](CameraInterface *c, bool on) { c->SetWB(on); }},
        {"SetWDR", [](CameraInterface *c, bool on) { c->SetWDR(on); }},
        {"SetHMirror", [](CameraInterface *c, bool on) { c->SetHMirror(on); }},
        {"SetVMirror", [](CameraInterface *c, bool on) { c->SetVMirror(on); }},
        {"SetAutoExposeTime", [](CameraInterface *c, bool on) { c->SetAutoExposeTime(on); }},
        {"CameraChangeTrig(bool)", [](CameraInterface *c, bool on) { c->CameraChangeTrig(on); }},
        {"setOnceExposeTime", [](CameraInterface *c, bool on) { c->setOnceExposeTime(on); }},
    };
    for (const auto &s : switches) {
        for (bool on : {true, false}) {
            // The rows run after this function has returned and its table is gone, so the
            // operation must hold copies; capturing the loop variable by reference would leave it
            // dangling.
            const auto call = s.call;
            QTest::addRow("%s %s", s.name, on ? "true" : "false")
                << Operation([call, on](CameraInterface *c) { call(c, on); });
        }
    }

    QTest::newRow("SetOnceWB") << Operation([](CameraInterface *c) { c->SetOnceWB(); });
    QTest::newRow("SoftWareTrig") << Operation([](CameraInterface *c) { c->SoftWareTrig(); });
    for (int speed : {0, 1, -1, 100000}) {
        QTest::addRow("CameraSetSpeed %d", speed)
            << Operation([speed](CameraInterface *c) { c->CameraSetSpeed(speed); });
    }
    // The trigger modes' values belong to the host; any of them is ignored.
    for (int mode : {0, 1, 2, -1}) {
        // The cast to the enumeration selects the overload for trigger modes. A plain int would
        // convert to bool and call the overload tested above.
        QTest::addRow("CameraChangeTrig(mode) %d", mode) << Operation([mode](CameraInterface *c) {
            c->CameraChangeTrig(static_cast<CAMERA_TRIG_MODE>(mode));
        });
    }
}

void tst_Plugin::withoutEffect()
{
    QFETCH(Operation, operation);

    CameraInterface *camera = root();
    QVERIFY(camera);
    // Compares with a snapshot taken just before and not with the constructed answers, so the test
    // does not depend on what earlier tests did to the shared object.
    const QStringList before = observe(camera);
    operation(camera);
    QCOMPARE(observe(camera), before);
}

void tst_Plugin::getParamsKeepsValue_data()
{
    QTest::addColumn<QVariant>("key");
    QTest::addColumn<QVariant>("value");
    // Becomes an INTERFACE_GET_PARAMS in the test. The rows vary key, value type and selector
    // together, as the value must come back unchanged whichever is asked for.
    QTest::addColumn<int>("selector");

    QTest::newRow("invalid value") << QVariant(1) << QVariant() << 0;
    QTest::newRow("int value") << QVariant(QStringLiteral("gain")) << QVariant(42) << 1;
    QTest::newRow("string value") << QVariant() << QVariant(QStringLiteral("kept")) << 8;
    QTest::newRow("map value") << QVariant(2) << QVariant(QVariantMap{{QStringLiteral("a"), 1.5}})
                               << -1;
}

void tst_Plugin::getParamsKeepsValue()
{
    QFETCH(QVariant, key);
    QFETCH(QVariant, value);
    QFETCH(int, selector);

    CameraInterface *camera = root();
    QVERIFY(camera);
    const QStringList before = observe(camera);
    // The operation may write to its argument, so it gets a copy and the fetched value stays as
    // the reference.
    QVariant argument = value;
    camera->GetParams(key, argument, static_cast<INTERFACE_GET_PARAMS>(selector));
    // The type is compared separately because QVariant's == may convert: the number 42 equals the
    // string "42" in Qt 5, so a changed type could pass the next line.
    QCOMPARE(argument.userType(), value.userType());
    QCOMPARE(argument, value);
    QCOMPARE(observe(camera), before);
}

void tst_Plugin::restoreDefaultSettingsKeepsObject_data()
{
    QTest::addColumn<QJsonObject>("settings");
    // Handed to the operation next to the object; the rows use zero, a positive and a negative
    // value.
    QTest::addColumn<int>("number");

    QTest::newRow("empty object") << QJsonObject() << 0;
    QTest::newRow("settings object") << QJsonObject{{QStringLiteral("exposure"), 50},
                                                    {QStringLiteral("gain"), 10},
                                                    {QStringLiteral("gammma"), 100}}
                                     << 1;
    QTest::newRow("negative number")
        << QJsonObject{{QStringLiteral("note"), QStringLiteral("kept")}} << -1;
}

void tst_Plugin::restoreDefaultSettingsKeepsObject()
{
    QFETCH(QJsonObject, settings);
    QFETCH(int, number);

    CameraInterface *camera = root();
    QVERIFY(camera);
    const QStringList before = observe(camera);
    // A copy, since the operation can modify the object it is given. Both the object and the
    // camera's observable state must come out unchanged.
    QJsonObject argument = settings;
    camera->RestoreDefaultSettings(argument, number);
    QCOMPARE(argument, settings);
    QCOMPARE(observe(camera), before);
}

void tst_Plugin::setOnceExposeTime_data()
{
    QTest::addColumn<bool>("on");

    QTest::newRow("true") << true;
    QTest::newRow("false") << false;
}

void tst_Plugin::setOnceExposeTime()
{
    QFETCH(bool, on);

    CameraInterface *camera = root();
    QVERIFY(camera);
    const QJsonObject answer = camera->setOnceExposeTime(on);
    // withoutEffect() calls the same operation but discards its answer; here the answer itself is
    // checked, and an object that is not empty is printed in the failure message.
    QVERIFY2(answer.isEmpty(), QJsonDocument(answer).toJson(QJsonDocument::Compact).constData());
}

void tst_Plugin::exportedSymbols()
{
#ifdef ANALOGCAMERA_INSTRUMENTED
    QSKIP("sanitizer instrumentation exports symbols of its own");
#endif
    const QString nm = QString::fromUtf8(ANALOGCAMERA_NM);
    // An empty path means there is no tool to list the symbols with, so the test is skipped and
    // not failed.
    if (nm.isEmpty())
        QSKIP("no nm found at configure time");

    QProcess process;
    // Lists the dynamic symbol table, leaves out symbols the library merely imports and demangles
    // C++ names so they can be compared with the signatures below.
    process.start(nm, {QStringLiteral("-D"), QStringLiteral("--defined-only"), QStringLiteral("-C"),
                       QString::fromUtf8(kPluginPath)});
    // Also false when the program could not be started; the limit of 60 s keeps a hanging tool
    // from blocking the run.
    QVERIFY2(process.waitForFinished(60000), qPrintable(process.errorString()));
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             process.readAllStandardError().constData());

    // "value type name"; demangled names may contain spaces.
    QSet<QString> exported;
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        // Takes everything from the third field on, so "0000000000001139 T
        // checkFaceCameraInfo(QString, QString)" keeps the space inside its parentheses. The empty
        // piece after the last newline gives an empty name and is dropped.
        const QString name = QString::fromUtf8(line).section(QLatin1Char(' '), 2);
        if (!name.isEmpty())
            exported.insert(name);
    }

    // These two must be present. The face camera and linker names below are merely permitted: they
    // are subtracted from the unexpected symbols but not looked for among the missing ones.
    const QSet<QString> required = {QStringLiteral("qt_plugin_instance"),
                                    QStringLiteral("qt_plugin_query_metadata")};
    // Exported for the host's face-recognition module.
    const QSet<QString> faceCamera = {QStringLiteral("faceCameraInfos"),
                                      QStringLiteral("initFaceCameraInfo()"),
                                      QStringLiteral("checkFaceCameraInfo(QString, QString)")};
    // Section markers the linker defines in every shared object.
    const QSet<QString> linker = {QStringLiteral("__bss_start"), QStringLiteral("_edata"),
                                  QStringLiteral("_end")};

    QStringList missing = (required - exported).values();
    // QSet has no defined order; sorting keeps the failure message the same from run to run.
    missing.sort();
    QVERIFY2(missing.isEmpty(),
             qPrintable(QLatin1String("missing: ") + missing.join(QLatin1String(", "))));

    // Whatever remains after the permitted names are taken away is an export the lists do not
    // know, so a new intended one has to be added to a set above.
    QStringList unexpected = (exported - required - faceCamera - linker).values();
    unexpected.sort();
    QVERIFY2(unexpected.isEmpty(), qPrintable(QLatin1String("unexpected exports: ")
                                              + unexpected.join(QLatin1String(", "))));
}

// Creates a QCoreApplication without GUI support, so the test needs no display while posted
// events, such as the deferred deletes above, still work.
QTEST_GUILESS_MAIN(tst_Plugin)
#include "tst_plugin.moc"
