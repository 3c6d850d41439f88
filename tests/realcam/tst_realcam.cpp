// SPDX-License-Identifier: Apache-2.0
// The plug-in as a host loads it, on the kernel's own UVC driver: run by
// the real-kernel lane inside its guest (checks.sh), where the camera of
// uvcdevice.cpp is plugged into the USB/IP host controller and the real udev
// daemon wrote the records. Skipped anywhere else. What the plug-in must
// find, commit and deliver follows from the camera's descriptors and from
// the records udev wrote for it.
//
// Environment (set by checks.sh): REALCAM_CAMERA_LINK, a link to the
// capture node of the function a host captures from; REALCAM_CAMERA_SET,
// the camera's descriptor file (unset for the project's own webcam);
// REALCAM_CAMERA_LOG and REALCAM_CAMERA_CONTROL, the camera's log and
// control FIFO; REALCAM_WORK, the work directory with the frames the camera
// sends (frames/WxH-N.jpg).
#include "cameratest.h"
#include "uvccontrols.h"
#include "uvcdescriptors.h"
#include "yuyvfromjpeg.h"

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

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <memory>
#include <vector>

namespace {

using namespace uvccam;

// The environment variable under which the plug-in lists any record whose
// device declares a video-class interface, whatever its model text.
constexpr char kListVideoClass[] = "ANALOGCAMERA_LIST_VIDEO_CLASS";
// The rate the driver asks for, as a UVC frame interval (100 ns units).
constexpr uint32_t kWantedInterval = 500000;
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

// uvcvideo's choice of a frame interval (uvc_try_frame_interval): the
// intervals in their order while they come nearer, ties going to the later.
uint32_t uvcNearestInterval(const Frame &frame, uint32_t wanted)
{
    if (frame.continuous)
        return frame.nearestInterval(wanted);
    uint32_t best = UINT32_MAX;
    size_t i = 0;
    for (; i < frame.intervals.size(); ++i) {
        const uint32_t v = frame.intervals[i];
        const uint32_t distance = wanted > v ? wanted - v : v - wanted;
        if (distance > best)
            break;
        best = distance;
    }
    return i ? frame.intervals[i - 1] : frame.defaultInterval;
}

// What the camera at hand must give the plug-in: the function a host
// captures from, the format, frame and interval the open must commit, and
// the controls it answers.
struct Expected {
    DescriptorSet set;
    QString error;
    const StreamingInterface *vs = nullptr;
    const Format *format = nullptr;
    const Frame *frame = nullptr;
    uint32_t interval = 0;
    QStringList controls;

    Expected()
    {
        const QString path = env("REALCAM_CAMERA_SET");
        set = DescriptorSet::ownCamera(
            {0x1209, 0x0001, "RealCam", "Bulk Test WebCam", "REALCAM-0001"}, false);
        std::string why;
        if (!path.isEmpty() && !set.load(path.toStdString(), &why)) {
            error = QString::fromStdString(why);
            return;
        }
        const uint8_t function = set.captureFunction();
        const std::vector<const StreamingInterface *> streaming = set.streamingOf(function);
        if (streaming.empty()) {
            error = QStringLiteral("the capture function has no streaming interface");
            return;
        }
        vs = streaming.front();
        // Motion-JPEG where the camera has it; else uvcvideo keeps its
        // default format, the first.
        for (const Format &f : vs->formats)
            if (!format && f.encoding == Encoding::MotionJpeg)
                format = &f;
        if (!format && !vs->formats.empty())
            format = &vs->formats.front();
        // uvcvideo's nearest frame to the driver's oversized request: the
        // largest, the first of equals.
        if (format)
            for (const Frame &f : format->frames)
                if (!frame || uint32_t(f.width) * f.height > uint32_t(frame->width) * frame->height)
                    frame = &f;
        if (!frame) {
            error = QStringLiteral("the capture format has no frames");
            return;
        }
        interval = uvcNearestInterval(*frame, kWantedInterval);
        for (const std::string &name : Controls::controlNames(set, function))
            controls << QString::fromStdString(name);
    }

    bool motionJpeg() const { return format && format->encoding == Encoding::MotionJpeg; }
    QString committed() const
    {
        return QStringLiteral("format=%1 frame=%2 interval=%3 size=%4x%5")
            .arg(format->index)
            .arg(frame->index)
            .arg(interval)
            .arg(frame->width)
            .arg(frame->height);
    }
};

// The frame each file the camera sends at the committed size becomes on the
// way to the host: OpenCV's decode of the JPEG file, or of the YUYV frame
// made from it, converted as the driver's frames are.
std::vector<cv::Mat> expectedFrames(const Expected &expected, bool colour)
{
    std::vector<cv::Mat> out;
    const QDir dir(env("REALCAM_WORK") + QStringLiteral("/frames"));
    const QString pattern =
        QStringLiteral("%1x%2-*.jpg").arg(expected.frame->width).arg(expected.frame->height);
    for (const QString &name : dir.entryList({pattern}, QDir::Files)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        cv::Mat bgr, converted;
        if (expected.motionJpeg()) {
            const cv::Mat raw(1, bytes.size(), CV_8U, const_cast<char *>(bytes.constData()));
            bgr = cv::imdecode(raw, cv::IMREAD_COLOR);
        } else {
            std::vector<uint8_t> yuyv =
                yuyvFromJpeg(std::vector<uint8_t>(bytes.begin(), bytes.end()));
            cv::cvtColor(
                cv::Mat(expected.frame->height, expected.frame->width, CV_8UC2, yuyv.data()), bgr,
                cv::COLOR_YUV2BGR_YUYV);
        }
        cv::cvtColor(bgr, converted, colour ? cv::COLOR_BGR2BGRA : cv::COLOR_BGR2GRAY);
        out.push_back(converted);
    }
    return out;
}

// A property of the udev record of a device node (/run/udev/data/cMAJOR:MINOR).
QString nodeProperty(const QString &node, const QByteArray &key)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(node).constData(), &st) != 0)
        return QString();
    QFile record(
        QStringLiteral("/run/udev/data/c%1:%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev)));
    if (!record.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray &line : record.readAll().split('\n'))
        if (line.startsWith("E:" + key + "="))
            return QString::fromUtf8(line.mid(key.size() + 3));
    return QString();
}

}  // namespace

class tst_RealCam : public CameraTest
{
    Q_OBJECT

public:
    tst_RealCam() : CameraTest(QByteArray(), Places::RealKernel) {}

private Q_SLOTS:
    void initTestCase();
    void discovery_data();
    void discovery();
    void openNegotiates();
    void frames_data();
    void frames();
    void parameters_data();
    void parameters();
    void initSetting();
    void lossAndReturn();

private:
    // A camera object for the discovered descriptor, opened; false (the
    // test failed) when there is none.
    bool openCamera(bool colour);
    // Waits for a frame through GetImage, into buffer.
    bool takeFrame(std::vector<uint8_t> &buffer, int ms = kFirstFrameWaitMs);
    // Those of the lines "control SET_CUR NAME VALUE" whose control the
    // camera has.
    QStringList sentToThisCamera(const QStringList &lines) const;

    Expected expected;
    _cameraInfo descriptor;
    QString node;
};

void tst_RealCam::initTestCase()
{
    CameraTest::initTestCase();
    if (!factory)
        return;
    const QString link = env("REALCAM_CAMERA_LINK");
    node = QFileInfo(link).canonicalFilePath();
    QVERIFY2(!node.isEmpty(), qPrintable(link + QStringLiteral(" leads nowhere")));
    QVERIFY2(expected.error.isEmpty(), qPrintable(expected.error));
    qInfo("expected: interface %d %s, %s; controls: %s", expected.vs->number,
          expected.format->name.c_str(), qPrintable(expected.committed()),
          qPrintable(expected.controls.join(QLatin1Char(' '))));
}

void tst_RealCam::discovery_data()
{
    QTest::addColumn<bool>("listVideoClass");
    QTest::newRow("model rule") << false;
    QTest::newRow("video-class opt-in") << true;
}

// The records the real udev daemon wrote: one camera, its capture node (not
// uvcvideo's metadata node, index1), the serial udev made, the face flag.
// By the model rule only a model text naming a camera is listed; with the
// opt-in any device with a video-class interface is. The opt-in stays on for
// the tests after, so that every camera is reached.
void tst_RealCam::discovery()
{
    QFETCH(bool, listVideoClass);
    if (listVideoClass)
        qputenv(kListVideoClass, "1");
    else
        qunsetenv(kListVideoClass);
    const QString model = nodeProperty(node, "ID_MODEL");
    const bool named = model.contains(QLatin1String("camera"), Qt::CaseInsensitive)
                    || model.contains(QLatin1String("webcam"), Qt::CaseInsensitive);
    const QVector<_cameraInfo> found = factory->FindCameras();
    qInfo("ID_MODEL %s: named a camera %s, listed %d", qPrintable(model), named ? "yes" : "no",
          int(found.size()));
    if (!listVideoClass && !named) {
        QCOMPARE(found.size(), 0);
        return;
    }
    QCOMPARE(found.size(), 1);
    QCOMPARE(factory->FindCamerasCount(true), 1);
    const _cameraInfo &info = found.first();
    QCOMPARE(QString::fromUtf8(info.serial), nodeProperty(node, "ID_SERIAL"));
    QCOMPARE(info.index, 0);
    QCOMPARE(info.properties.value(QLatin1String(kDeviceNodeProperty)).toString(), node);
    const bool face = info.properties.value(QLatin1String(kFaceCameraProperty)).toBool();
    qInfo("serial %s, device_node %s, is_face_recongnize %d", info.serial, qPrintable(node),
          int(face));
    if (env("REALCAM_CAMERA_SET").isEmpty())
        QCOMPARE(face, true);
    QString metadataLink = env("REALCAM_CAMERA_LINK");
    metadataLink.replace(QLatin1String("-video-index0"), QLatin1String("-video-index1"));
    const QString metadataNode = QFileInfo(metadataLink).canonicalFilePath();
    QVERIFY(!metadataNode.isEmpty());
    QVERIFY(metadataNode != node);
    descriptor = info;
}

bool tst_RealCam::openCamera(bool colour)
{
    [&] {
        QVERIFY2(descriptor.properties.contains(QLatin1String(kDeviceNodeProperty)),
                 "the plug-in listed no camera");
        QVERIFY(createCamera(descriptor));
        camera->SetColor(colour);
        QVERIFY(camera->CameraOpen());
    }();
    return !QTest::currentTestFailed();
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
// where it has it, the largest size, the interval nearest 20 fps; never
// H.264 or H.265; and the buffers.
void tst_RealCam::openNegotiates()
{
    CameraLog log;
    QVERIFY(openCamera(true));
    int width = 0, height = 0;
    camera->GetImageResolution(width, height);
    QCOMPARE(width, int(expected.frame->width));
    QCOMPARE(height, int(expected.frame->height));
    const QStringList probes = log.lines(QStringLiteral("probe SET_CUR"));
    QVERIFY(!probes.isEmpty());
    QVERIFY2(probes.last().endsWith(expected.committed()),
             qPrintable(probes.join(QLatin1Char('\n'))));
    // The buffers OpenCV mapped, as many as videobuf2 granted the driver.
    const int buffers = mappingsOf(node);
    qInfo("buffers mapped: %d", buffers);
    QVERIFY(buffers >= 1 && buffers <= 4);

    QVERIFY(camera->CameraStart());
    QVERIFY(recorder->waitFor(1, kFirstFrameWaitMs));
    const QStringList commits = log.lines(QStringLiteral("commit SET_CUR"));
    QCOMPARE(commits.size(), 1);
    QVERIFY2(commits.first().endsWith(expected.committed()), qPrintable(commits.first()));
    qInfo("committed: %s", qPrintable(commits.first()));
    QCOMPARE(log.lines(QStringLiteral("streamon")),
             QStringList{QStringLiteral("streamon interface=%1 format=%2 size=%3x%4 interval=%5")
                             .arg(expected.vs->number)
                             .arg(QString::fromStdString(expected.format->name))
                             .arg(expected.frame->width)
                             .arg(expected.frame->height)
                             .arg(expected.interval)});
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
    const std::vector<cv::Mat> decodes = expectedFrames(expected, colour);
    QVERIFY(decodes.size() > 1);
    QVERIFY(openCamera(colour));
    QVERIFY(camera->CameraStart());
    const int width = expected.frame->width, height = expected.frame->height;
    const size_t bytes = size_t(width) * height * (colour ? 4 : 1);
    std::vector<uint8_t> buffer(bytes);
    for (int frame = 0; frame < 3; ++frame) {
        QVERIFY(takeFrame(buffer));
        bool identical = false;
        for (const cv::Mat &e : decodes)
            identical = identical
                     || (e.total() * e.elemSize() == bytes
                         && std::memcmp(e.data, buffer.data(), bytes) == 0);
        QVERIFY2(identical, qPrintable(QStringLiteral("frame %1 matches no decode").arg(frame)));
    }
    const cv::Mat signalled = recorder->last();
    QCOMPARE(signalled.cols, width);
    QCOMPARE(signalled.rows, height);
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
// A control the camera lacks sends nothing, and the frames go on.
void tst_RealCam::parameters()
{
    QFETCH(bool, manualExposure);
    QVERIFY(openCamera(true));
    const bool exposureModes = expected.controls.contains(QStringLiteral("auto_exposure_mode"));
    if (exposureModes)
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
    QStringList sent = {
        QStringLiteral("control SET_CUR exposure_absolute 100"),
        QStringLiteral("control SET_CUR gain 20"),
        QStringLiteral("control SET_CUR sharpness 30"),
        QStringLiteral("control SET_CUR contrast 40"),
        QStringLiteral("control SET_CUR gamma 150"),
        QStringLiteral("control SET_CUR brightness -10"),
    };
    if (!manualExposure && exposureModes)
        sent.removeFirst();
    QCOMPARE(log.lines(QStringLiteral("control SET_CUR")), sentToThisCamera(sent));
    QCOMPARE(log.lines(QStringLiteral("control GET_")).filter(QStringLiteral("stall")),
             QStringList());
    if (exposureModes)
        QVERIFY(setExposureMode(node, V4L2_EXPOSURE_APERTURE_PRIORITY));
    QVERIFY(camera->CameraStart());
    std::vector<uint8_t> buffer(size_t(expected.frame->width) * expected.frame->height * 4);
    QVERIFY(takeFrame(buffer));
}

QStringList tst_RealCam::sentToThisCamera(const QStringList &lines) const
{
    QStringList out;
    for (const QString &line : lines)
        if (expected.controls.contains(line.section(QLatin1Char(' '), 2, 2)))
            out << line;
    qInfo("controls reached: %s", qPrintable(out.join(QLatin1String(", "))));
    return out;
}

// The settings object in its fixed order, the integer keys alone reaching
// the camera; the misspelt gamma key and other keys send nothing.
void tst_RealCam::initSetting()
{
    QVERIFY(openCamera(true));
    const bool exposureModes = expected.controls.contains(QStringLiteral("auto_exposure_mode"));
    if (exposureModes)
        QVERIFY(setExposureMode(node, V4L2_EXPOSURE_MANUAL));
    CameraLog log;
    QJsonObject settings{{QStringLiteral("VMirror"), true},  {QStringLiteral("gammma"), 200},
                         {QStringLiteral("sharp"), 55},      {QStringLiteral("contrast"), 44},
                         {QStringLiteral("exposetime"), 30}, {QStringLiteral("gain"), 12},
                         {QStringLiteral("sysUsage"), true}, {QStringLiteral("WDR"), true},
                         {QStringLiteral("gamma"), 400},     {QStringLiteral("HMirror"), true}};
    camera->InitSetting(settings);
    const QStringList sent = {
        QStringLiteral("control SET_CUR gain 12"),
        QStringLiteral("control SET_CUR exposure_absolute 30"),
        QStringLiteral("control SET_CUR contrast 44"),
        QStringLiteral("control SET_CUR sharpness 55"),
        QStringLiteral("control SET_CUR gamma 200"),
    };
    QCOMPARE(log.lines(QStringLiteral("control SET_CUR")), sentToThisCamera(sent));
    if (exposureModes)
        QVERIFY(setExposureMode(node, V4L2_EXPOSURE_APERTURE_PRIORITY));
}

// Unplug while grabbing: the stream ends, nothing else; the watchdog
// reports the loss at its next tick; CameraLost ends the capture thread and
// returns. Plugged back: the watchdog reports it, and a restart delivers
// frames again.
void tst_RealCam::lossAndReturn()
{
    QVERIFY(openCamera(true));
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
    std::vector<uint8_t> buffer(size_t(expected.frame->width) * expected.frame->height * 4);
    QVERIFY(takeFrame(buffer));
    QVERIFY(recorder->count() > framesAfterLost);
}

QTEST_GUILESS_MAIN(tst_RealCam)
#include "tst_realcam.moc"
