// SPDX-License-Identifier: Apache-2.0
// A virtual X server for tests of camprobe's window, and what a test reads
// from it the way a person would look: the windows' titles and a screenshot.
// Uses Xvfb, xwininfo and xwd; available() is false where one is missing.
#ifndef VIRTUALDISPLAY_H
#define VIRTUALDISPLAY_H

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <opencv2/core.hpp>

#include <cstdint>
#include <cstring>

class VirtualDisplay
{
public:
    ~VirtualDisplay()
    {
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            if (!server.waitForFinished(5000))
                server.kill();
            server.waitForFinished();
        }
    }

    static bool available()
    {
        for (const char *tool : {"Xvfb", "xwininfo", "xwd"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return false;
        }
        return true;
    }

    // Starts the server on a free display number with one screen of the
    // given size; ":N" on success.
    bool start(const QString &screen = QStringLiteral("1024x768x24"))
    {
        // -displayfd: the server picks a free number and writes it when ready.
        server.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), screen, QStringLiteral("-nolisten"),
                      QStringLiteral("tcp")});
        if (!server.waitForStarted())
            return false;
        QByteArray number;
        while (!number.contains('\n') && server.waitForReadyRead(10000))
            number += server.readAllStandardOutput();
        number = number.trimmed();
        if (number.isEmpty())
            return false;
        name = QStringLiteral(":") + QString::fromLatin1(number);
        return true;
    }

    QString display() const { return name; }

    // The id and title of the first top-level window whose title starts with prefix.
    bool findWindow(const QString &prefix, QString *id, QString *title) const
    {
        const QString tree = QString::fromUtf8(run(
            QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")}));
        static const QRegularExpression line(QStringLiteral("^\\s*(0x[0-9a-f]+) \"(.*)\": "),
                                             QRegularExpression::MultilineOption);
        QRegularExpressionMatchIterator it = line.globalMatch(tree);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            if (match.captured(2).startsWith(prefix)) {
                *id = match.captured(1);
                *title = match.captured(2);
                return true;
            }
        }
        return false;
    }

    // The window's pixels as the server shows them, BGRA with opaque alpha;
    // empty on failure.
    cv::Mat screenshot(const QString &id) const
    {
        return fromXwd(
            run(QStringLiteral("xwd"), {QStringLiteral("-id"), id, QStringLiteral("-silent")}));
    }

private:
    QByteArray run(const QString &program, const QStringList &arguments) const
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), name);
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        if (!process.waitForFinished(10000) || process.exitCode() != 0)
            return QByteArray();
        return process.readAllStandardOutput();
    }

    // An XWD dump of a 24-bit TrueColor window in 32-bit pixels, the form
    // xwd writes for Xvfb's default visual.
    static cv::Mat fromXwd(const QByteArray &data)
    {
        constexpr int kHeaderWords = 25;
        if (data.size() < kHeaderWords * 4)
            return cv::Mat();
        auto word = [&data](int index) {
            const auto *p = reinterpret_cast<const uint8_t *>(data.constData()) + index * 4;
            return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        };
        const uint32_t headerSize = word(0);
        const int width = int(word(4));
        const int height = int(word(5));
        const uint32_t byteOrder = word(7);  // 0: least significant byte first
        const uint32_t bitsPerPixel = word(11);
        const uint32_t bytesPerLine = word(12);
        const uint32_t colours = word(19);
        const qint64 pixelsAt = qint64(headerSize) + qint64(colours) * 12;
        if (bitsPerPixel != 32 || width <= 0 || height <= 0
            || data.size() < pixelsAt + qint64(bytesPerLine) * height)
            return cv::Mat();
        cv::Mat image(height, width, CV_8UC4);
        for (int y = 0; y < height; ++y) {
            const auto *row =
                reinterpret_cast<const uint8_t *>(data.constData() + pixelsAt) + y * bytesPerLine;
            uint8_t *out = image.ptr<uint8_t>(y);
            for (int x = 0; x < width; ++x) {
                const uint8_t *px = row + x * 4;
                const uint32_t value =
                    byteOrder == 0 ? uint32_t(px[0]) | uint32_t(px[1]) << 8 | uint32_t(px[2]) << 16
                                   : uint32_t(px[3]) | uint32_t(px[2]) << 8 | uint32_t(px[1]) << 16;
                out[x * 4 + 0] = uint8_t(value);
                out[x * 4 + 1] = uint8_t(value >> 8);
                out[x * 4 + 2] = uint8_t(value >> 16);
                out[x * 4 + 3] = 255;
            }
        }
        return image;
    }

    QProcess server;
    QString name;
};

#endif  // VIRTUALDISPLAY_H
