// SPDX-License-Identifier: Apache-2.0
// Image parameters through the plug-in on the virtual camera: what reaches
// the device (read from its request log), when, and with frames flowing.
#include "cameratest.h"
#include "virtualcamcontrol.h"
#include "virtualcampattern.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <climits>
#include <vector>

namespace {
// The size of one frame from the virtual camera. At one byte per pixel a frame takes 1920 * 1080 =
// 2073600 bytes, which is what requestsWhileGrabbing() allocates before it calls GetImage().
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Stands for a call in the data tables, so that one test body can serve a row per setter; apply()
// turns it back into the call. Saturation has no entry here, while Range has one for it but none
// for brightness.
enum class Setter { Exposure, Gain, Sharpness, Contrast, Gamma, Brightness };
enum class Range { Exposure, Gain, Sharpness, Contrast, Gamma, Saturation };
// The states without an open device that nothingWithoutDevice() sends requests in. OnFactory
// differs from the others in the object too: the requests go to the factory, not to the camera
// under test.
enum class When { OnFactory, BeforeOpen, AfterClose, AfterLost };

// The camera's auto-exposure modes: the exposure time reaches it only in
// manual mode; it comes up in aperture priority.
constexpr int kManual = V4L2_EXPOSURE_MANUAL;
constexpr int kAperturePriority = V4L2_EXPOSURE_APERTURE_PRIORITY;

// Passes the value on unchanged, so a row can state the expected request from the same number. An
// enumerator without a case here would send nothing, and its row would then see "(none)".
void apply(CameraInterface *camera, Setter setter, int value)
{
    switch (setter) {
    case Setter::Exposure:
        camera->SetExposeTime(value);
        break;
    case Setter::Gain:
        camera->SetAdjustPlus(value);
        break;
    case Setter::Sharpness:
        camera->SetSharp(value);
        break;
    case Setter::Contrast:
        camera->SetContrast(value);
        break;
    case Setter::Gamma:
        camera->SetGamma(value);
        break;
    case Setter::Brightness:
        // Brightness goes through the general SetParams() with a selector; setParamsSelector()
        // covers the other selectors and value types.
        camera->SetParams(value, SET_PARAMS_BRIGHTNESS);
        break;
    }
}

// min and max are written by the getter alone. If no getter runs, or it writes nothing, the
// caller's values stay, which ranges() relies on to notice it.
void readRange(CameraInterface *camera, Range range, int &min, int &max)
{
    switch (range) {
    case Range::Exposure:
        camera->GetExposeTimeRange(min, max);
        break;
    case Range::Gain:
        camera->GetAdjustPlusRange(min, max);
        break;
    case Range::Sharpness:
        camera->GetSharpRange(min, max);
        break;
    case Range::Contrast:
        camera->GetContrastRange(min, max);
        break;
    case Range::Gamma:
        camera->GetGammaRange(min, max);
        break;
    case Range::Saturation:
        camera->GetSaturationRange(min, max);
        break;
    }
}

// Every kind of request the host can send, each with a value of its own.
void sendEverything(CameraInterface *camera)
{
    // Where a control is asked for twice, here and in InitSetting() below, the values differ, so a
    // stray log entry names its source: gain=41 comes from SetAdjustPlus(), gain=46 from the
    // settings object.
    camera->SetExposeTime(40);
    camera->SetAdjustPlus(41);
    camera->SetSharp(2);
    camera->SetContrast(43);
    camera->SetGamma(144);
    camera->SetParams(45, SET_PARAMS_BRIGHTNESS);
    camera->InitSetting(
        QJsonDocument::fromJson(
            R"({"gain": 46, "exposetime": 47, "contrast": 48, "sharp": 1, "gammma": 150})")
            .object());
}

// The control requests that reached the device, as "name=value asked for"
// (the device logs what it clamped to separately; the request is what the
// driver and OpenCV sent). A refused request keeps its error.
QStringList controlRequests()
{
    // The list keeps the order of the log lines, and the tests compare that order as well as the
    // values.
    QStringList requests;
    for (const QString &line :
         virtualcam::logLines(CameraTest::kNode, {QStringLiteral("s_ctrl")})) {
        // Declared inside the loop, so that a field absent from one line cannot inherit the text
        // of the line before.
        QString name, value, requested, error;
        // mid(1) drops the leading word of the line, which is no key=value field. Fields are split
        // at spaces, then at their first equals sign; later equals signs stay in the text.
        for (const QString &field : line.split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(1)) {
            const QString key = field.section(QLatin1Char('='), 0, 0);
            const QString text = field.section(QLatin1Char('='), 1);
            // The name wins over the id in whichever order they come: an id is taken only while
            // there is no name, and a later name overwrites it.
            if (key == QLatin1String("name") || (key == QLatin1String("id") && name.isEmpty()))
                name = text;
            else if (key == QLatin1String("value"))
                value = text;
            else if (key == QLatin1String("requested"))
                requested = text;
            else if (key == QLatin1String("error"))
                error = text;
        }
        // A request the device clamped is reported as it was asked for. With name=gain, value=100
        // and requested=150 the result is "gain=150"; without a requested field it is "gain=100".
        QString request = name + QLatin1Char('=') + (requested.isEmpty() ? value : requested);
        if (!error.isEmpty())
            request += QLatin1String(" error=") + error;
        requests.append(request);
    }
    return requests;
}

// An empty list becomes a visible word, so that a table can expect silence explicitly and a failed
// comparison does not print an empty string.
QString joined(const QStringList &lines)
{
    return lines.isEmpty() ? QStringLiteral("(none)") : lines.join(QLatin1String(", "));
}
}  // namespace

// QTest::addColumn() and QFETCH carry these enums through the meta-type system. The macro has to
// stand outside any namespace and before the first use of the type in a column.
Q_DECLARE_METATYPE(Setter)
Q_DECLARE_METATYPE(Range)
Q_DECLARE_METATYPE(When)

class tst_Parameters : public CameraTest
{
    Q_OBJECT

public:
    tst_Parameters() : CameraTest("PARAMETERS-1") {}

private Q_SLOTS:
    // QtTest runs a slot ending in _data first, to fill the table, and then the slot of the same
    // name once per row.
    void setterReachesDevice_data();
    void setterReachesDevice();
    void setParamsSelector_data();
    void setParamsSelector();
    void initSetting_data();
    void initSetting();
    void initSettingUnderAutomaticExposure();
    void nothingWithoutDevice_data();
    void nothingWithoutDevice();
    void requestsWhileGrabbing();
    void ranges_data();
    void ranges();

private:
    // Opens, sets the camera's auto-exposure mode and clears the log, so
    // that only what follows is seen.
    bool openQuietly(int exposureMode);
};

bool tst_Parameters::openQuietly(int exposureMode)
{
    // The mode is set only after the open has succeeded.
    if (!camera->CameraOpen() || !virtualcam::setExposureMode(kNode, exposureMode))
        return false;
    // Has to come last, or the log would still hold what the open caused. The exposure mode must
    // outlast it: the manual rows expect an exposure time without an error.
    virtualcam::reset();
    return true;
}

void tst_Parameters::setterReachesDevice_data()
{
    QTest::addColumn<Setter>("setter");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("exposureMode");
    QTest::addColumn<QString>("request");  // as controlRequests() gives it

    // Device ranges: exposure_absolute 1..5000, gain 0..100, sharpness 0..6,
    // contrast 0..64, gamma 72..500, brightness -64..64.
    QTest::newRow("exposure") << Setter::Exposure << 50 << kManual << "exposure_absolute=50";
    // Values outside the device range are expected just as given, since controlRequests() reports
    // what was asked for and not what the device made of it.
    QTest::newRow("exposure negative")
        << Setter::Exposure << -5 << kManual << "exposure_absolute=-5";
    QTest::newRow("exposure past the device")
        << Setter::Exposure << 9999 << kManual << "exposure_absolute=9999";
    // 2^24 + 1 survives a double, not a float.
    QTest::newRow("exposure 2^24+1")
        << Setter::Exposure << 16777217 << kManual << "exposure_absolute=16777217";
    // Under automatic exposure the camera refuses the exposure time (uvcvideo
    // sends no SET_CUR) and nothing else is tried in its place.
    QTest::newRow("exposure, automatic exposure")
        << Setter::Exposure << 50 << kAperturePriority << "exposure_absolute=50 error=EACCES";
    // The counterpart of the row above: automatic exposure blocks the exposure time, not the gain.
    QTest::newRow("gain, automatic exposure")
        << Setter::Gain << 12 << kAperturePriority << "gain=12";
    QTest::newRow("gain") << Setter::Gain << 12 << kManual << "gain=12";
    // The range getter reports 0 to 64 for gain (see ranges_data()), yet 100 goes through: the
    // setter does not limit a value to the reported range.
    QTest::newRow("gain past the reported 64") << Setter::Gain << 100 << kManual << "gain=100";
    QTest::newRow("gain past the device") << Setter::Gain << 150 << kManual << "gain=150";
    // Both ends of int have to arrive exactly. A float would round 2147483647 up to 2147483648.
    QTest::newRow("gain INT_MAX") << Setter::Gain << INT_MAX << kManual << "gain=2147483647";
    QTest::newRow("gain INT_MIN") << Setter::Gain << INT_MIN << kManual << "gain=-2147483648";
    QTest::newRow("sharpness") << Setter::Sharpness << 4 << kManual << "sharpness=4";
    QTest::newRow("sharpness past the device")
        << Setter::Sharpness << 50 << kManual << "sharpness=50";
    QTest::newRow("contrast") << Setter::Contrast << 50 << kManual << "contrast=50";
    QTest::newRow("contrast past the device")
        << Setter::Contrast << 200 << kManual << "contrast=200";
    QTest::newRow("gamma") << Setter::Gamma << 100 << kManual << "gamma=100";
    // Zero lies inside the reported gamma range of 0 to 250 but below the device's 72, and is sent
    // all the same.
    QTest::newRow("gamma below the device") << Setter::Gamma << 0 << kManual << "gamma=0";
    QTest::newRow("brightness negative") << Setter::Brightness << -5 << kManual << "brightness=-5";
    QTest::newRow("brightness past the device")
        << Setter::Brightness << 999 << kManual << "brightness=999";
}

void tst_Parameters::setterReachesDevice()
{
    QFETCH(Setter, setter);
    QFETCH(int, value);
    QFETCH(int, exposureMode);
    QFETCH(QString, request);

    // Opened anew for each row, with the mode that the row asks for.
    QVERIFY(openQuietly(exposureMode));
    // The log is read straight after this call without a wait, so the request must have reached
    // the device by the time the setter returns.
    apply(camera, setter, value);
    // Exactly one request: nothing scaled, nothing else touched (exposure
    // leaves the auto-exposure mode alone).
    QCOMPARE(joined(controlRequests()), request);
}

void tst_Parameters::setParamsSelector_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("selector");
    QTest::addColumn<QString>("requests");

    // Selector 8 is brightness. The value is taken as QVariant::toInt() would give it: "55"
    // becomes 55, while "bright" and an invalid variant become 0, and that 0 is still sent.
    QTest::newRow("text 55") << QVariant(QStringLiteral("55")) << 8 << "brightness=55";
    QTest::newRow("text that is no number")
        << QVariant(QStringLiteral("bright")) << 8 << "brightness=0";
    QTest::newRow("invalid variant") << QVariant() << 8 << "brightness=0";
    // The neighbours of 8 on both sides send nothing, so an unhandled selector does not fall
    // through to brightness.
    QTest::newRow("selector 7") << QVariant(55) << 7 << "(none)";
    QTest::newRow("selector 9") << QVariant(55) << 9 << "(none)";
}

void tst_Parameters::setParamsSelector()
{
    QFETCH(QVariant, value);
    QFETCH(int, selector);
    QFETCH(QString, requests);

    QVERIFY(openQuietly(kAperturePriority));
    // The column holds a plain int and is cast here, so a row can try any number as a selector.
    camera->SetParams(value, INTERFACE_SET_PARAMS(selector));
    QCOMPARE(joined(controlRequests()), requests);
}

void tst_Parameters::initSetting_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("requests");  // in manual exposure mode

    // The requests come in a fixed order, gain first and gamma last, which is neither the order in
    // the text nor the sorted key order of QJsonObject. The mirror, WDR and sysUsage flags cause
    // no control request.
    QTest::newRow("all nine keys")
        << QByteArray(R"({"VMirror": true, "HMirror": true, "WDR": true, "gammma": 150, "sharp": 4,
                          "contrast": 30, "exposetime": 20, "gain": 10, "sysUsage": true})")
        << "gain=10, exposure_absolute=20, contrast=30, sharpness=4, gamma=150";
    QTest::newRow("empty") << QByteArray("{}") << "(none)";
    QTest::newRow("gain 12") << QByteArray(R"({"gain": 12})") << "gain=12";
    // JSON numbers have no separate integer type, so 12.0 and 12 are the same value.
    QTest::newRow("gain 12.0") << QByteArray(R"({"gain": 12.0})") << "gain=12";
    QTest::newRow("gain -12") << QByteArray(R"({"gain": -12})") << "gain=-12";
    // A key that is present but holds no whole number in int range, as QJsonValue::toInt() judges
    // it, counts as 0 and is sent. The rows below do the same with text, a bool, null, an array
    // and 3e9, which is above 2147483647.
    QTest::newRow("gain 12.5") << QByteArray(R"({"gain": 12.5})") << "gain=0";
    QTest::newRow("gain text") << QByteArray(R"({"gain": "12"})") << "gain=0";
    QTest::newRow("gain true") << QByteArray(R"({"gain": true})") << "gain=0";
    QTest::newRow("gain null") << QByteArray(R"({"gain": null})") << "gain=0";
    QTest::newRow("gain array") << QByteArray(R"({"gain": [12]})") << "gain=0";
    QTest::newRow("gain past 32 bits") << QByteArray(R"({"gain": 3e9})") << "gain=0";
    // Unlike a null gain, a missing key sends no gain request at all.
    QTest::newRow("gain absent") << QByteArray(R"({"exposetime": 20})") << "exposure_absolute=20";
    // Only the spelling with three m reaches the gamma control. Keys are matched exactly, letter
    // case included, as the capital Gain below shows.
    QTest::newRow("gamma, two m") << QByteArray(R"({"gamma": 100})") << "(none)";
    QTest::newRow("gammma, three m") << QByteArray(R"({"gammma": 100})") << "gamma=100";
    QTest::newRow("Gain, capital") << QByteArray(R"({"Gain": 12})") << "(none)";
    QTest::newRow("WDR 1") << QByteArray(R"({"WDR": 1})") << "(none)";
    QTest::newRow("flags only") << QByteArray(
        R"({"sysUsage": true, "WDR": true, "HMirror": true, "VMirror": true})")
                                << "(none)";
    // "exposure" and "sharpness" are not keys either; the settings use "exposetime" and "sharp".
    QTest::newRow("no key for brightness or saturation")
        << QByteArray(R"({"brightness": 10, "saturation": 10, "exposure": 10, "sharpness": 1})")
        << "(none)";
}

void tst_Parameters::initSetting()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, requests);

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(settings, &error);
    // Text that does not parse yields an empty object, which would pass the rows expecting
    // "(none)". Checking it here makes a typing error in a row fail with the parser's message.
    QVERIFY2(document.isObject(), qPrintable(error.errorString()));
    QVERIFY(openQuietly(kManual));
    camera->InitSetting(document.object());
    QCOMPARE(joined(controlRequests()), requests);
}

// A refused exposure time stops none of the settings after it.
void tst_Parameters::initSettingUnderAutomaticExposure()
{
    QVERIFY(openQuietly(kAperturePriority));
    camera->InitSetting(
        QJsonDocument::fromJson(R"({"gain": 10, "exposetime": 20, "contrast": 30, "sharp": 4,
                                    "gammma": 150})")
            .object());
    // The same order as in manual mode; only the exposure entry gains an error.
    QCOMPARE(joined(controlRequests()),
             QStringLiteral("gain=10, exposure_absolute=20 error=EACCES, contrast=30, "
                            "sharpness=4, gamma=150"));
}

void tst_Parameters::nothingWithoutDevice_data()
{
    QTest::addColumn<When>("when");
    QTest::newRow("on the factory") << When::OnFactory;
    QTest::newRow("before the first open") << When::BeforeOpen;
    QTest::newRow("after a close, then open") << When::AfterClose;
    QTest::newRow("after loss, then restart") << When::AfterLost;
}

void tst_Parameters::nothingWithoutDevice()
{
    QFETCH(When, when);

    if (when == When::AfterClose || when == When::AfterLost) {
        QVERIFY(camera->CameraOpen());
        // Shows that requests from this camera do arrive and are logged while it is open, so the
        // "(none)" further down cannot come from a log that records nothing.
        camera->SetContrast(50);
        QCOMPARE(joined(controlRequests()), QStringLiteral("contrast=50"));
        if (when == When::AfterClose) {
            camera->CameraClose();
        } else {
            // The loss is played on a started camera, whereas the close above happens without
            // grabbing.
            camera->CameraStart();
            camera->CameraLost();
        }
        QVERIFY(!virtualcam::deviceOpen(kNode));
    }
    // Drops the contrast=50 from the first part, which would otherwise count as a request sent
    // without a device.
    virtualcam::reset();
    sendEverything(when == When::OnFactory ? factory : camera);
    QCOMPARE(joined(controlRequests()), QStringLiteral("(none)"));

    // The next open sets format, rate and size only; nothing sent earlier
    // is replayed.
    if (when == When::AfterLost)
        QVERIFY(camera->CameraRestart());
    else
        QVERIFY(camera->CameraOpen());
    QVERIFY(virtualcam::deviceOpen(kNode));
    // The format request proves that the log covers this open, which gives the empty control list
    // on the next line its meaning.
    QVERIFY(!virtualcam::logLines(kNode, {QStringLiteral("s_fmt")}).isEmpty());
    QCOMPARE(joined(controlRequests()), QStringLiteral("(none)"));

    // And now a request does reach the device.
    camera->SetContrast(51);
    // The log has not been cleared since before sendEverything(), so this single entry also shows
    // that none of those earlier values turned up late.
    QCOMPARE(joined(controlRequests()), QStringLiteral("contrast=51"));
}

void tst_Parameters::requestsWhileGrabbing()
{
    // Grey frames have one byte per pixel, which is what the image buffer below has room for.
    camera->SetColor(false);
    QVERIFY(camera->CameraOpen());
    camera->CameraStart();
    QVERIFY(recorder->waitFor(1));
    // The exposure time among the requests reaches the camera.
    QVERIFY(virtualcam::setExposureMode(kNode, kManual));

    std::vector<unsigned char> image(size_t(kWidth) * kHeight);
    // Polls until GetImage() delivers a frame or kFrameWaitMs has passed, and returns the number
    // decoded from the picture. A timeout is not reported here; the callers judge by the number.
    // qWait() keeps the host thread's event loop running meanwhile.
    const auto takeSequence = [&]() {
        // Ready again once the next frame has been published.
        QElapsedTimer waited;
        waited.start();
        while (!camera->GetImage(image.data()) && waited.elapsed() < kFrameWaitMs)
            QTest::qWait(5);
        return vcampattern::decodeSequence(image.data(), kWidth, kHeight, 1);
    };

    // Cleared only once frames flow, since the stream checks at the end expect no entry from the
    // start itself.
    virtualcam::reset();
    QStringList expected;
    int previous = takeSequence();
    QVERIFY(previous >= 0);
    // Runs in parallel with names below: entry i of one belongs to entry i of the other, so both
    // have to change together.
    const Setter setters[] = {Setter::Gain,      Setter::Exposure, Setter::Contrast,
                              Setter::Sharpness, Setter::Gamma,    Setter::Brightness};
    const char *names[] = {"gain",  "exposure_absolute", "contrast", "sharpness",
                           "gamma", "brightness"};
    for (int round = 0; round < 5; ++round) {
        // A burst per frame, so that some requests land while the capture
        // thread waits inside a read.
        for (int i = 0; i < 6; ++i) {
            // Gives 30 different values: round 0 uses 10 to 15, round 4 uses 34 to 39. A lost,
            // repeated or swapped request therefore shows. Some lie outside the device ranges,
            // such as sharpness 13, but the log keeps what was asked for.
            const int value = 10 + round * 6 + i;
            apply(camera, setters[i], value);
            expected.append(QStringLiteral("%1=%2").arg(QLatin1String(names[i])).arg(value));
        }
        const int sequence = takeSequence();
        // The number must grow after every burst, but not by exactly one, as frames may pass
        // between two reads.
        QVERIFY2(sequence > previous,
                 qPrintable(QStringLiteral("%1 after %2").arg(sequence).arg(previous)));
        previous = sequence;
    }
    // Compares all 30 entries in order, so requests may not overtake each other either.
    QCOMPARE(controlRequests(), expected);
    // The stream was never restarted for a request.
    QCOMPARE(virtualcam::logLines(kNode, {QStringLiteral("streamon"), QStringLiteral("streamoff"),
                                          QStringLiteral("s_fmt"), QStringLiteral("s_parm"),
                                          QStringLiteral("reqbufs")}),
             QStringList());
}

// These are the ranges reported to the host, not those of the device: gain ends at 64 instead of
// 100, sharpness at 100 instead of 6, exposure at 100 instead of 5000.
void tst_Parameters::ranges_data()
{
    QTest::addColumn<Range>("range");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::newRow("exposure") << Range::Exposure << 1 << 100;
    QTest::newRow("gain") << Range::Gain << 0 << 64;
    QTest::newRow("sharpness") << Range::Sharpness << 0 << 100;
    QTest::newRow("contrast") << Range::Contrast << 0 << 200;
    QTest::newRow("gamma") << Range::Gamma << 0 << 250;
    QTest::newRow("saturation") << Range::Saturation << 0 << 250;
}

void tst_Parameters::ranges()
{
    QFETCH(Range, range);
    QFETCH(int, min);
    QFETCH(int, max);

    // QVERIFY2 returns from this lambda only. A failed check marks the test as failed, but the
    // checks after it still run.
    const auto check = [&](CameraInterface *object, const char *where) {
        // A start value that no row expects, so a getter that leaves an argument unwritten is
        // caught.
        int low = -12345, high = -12345;
        readRange(object, range, low, high);
        QVERIFY2(low == min && high == max,
                 qPrintable(
                     QStringLiteral("%1: (%2, %3)").arg(QLatin1String(where)).arg(low).arg(high)));
    };
    // The answer must be the same on the factory and on a closed, open and reclosed camera, so it
    // cannot depend on a device.
    check(factory, "factory");
    check(camera, "camera, closed");
    QVERIFY(camera->CameraOpen());
    check(camera, "camera, open");
    camera->CameraClose();
    check(camera, "camera, closed again");
}

// The class with Q_OBJECT is defined in this source file, not in a header, so its moc output has
// to be included after it.
QTEST_MAIN(tst_Parameters)
#include "tst_parameters.moc"
