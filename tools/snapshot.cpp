#include "snapshot.h"

#include <QFile>
#include <QFileInfo>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

bool checkSnapshotPath(const QString &path, QString *error)
{
    const QFileInfo info(path);
    if (!path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) {
        *error = QStringLiteral("snapshot %1: the name must end in .png").arg(path);
        return false;
    }
    if (info.isDir()) {
        *error = QStringLiteral("snapshot %1: is a directory").arg(path);
        return false;
    }
    // Opening is the only reliable test: permissions, read-only mounts and
    // missing directories all show up here.
    QFile file(path);
    const bool existed = file.exists();
    const QIODevice::OpenMode mode = existed ? QIODevice::WriteOnly | QIODevice::Append
                                             : QIODevice::WriteOnly | QIODevice::NewOnly;
    if (!file.open(mode)) {
        *error = QStringLiteral("snapshot %1: cannot be written: %2").arg(path, file.errorString());
        return false;
    }
    file.close();
    if (!existed)
        file.remove();
    return true;
}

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
