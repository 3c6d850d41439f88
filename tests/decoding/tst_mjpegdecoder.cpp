// SPDX-License-Identifier: Apache-2.0
// The driver's Motion-JPEG decoder against OpenCV's, byte for byte in colour
// and in grey, on photographs encoded as cameras send them and broken as
// transfers break them. OpenCV's side is what its capture holds after a read:
// it decodes into the frame it keeps, so where it decodes nothing the frame
// keeps what it held.
#include "jpegencoder.h"
#include "mjpegdecoder.h"
#include "scanbomb.h"

#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <utility>

namespace {

// What a read of the frame gives. The decoder publishes whole frames only:
// where OpenCV decodes a frame libjpeg reports as cut short or damaged, the
// decoder drops it.
enum class Expect {
    Identical,           // new pixels, the same from both decoders
    WholeFrame,          // the pixels OpenCV gives for the frame as it was sent
                         // (the row's "whole" frame), not for what arrived
    NoNewPixels,         // OpenCV leaves its frame as it was; the decoder fails
    Dropped,             // OpenCV makes new pixels of a broken frame (rows repeated
                         // or filled from nothing, damage decoded, or a cost without
                         // bound); the decoder fails
    DroppedOrIdentical,  // random bit errors: those libjpeg sees drop the
                         // frame; the others (a value bit, or bytes left
                         // before a marker) decode as OpenCV decodes them
};

// The most scans the decoder takes from a frame.
constexpr int kScanLimit = 100;

QByteArray bytes(const std::vector<unsigned char> &data)
{
    return QByteArray(reinterpret_cast<const char *>(data.data()), int(data.size()));
}

// Encodes a BGR image as the encoding says, converted first to the pixels
// its colour space takes; empty on failure.
QByteArray encode(const cv::Mat &bgr, const JpegEncoding &e)
{
    cv::Mat input;
    int components = 3;
    J_COLOR_SPACE inSpace = JCS_RGB;
    if (e.space == JCS_GRAYSCALE) {
        cv::cvtColor(bgr, input, cv::COLOR_BGR2GRAY);
        components = 1;
        inSpace = JCS_GRAYSCALE;
    } else if (e.space == JCS_CMYK) {
        cv::Mat rgba;
        cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
        input = cv::Scalar::all(255) - rgba;  // any four channels will do
        components = 4;
        inSpace = JCS_CMYK;
    } else {
        cv::cvtColor(bgr, input, cv::COLOR_BGR2RGB);
    }
    return bytes(
        encodeJpeg({input.data, input.cols, input.rows, input.step, components, inSpace}, e));
}

quint8 byteAt(const QByteArray &jpeg, int i)
{
    return quint8(jpeg.at(i));
}

// Walks the header segments after SOI up to and including SOS; calls visit
// with each segment's marker, offset and length (marker bytes included).
// Returns the offset of the entropy-coded data, or -1.
template <typename Visit>
int walkHeader(const QByteArray &jpeg, Visit visit)
{
    int i = 2;
    while (i + 4 <= jpeg.size() && byteAt(jpeg, i) == 0xFF) {
        const quint8 marker = byteAt(jpeg, i + 1);
        const int length = 2 + (byteAt(jpeg, i + 2) << 8 | byteAt(jpeg, i + 3));
        visit(marker, i, length);
        if (marker == 0xDA)
            return i + length;
        i += length;
    }
    return -1;
}

int scanStart(const QByteArray &jpeg)
{
    return walkHeader(jpeg, [](quint8, int, int) {});
}

// The frame without the header segments of one kind: DHT (0xC4) as UVC
// cameras leave it out, or DQT (0xDB).
QByteArray withoutSegments(const QByteArray &jpeg, quint8 marker)
{
    QByteArray out = jpeg.left(2);
    int copied = 2;
    walkHeader(jpeg, [&](quint8 m, int offset, int length) {
        out += jpeg.mid(copied, offset - copied);
        if (m != marker)
            out += jpeg.mid(offset, length);
        copied = offset + length;
    });
    return out + jpeg.mid(copied);
}

// An Exif APP1 segment right after SOI with one tag, the orientation.
QByteArray withExifOrientation(const QByteArray &jpeg, int orientation)
{
    const char tiff[] = {'I',  'I',  42, 0, 8, 0, 0, 0,  // header, first IFD at 8
                         1,    0,                        // one entry
                         0x12, 0x01, 3,  0, 1, 0, 0, 0, char(orientation),
                         0,    0,    0,       // orientation, SHORT
                         0,    0,    0,  0};  // no next IFD
    QByteArray body = QByteArray("Exif\0\0", 6) + QByteArray(tiff, sizeof tiff);
    const int length = body.size() + 2;
    const char head[] = {char(0xFF), char(0xE1), char(length >> 8), char(length & 0xFF)};
    return jpeg.left(2) + QByteArray(head, 4) + body + jpeg.mid(2);
}

// Offset of the n-th restart marker (0-based) of a frame's scan, or -1.
int restartMarker(const QByteArray &jpeg, int n)
{
    for (int i = scanStart(jpeg); i >= 0 && i + 1 < jpeg.size(); ++i) {
        if (byteAt(jpeg, i) == 0xFF && (byteAt(jpeg, i + 1) & 0xF8) == 0xD0 && n-- == 0)
            return i;
    }
    return -1;
}

// The progressive frame without its n-th scan (0-based): the scan header and
// its data up to the next marker.
QByteArray withoutScan(const QByteArray &jpeg, int n)
{
    int at = -1;
    for (int i = 0; i + 1 < jpeg.size(); ++i) {
        if (byteAt(jpeg, i) == 0xFF && byteAt(jpeg, i + 1) == 0xDA && n-- == 0) {
            at = i;
            break;
        }
    }
    if (at < 0)
        return QByteArray();
    int end = at + 2;
    while (end + 1 < jpeg.size()
           && !(byteAt(jpeg, end) == 0xFF && byteAt(jpeg, end + 1) != 0
                && (byteAt(jpeg, end + 1) & 0xF8) != 0xD0))
        ++end;
    return jpeg.left(at) + jpeg.mid(end);
}

// Bytes of the entropy-coded data changed at random, as a noisy link does.
QByteArray withBitErrors(const QByteArray &jpeg, quint64 seed, int count)
{
    QByteArray out = jpeg;
    const int begin = scanStart(jpeg);
    const int end = jpeg.size() - 2;
    cv::RNG rng(seed);
    for (int n = 0; n < count; ++n) {
        const int at = rng.uniform(begin, end);
        out[at] = char(quint8(out[at]) ^ quint8(1 + rng.uniform(0, 255)));
    }
    return out;
}

QByteArray noise(int size, quint64 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    cv::RNG rng(seed);
    for (char &c : out)
        c = char(rng.uniform(0, 256));
    return out;
}

// Photographs side by side, cut at the frame's edges: a frame of a camera's
// size with detail everywhere, none of it scaled.
cv::Mat mosaic(const QVector<cv::Mat> &photos, cv::Size size)
{
    cv::Mat frame(size, CV_8UC3);
    int next = 0;
    for (int y = 0; y < size.height;) {
        int rowHeight = size.height - y;
        for (int x = 0; x < size.width;) {
            const cv::Mat &p = photos[next++ % photos.size()];
            const cv::Rect r(x, y, std::min(p.cols, size.width - x),
                             std::min(p.rows, size.height - y));
            p(cv::Rect(0, 0, r.width, r.height)).copyTo(frame(r));
            rowHeight = std::min(rowHeight, r.height);
            x += r.width;
        }
        y += rowHeight;
    }
    return frame;
}

// What OpenCV's capture holds after reading this frame with a frame of
// `size` kept from before: cv::imdecode into that frame. Returns whether any
// pixel of the frame changed.
bool decodeAsOpenCvCapture(const QByteArray &jpeg, cv::Size size, cv::Mat &bgr)
{
    cv::Mat frame(size, CV_8UC3);
    cv::RNG(7).fill(frame, cv::RNG::UNIFORM, 0, 256);
    const cv::Mat before = frame.clone();
    bgr = frame;  // the memory the capture keeps, whatever imdecode does to the header
    try {
        cv::imdecode(cv::Mat(1, jpeg.size(), CV_8U, const_cast<char *>(jpeg.constData())),
                     cv::IMREAD_COLOR, &frame);
    } catch (const cv::Exception &) {
        // As OpenCV's read does for a zero-length buffer.
    }
    return cv::norm(bgr, before, cv::NORM_INF) != 0;
}

QString firstDifference(const cv::Mat &a, const cv::Mat &b)
{
    cv::Mat differs;
    cv::compare(a.reshape(1), b.reshape(1), differs, cv::CMP_NE);
    const int count = cv::countNonZero(differs);
    if (count == 0)
        return QString();
    cv::Point at;
    cv::minMaxLoc(differs, nullptr, nullptr, nullptr, &at);
    return QStringLiteral("%1 bytes differ, first at row %2 byte %3")
        .arg(count)
        .arg(at.y)
        .arg(at.x);
}

}  // namespace

Q_DECLARE_METATYPE(Expect)

class TestMjpegDecoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void identity_data();
    void identity();
    void reusesTheFrame();
    void endsLongDecodesWhenTold();

private:
    struct Source {
        QString name;
        cv::Mat bgr;
    };
    QVector<Source> sources;
    // One frame of each kind for every row, as the driver keeps them: nothing
    // of a frame may depend on what the frame held or on the frames decoded
    // before it.
    cv::Mat bgra;
    cv::Mat grey;
    cv::Mat greyRows;
};

void TestMjpegDecoder::initTestCase()
{
    QVector<cv::Mat> photos;
    for (const char *name : {"coffee", "chelsea", "astronaut", "rocket"}) {
        const QString path =
            QStringLiteral(ANALOGCAMERA_PHOTOS_DIR "/%1.jpg").arg(QLatin1String(name));
        const cv::Mat bgr = cv::imread(path.toStdString(), cv::IMREAD_COLOR);
        QVERIFY2(!bgr.empty(), qPrintable(path));
        photos.append(bgr);
        sources.append({QLatin1String(name), bgr});
    }
    sources.append({QStringLiteral("mosaic 1280x720"), mosaic(photos, cv::Size(1280, 720))});
}

void TestMjpegDecoder::identity_data()
{
    QTest::addColumn<QByteArray>("jpeg");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<Expect>("expect");
    QTest::addColumn<QByteArray>("whole");  // for Expect::WholeFrame

    struct Sampling {
        const char *name;
        int h, v;
    };
    const Sampling samplings[] = {{"420", 2, 2}, {"422", 2, 1}, {"444", 1, 1}};

    for (const Source &source : qAsConst(sources)) {
        const QSize size(source.bgr.cols, source.bgr.rows);
        const auto row = [&](const QString &what, const QByteArray &jpeg, Expect expect,
                             const QByteArray &whole = QByteArray()) {
            QTest::newRow(qPrintable(source.name + QLatin1Char(' ') + what))
                << jpeg << size << expect << whole;
        };

        // Whole frames as cameras and files have them.
        for (const Sampling &s : samplings) {
            for (int quality : {75, 92}) {
                const QString name =
                    QStringLiteral("%1 q%2").arg(QLatin1String(s.name)).arg(quality);
                JpegEncoding e;
                e.quality = quality;
                e.lumaH = s.h;
                e.lumaV = s.v;
                row(name, encode(source.bgr, e), Expect::Identical);
                e.restartRows = 1;
                row(name + QStringLiteral(" restart markers, no Huffman tables"),
                    withoutSegments(encode(source.bgr, e), 0xC4), Expect::Identical);
                e.restartRows = 0;
                e.optimise = true;
                row(name + QStringLiteral(" optimised tables"), encode(source.bgr, e),
                    Expect::Identical);
            }
        }
        JpegEncoding progressive;
        progressive.lumaV = 2;
        progressive.progressive = true;
        const QByteArray progressiveJpeg = encode(source.bgr, progressive);
        row(QStringLiteral("420 progressive"), progressiveJpeg, Expect::Identical);

        // What OpenCV hands to code of its own.
        JpegEncoding other;
        for (J_COLOR_SPACE space : {JCS_GRAYSCALE, JCS_RGB, JCS_CMYK}) {
            other.space = space;
            row(QStringLiteral("colour space %1").arg(int(space)), encode(source.bgr, other),
                Expect::Identical);
        }

        // A camera's frame (4:2:2, a restart marker per MCU row, standard
        // Huffman tables left out), broken in the ways a transfer breaks it.
        JpegEncoding uvc;
        uvc.restartRows = 1;
        const QByteArray frame = withoutSegments(encode(source.bgr, uvc), 0xC4);
        JpegEncoding plain;
        plain.lumaV = 2;
        const QByteArray plainFrame = encode(source.bgr, plain);
        const std::pair<QString, QByteArray> broken[] = {{QStringLiteral("camera frame"), frame},
                                                         {QStringLiteral("420 frame"), plainFrame}};
        for (const auto &[kind, f] : broken) {
            const int scan = scanStart(f);
            const int scanBytes = f.size() - scan;
            // Cut short: OpenCV repeats the last decoded row down to the
            // bottom; before the first row, it fills every row from a row
            // buffer libjpeg never wrote.
            for (int eighths : {1, 4, 7})
                row(kind + QStringLiteral(" cut at %1/8 of the scan").arg(eighths),
                    f.left(scan + scanBytes * eighths / 8), Expect::Dropped);
            row(kind + QStringLiteral(" cut 20 bytes short"), f.left(f.size() - 20),
                Expect::Dropped);
            row(kind + QStringLiteral(" cut right after the scan header"), f.left(scan),
                Expect::Dropped);
            row(kind + QStringLiteral(" cut 4 bytes into the scan"), f.left(scan + 4),
                Expect::Dropped);
            // Every row arrived: OpenCV's source suspends where the data
            // ends, and it may repeat the last rows anyway.
            row(kind + QStringLiteral(" without its end marker"), f.left(f.size() - 2),
                Expect::WholeFrame, f);
            // Bytes a decoder skips: UVC buffers padded with zeros, or bytes
            // between the scan's data and the end marker.
            row(kind + QStringLiteral(" padded with zeros"), f + QByteArray(4096, '\0'),
                Expect::Identical);
            row(kind + QStringLiteral(" zeros before its end marker"),
                f.left(f.size() - 2) + QByteArray(16, '\0') + f.right(2), Expect::Identical);
            for (quint64 seed : {1, 2, 3})
                row(kind + QStringLiteral(" bit errors %1").arg(seed), withBitErrors(f, seed, 20),
                    Expect::DroppedOrIdentical);
        }
        // A restart marker lost makes libjpeg resynchronise: an interval's
        // rows decoded from the next one's data. Bytes before a marker are
        // skipped: the interval decodes as it was sent.
        const int marker = restartMarker(frame, 10);
        row(QStringLiteral("camera frame with a restart marker lost"),
            frame.left(marker) + frame.mid(marker + 2), Expect::Dropped);
        row(QStringLiteral("camera frame with bytes before a restart marker"),
            frame.left(marker) + QByteArray(3, '\0') + frame.mid(marker), Expect::Identical);
        row(QStringLiteral("cut inside the header"), frame.left(40), Expect::NoNewPixels);
        row(QStringLiteral("cut before the scan header"), frame.left(scanStart(frame) - 6),
            Expect::NoNewPixels);
        row(QStringLiteral("without quantisation tables"), withoutSegments(frame, 0xDB),
            Expect::NoNewPixels);
        // Decoded with the standard tables, its codes decode to garbage.
        JpegEncoding optimised;
        optimised.optimise = true;
        row(QStringLiteral("optimised tables left out"),
            withoutSegments(encode(source.bgr, optimised), 0xC4), Expect::Dropped);
        row(QStringLiteral("progressive cut at 1/2"),
            progressiveJpeg.left(progressiveJpeg.size() / 2), Expect::NoNewPixels);
        // Scan 6 of libjpeg's ten refines luma from 2 bits to 1; without it
        // scan 10 refines coefficients that lack a bit.
        row(QStringLiteral("progressive with a scan lost"), withoutScan(progressiveJpeg, 5),
            Expect::Dropped);
        for (int orientation : {1, 3, 6, 8})
            row(QStringLiteral("Exif orientation %1").arg(orientation),
                withExifOrientation(frame, orientation), Expect::Identical);
        // Left to OpenCV, which gets the end marker.
        const QByteArray exif = withExifOrientation(frame, 3);
        row(QStringLiteral("Exif orientation 3 without its end marker"), exif.left(exif.size() - 2),
            Expect::WholeFrame, exif);
        row(QStringLiteral("Exif orientation 3 cut at 1/2"), exif.left(exif.size() / 2),
            Expect::Dropped);
        // Taken for the frame size the capture was opened with.
        QTest::newRow(qPrintable(source.name + QStringLiteral(" of another size")))
            << frame << QSize(size.width() + 16, size.height()) << Expect::NoNewPixels
            << QByteArray();
    }

    const QSize size(640, 480);
    const QByteArray none;
    QTest::newRow("empty buffer") << QByteArray() << size << Expect::NoNewPixels << none;
    QTest::newRow("noise") << noise(4096, 1).replace(0, 1, "\0", 1) << size << Expect::NoNewPixels
                           << none;
    QTest::newRow("noise after a JPEG signature")
        << QByteArray("\xFF\xD8\xFF", 3) + noise(4096, 2) << size << Expect::NoNewPixels << none;
    QTest::newRow("signature only")
        << QByteArray("\xFF\xD8\xFF", 3) << size << Expect::NoNewPixels << none;

    // Progressive frames with empty scans added: each costs a pass over the
    // picture, and nothing bounds their number but the decoder's limit.
    const int extraAtLimit = kScanLimit - kDefaultProgressionScans;
    const QByteArray atLimit = bytes(scanBomb(size.width(), size.height(), extraAtLimit));
    const QByteArray pastLimit = bytes(scanBomb(size.width(), size.height(), extraAtLimit + 1));
    QTest::newRow("progressive, scans up to the limit")
        << atLimit << size << Expect::Identical << none;
    QTest::newRow("progressive, one scan past the limit")
        << pastLimit << size << Expect::Dropped << none;
    QTest::newRow("progressive with Exif, one scan past the limit")
        << withExifOrientation(pastLimit, 1) << size << Expect::Dropped << none;
}

void TestMjpegDecoder::identity()
{
    QFETCH(QByteArray, jpeg);
    QFETCH(QSize, size);
    QFETCH(Expect, expect);
    QFETCH(QByteArray, whole);
    const cv::Size frameSize(size.width(), size.height());

    cv::Mat openCv;
    const bool openCvDecoded =
        decodeAsOpenCvCapture(expect == Expect::WholeFrame ? whole : jpeg, frameSize, openCv);
    const auto *data = reinterpret_cast<const unsigned char *>(jpeg.constData());
    const bool decoded = decodeMjpegToBgra(data, size_t(jpeg.size()), bgra, frameSize);
    const bool decodedGrey =
        decodeMjpegToGrey(data, size_t(jpeg.size()), grey, greyRows, frameSize);
    QCOMPARE(decodedGrey, decoded);

    switch (expect) {
    case Expect::NoNewPixels:
        QVERIFY2(!openCvDecoded, "OpenCV decoded the frame");
        QVERIFY(!decoded);
        return;
    case Expect::Dropped:
        QVERIFY2(openCvDecoded, "OpenCV kept its frame");
        QVERIFY(!decoded);
        return;
    case Expect::DroppedOrIdentical:
        if (!decoded)
            return;
        break;
    case Expect::Identical:
    case Expect::WholeFrame:
        break;
    }
    QVERIFY2(openCvDecoded, "OpenCV kept its frame");
    QVERIFY(decoded);
    QCOMPARE(bgra.type(), CV_8UC4);
    QCOMPARE(bgra.cols, frameSize.width);
    QCOMPARE(bgra.rows, frameSize.height);
    QCOMPARE(grey.type(), CV_8UC1);

    cv::Mat expectedBgra, expectedGrey;
    cv::cvtColor(openCv, expectedBgra, cv::COLOR_BGR2BGRA);
    cv::cvtColor(openCv, expectedGrey, cv::COLOR_BGR2GRAY);
    QString difference = firstDifference(bgra, expectedBgra);
    QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("colour: ") + difference));
    difference = firstDifference(grey, expectedGrey);
    QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("grey: ") + difference));
}

// The driver decodes every pass into the frame it already has.
void TestMjpegDecoder::reusesTheFrame()
{
    JpegEncoding e;
    const QByteArray first = encode(sources[0].bgr, e);
    e.quality = 92;
    const QByteArray second = encode(sources[0].bgr, e);
    const auto decode = [this](const QByteArray &jpeg) {
        return decodeMjpegToBgra(reinterpret_cast<const unsigned char *>(jpeg.constData()),
                                 size_t(jpeg.size()), bgra);
    };
    bgra.release();
    QVERIFY(decode(first));
    const uchar *pixels = bgra.data;
    QVERIFY(decode(second));
    QCOMPARE(bgra.data, pixels);

    const auto decodeGrey = [this](const QByteArray &jpeg) {
        return decodeMjpegToGrey(reinterpret_cast<const unsigned char *>(jpeg.constData()),
                                 size_t(jpeg.size()), grey, greyRows);
    };
    QVERIFY(decodeGrey(first));
    const uchar *greyPixels = grey.data;
    const uchar *rowPixels = greyRows.data;
    QVERIFY(decodeGrey(second));
    QCOMPARE(grey.data, greyPixels);
    QCOMPARE(greyRows.data, rowPixels);

    // Without a size asked for, any size comes out.
    const QByteArray other = encode(sources[1].bgr, e);
    QVERIFY(decode(other));
    QCOMPARE(bgra.cols, sources[1].bgr.cols);
    QCOMPARE(bgra.rows, sources[1].bgr.rows);
}

// A decode of several scans gives up when told to; a camera's frame, of one
// scan, is finished (the pass that read it completes).
void TestMjpegDecoder::endsLongDecodesWhenTold()
{
    const std::atomic<bool> keepGoing{false};
    const cv::Size any;
    const QByteArray progressive = bytes(scanBomb(640, 480, 50));
    const QByteArray progressiveExif = withExifOrientation(progressive, 1);
    JpegEncoding e;
    const QByteArray camera = withoutSegments(encode(sources[0].bgr, e), 0xC4);
    const QByteArray cameraExif = withExifOrientation(camera, 1);
    for (const QByteArray &jpeg : {progressive, progressiveExif, camera, cameraExif}) {
        const auto *data = reinterpret_cast<const unsigned char *>(jpeg.constData());
        const size_t size = size_t(jpeg.size());
        QVERIFY(decodeMjpegToBgra(data, size, bgra));
        QVERIFY(decodeMjpegToGrey(data, size, grey, greyRows));
        const bool finished = jpeg == camera || jpeg == cameraExif;
        QCOMPARE(decodeMjpegToBgra(data, size, bgra, any, &keepGoing), finished);
        QCOMPARE(decodeMjpegToGrey(data, size, grey, greyRows, any, &keepGoing), finished);
    }
}

QTEST_APPLESS_MAIN(TestMjpegDecoder)
#include "tst_mjpegdecoder.moc"
