// SPDX-License-Identifier: Apache-2.0
#include "snapshot.h"

#include <QFile>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

bool writeSnapshot(const QString &path, const unsigned char *pixels, int width, int height,
                   int channels, QString *error)
{
    const int type = channels == 4 ? CV_8UC4 : CV_8UC1;
    // The frame is only read; OpenCV's Mat wants a non-const pointer.
    const cv::Mat frame(height, width, type, const_cast<unsigned char *>(pixels));
    bool written = false;
    try {
        written = cv::imwrite(QFile::encodeName(path).toStdString(), frame);
    } catch (const cv::Exception &e) {
        // OpenCV reports some encoder failures by exception; keep them an error line.
        *error = QStringLiteral("snapshot %1: cannot be written: %2")
                     .arg(path, QString::fromStdString(e.err).simplified());
        return false;
    }
    if (!written) {
        *error = QStringLiteral("snapshot %1: cannot be written").arg(path);
        return false;
    }
    return true;
}
