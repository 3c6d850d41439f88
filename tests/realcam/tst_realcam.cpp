// The plug-in as a host loads it, on the kernel's own UVC driver: run by
// the real-kernel lane inside its guest (checks.sh), where the camera of
// uvcdevice.cpp is plugged into the USB/IP host controller and the real udev
// daemon wrote the records. Skipped anywhere else.
//
// Environment (set by checks.sh): REALCAM_CAMERA_LINK, the capture node's
// by-id link; REALCAM_CAMERA_LOG and REALCAM_CAMERA_CONTROL, the camera's
// log and control FIFO; REALCAM_WORK, the work directory with the frames the
// camera sends (frames/WxH-N.jpg).
#include "camerainterface.h"
#include "framerecorder.h"
#include "pluginhost.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

const QByteArray kSerial = "RealCam_Bulk_Test_WebCam_REALCAM-0001";
// Generous: the guest is emulated and the machine loaded; a tick is 1 s.
constexpr int kSignalWaitMs = 15000;
constexpr int kFirstFrameWaitMs = 30000;

QString env(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

// The camera's request log, read from a mark on, without the time stamps.
class CameraLog
{
public:
    CameraLog() : path(env("REALCAM_CAMERA_LOG")) { mark(); }
    void mark() { offset = QFileInfo(path).size(); }
    QStringList lines(const QString &startingWith = QString()) const
    {
        QFile file(path);
        QStringList out;
        if (!file.open(QIODevice::ReadOnly))
            return out;
        file.seek(offset);
        for (const QByteArray &raw : file.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).section(QLatin1Char(' '), 1);
            if (!line.isEmpty() && line.startsWith(startingWith))
                out << line;
        }
        return out;
    }

private:
    QString path;
    qint64 offset = 0;
};

void command(const char *text)
{
    QFile fifo(env("REALCAM_CAMERA_CONTROL"));
    QVERIFY(fifo.open(QIODevice::WriteOnly));
    fifo.write(text);
    fifo.write("\n");
}

// How many mappings of node this process holds: the buffers OpenCV mapped,
// one per buffer videobuf2 granted.
int mappingsOf(const QString &node)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    int count = 0;
    for (const QByteArray &line : maps.readAll().split('\n'))
        if (line.endsWith(' ' + node.toUtf8()))
            ++count;
    return count;
}

// Sets the camera's auto-exposure mode through a file of its own (controls
// may be set from any open file of the node).
bool setExposureMode(const QString &node, int mode)
{
    const int fd = ::open(QFile::encodeName(node).constData(), O_RDWR);
    if (fd < 0)
        return false;
    v4l2_control control{V4L2_CID_EXPOSURE_AUTO, mode};
    const bool done = ::ioctl(fd, VIDIOC_S_CTRL, &control) == 0;
    ::close(fd);
    return done;
}

// OpenCV's decode of each file the camera sends at 1920x1080, converted as
// the driver's frames are.
std::vector<cv::Mat> expectedFrames(bool colour)
{
    std::vector<cv::Mat> out;
    const QDir dir(env("REALCAM_WORK") + QStringLiteral("/frames"));
    for (const QString &name : dir.entryList({QStringLiteral("1920x1080-*.jpg")}, QDir::Files)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        const cv::Mat raw(1, bytes.size(), CV_8U, const_cast<char *>(bytes.constData()));
        cv::Mat bgr = cv::imdecode(raw, cv::IMREAD_COLOR), converted;
        cv::cvtColor(bgr, converted, colour ? cv::COLOR_BGR2BGRA : cv::COLOR_BGR2GRAY);
        out.push_back(converted);
    }
    return out;
}

}  // namespace

class tst_RealCam : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void discovery();
    void openNegotiates();
    void frames_data();
    void frames();
    void parameters_data();
    void parameters();
    void initSetting();
    void lossAndReturn();

private:
    // A camera object for the discovered descriptor, opened.
    void openCamera(bool colour);
    // Waits for a frame through GetImage, into buffer.
    bool takeFrame(std::vector<uint8_t> &buffer, int ms = kFirstFrameWaitMs);

    PluginHost host;
    CameraInterface *factory = nullptr;
    _cameraInfo descriptor;
    QString node;
    CameraInterface *camera = nullptr;
    std::unique_ptr<FrameRecorder> recorder;
};

void tst_RealCam::initTestCase()
{
    const QString link = env("REALCAM_CAMERA_LINK");
    if (link.isEmpty())
        QSKIP("runs in the real-kernel lane's guest (./dev realcam)");
    node = QFileInfo(link).canonicalFilePath();
    QVERIFY2(!node.isEmpty(), qPrintable(link + QStringLiteral(" leads nowhere")));
    factory = host.factory();
    QVERIFY2(factory, qPrintable(host.errorString()));
}

void tst_RealCam::cleanup()
{
    if (camera)
        camera->CameraClose();
    recorder.reset();
    delete camera;
    camera = nullptr;
}

// The records the real udev daemon wrote: one camera, its capture node (not
// uvcvideo's metadata node, index1), the serial udev made, the face flag.
void tst_RealCam::discovery()
{
    const QVector<_cameraInfo> found = factory->FindCameras();
    QCOMPARE(found.size(), 1);
    QCOMPARE(factory->FindCamerasCount(true), 1);
    const _cameraInfo &info = found.first();
    QCOMPARE(QByteArray(info.serial), kSerial);
    QCOMPARE(info.index, 0);
    QCOMPARE(info.properties.value(QStringLiteral("device_node")).toString(), node);
    QCOMPARE(info.properties.value(QStringLiteral("is_face_recongnize")).toBool(), true);
    const QString metadataNode =
        QFileInfo(QString::fromUtf8("/dev/v4l/by-id/usb-" + kSerial + "-video-index1"))
            .canonicalFilePath();
    QVERIFY(!metadataNode.isEmpty());
    QVERIFY(metadataNode != node);
    descriptor = info;
}

void tst_RealCam::openCamera(bool colour)
{
    QVERIFY(descriptor.properties.contains(QStringLiteral("device_node")));
    camera = factory->CreateNewCamera(descriptor);
    QVERIFY(camera);
    recorder = std::make_unique<FrameRecorder>(camera);
    camera->SetColor(colour);
    QVERIFY(camera->CameraOpen());
}

bool tst_RealCam::takeFrame(std::vector<uint8_t> &buffer, int ms)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms) {
        if (camera->GetImage(buffer.data()))
            return true;
        QTest::qWait(10);
    }
    return false;
}

// What the camera was asked for at the open and the first read: Motion-JPEG
// (its one format), the largest size, the 20 fps interval; and the buffers.
void tst_RealCam::openNegotiates()
{
    CameraLog log;
    openCamera(true);
    int width = 0, height = 0;
    camera->GetImageResolution(width, height);
    QCOMPARE(width, 1920);
    QCOMPARE(height, 1080);
    const QStringList probes = log.lines(QStringLiteral("probe SET_CUR"));
    QVERIFY(!probes.isEmpty());
    QVERIFY2(
        probes.last().endsWith(QStringLiteral("format=1 frame=3 interval=500000 size=1920x1080")),
        qPrintable(probes.join(QLatin1Char('\n'))));
    // The buffers OpenCV mapped, as many as videobuf2 granted the driver.
    const int buffers = mappingsOf(node);
    qInfo("buffers mapped: %d", buffers);
    QVERIFY(buffers >= 1 && buffers <= 4);

    QVERIFY(camera->CameraStart());
    QVERIFY(recorder->waitFor(1, kFirstFrameWaitMs));
    const QStringList commits = log.lines(QStringLiteral("commit SET_CUR"));
    QCOMPARE(commits.size(), 1);
    QVERIFY2(
        commits.first().endsWith(QStringLiteral("format=1 frame=3 interval=500000 size=1920x1080")),
        qPrintable(commits.first()));
    QCOMPARE(log.lines(QStringLiteral("streamon")),
             QStringList{QStringLiteral("streamon size=1920x1080 interval=500000")});
}

void tst_RealCam::frames_data()
{
    QTest::addColumn<bool>("colour");
    QTest::newRow("colour") << true;
    QTest::newRow("grey") << false;
}

// Frames through GetImage, byte for byte one of OpenCV's decodes of the
// files the camera sent.
void tst_RealCam::frames()
{
    QFETCH(bool, colour);
    const std::vector<cv::Mat> expected = expectedFrames(colour);
    QVERIFY(expected.size() > 1);
    openCamera(colour);
    QVERIFY(camera->CameraStart());
    const size_t bytes = size_t(1920) * 1080 * (colour ? 4 : 1);
    std::vector<uint8_t> buffer(bytes);
    for (int frame = 0; frame < 3; ++frame) {
        QVERIFY(takeFrame(buffer));
        bool identical = false;
        for (const cv::Mat &e : expected)
            identical = identical
                     || (e.total() * e.elemSize() == bytes
                         && std::memcmp(e.data, buffer.data(), bytes) == 0);
        QVERIFY2(identical, qPrintable(QStringLiteral("frame %1 matches no decode").arg(frame)));
    }
    const cv::Mat signalled = recorder->last();
    QCOMPARE(signalled.cols, 1920);
    QCOMPARE(signalled.rows, 1080);
    QCOMPARE(signalled.channels(), colour ? 4 : 1);
}

void tst_RealCam::parameters_data()
{
    QTest::addColumn<bool>("manualExposure");
    QTest::newRow("manual exposure") << true;
    QTest::newRow("aperture priority") << false;
}

// Each setter reaches the camera as a SET_CUR of its control, unchanged
// (values inside the camera's ranges), in the order called. uvcvideo
// refuses the absolute exposure (EACCES) while the camera's auto-exposure
// mode is not manual, and the driver leaves that mode as the camera has it.
void tst_RealCam::parameters()
{
    QFETCH(bool, manualExposure);
    openCamera(true);
    QVERIFY(setExposureMode(node, manualExposure ? V4L2_EXPOSURE_MANUAL
                                                 : V4L2_EXPOSURE_APERTURE_PRIORITY));
    CameraLog log;
    camera->SetExposeTime(100);
    camera->SetAdjustPlus(20);
    camera->SetSharp(30);
    camera->SetContrast(40);
    camera->SetGamma(150);
    camera->SetParams(QVariant(QStringLiteral("-10")), SET_PARAMS_BRIGHTNESS);
    camera->SetParams(QVariant(5), INTERFACE_SET_PARAMS(7));  // not brightness: nothing
    QStringList expected = {
        QStringLiteral("control SET_CUR exposure_absolute 100"),
        QStringLiteral("control SET_CUR gain 20"),
        QStringLiteral("control SET_CUR sharpness 30"),
        QStringLiteral("control SET_CUR contrast 40"),
        QStringLiteral("control SET_CUR gamma 150"),
        QStringLiteral("control SET_CUR brightness -10"),
    };
    if (!manualExposure)
        expected.removeFirst();
    QCOMPARE(log.lines(QStringLiteral("control SET_CUR")), expected);
    QVERIFY(setExposureMode(node, V4L2_EXPOSURE_APERTURE_PRIORITY));
}

// The settings object in its fixed order, the integer keys alone reaching
// the camera; the misspelt gamma key and other keys send nothing.
void tst_RealCam::initSetting()
{
    openCamera(true);
    QVERIFY(setExposureMode(node, V4L2_EXPOSURE_MANUAL));
    CameraLog log;
    QJsonObject settings{{QStringLiteral("VMirror"), true},  {QStringLiteral("gammma"), 200},
                         {QStringLiteral("sharp"), 55},      {QStringLiteral("contrast"), 44},
                         {QStringLiteral("exposetime"), 30}, {QStringLiteral("gain"), 12},
                         {QStringLiteral("sysUsage"), true}, {QStringLiteral("WDR"), true},
                         {QStringLiteral("gamma"), 400},     {QStringLiteral("HMirror"), true}};
    camera->InitSetting(settings);
    const QStringList expected = {
        QStringLiteral("control SET_CUR gain 12"),
        QStringLiteral("control SET_CUR exposure_absolute 30"),
        QStringLiteral("control SET_CUR contrast 44"),
        QStringLiteral("control SET_CUR sharpness 55"),
        QStringLiteral("control SET_CUR gamma 200"),
    };
    QCOMPARE(log.lines(QStringLiteral("control SET_CUR")), expected);
    QVERIFY(setExposureMode(node, V4L2_EXPOSURE_APERTURE_PRIORITY));
}

// Unplug while grabbing: the stream ends, nothing else; the watchdog
// reports the loss at its next tick; CameraLost ends the capture thread and
// returns. Plugged back: the watchdog reports it, and a restart delivers
// frames again.
void tst_RealCam::lossAndReturn()
{
    openCamera(true);
    QSignalSpy lost(camera, &CameraInterface::sigCameraLost);
    QSignalSpy back(camera, &CameraInterface::sigCameraRestart);
    QVERIFY(camera->CameraStart());
    QVERIFY(recorder->waitFor(2, kFirstFrameWaitMs));

    QElapsedTimer clock;
    clock.start();
    command("detach");
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(node), kSignalWaitMs);
    const qint64 nodeGoneMs = clock.elapsed();
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, kSignalWaitMs);
    const qint64 lostMs = clock.elapsed();
    qInfo("node gone after %lld ms, sigCameraLost after %lld ms", nodeGoneMs, lostMs);
    // At the first tick after the node went: a tick is 1 s, a scan quick.
    QVERIFY2(lostMs - nodeGoneMs <= 2500, qPrintable(QString::number(lostMs - nodeGoneMs)));
    QCOMPARE(camera->IsCameraConnect(), false);
    QCOMPARE(back.count(), 0);

    // The capture goes on reading nothing, and no frame comes.
    const int framesAtLoss = recorder->count();
    QTest::qWait(1000);
    QVERIFY(recorder->count() <= framesAtLoss + 1);

    clock.restart();
    camera->CameraLost();
    qInfo("CameraLost returned after %lld ms", clock.elapsed());
    const int framesAfterLost = recorder->count();

    clock.restart();
    command("attach");
    QTRY_COMPARE_WITH_TIMEOUT(back.count(), 1, kSignalWaitMs);
    qInfo("sigCameraRestart %lld ms after the attach", clock.elapsed());
    QCOMPARE(lost.count(), 1);
    QCOMPARE(camera->IsCameraConnect(), true);
    QCOMPARE(recorder->count(), framesAfterLost);

    QVERIFY(camera->CameraRestart());
    std::vector<uint8_t> buffer(size_t(1920) * 1080 * 4);
    QVERIFY(takeFrame(buffer));
    QVERIFY(recorder->count() > framesAfterLost);
}

QTEST_GUILESS_MAIN(tst_RealCam)
#include "tst_realcam.moc"
