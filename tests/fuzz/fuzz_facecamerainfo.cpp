// Fuzzes the face-camera loader with the input as faceConfig.json. The loader
// reads its file relative to the working directory into a process-wide list,
// so each run works in a private directory and empties the list first.
#include "facecamerainfo.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kBuiltInCount = 3;
QByteArray gConfigPath;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_facecamerainfo: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *base = std::getenv("FUZZ_TREE_DIR");
    const QByteArray dir = QByteArray(base ? base : "/dev/shm") + "/fuzz-face-" + QByteArray::number(::getpid());
    ::mkdir(dir.constData(), 0755);
    if (::chdir(dir.constData()) != 0)
        fail("cannot enter the working directory");
    ::mkdir("FaceRecognize", 0755);
    gConfigPath = dir + "/FaceRecognize/faceConfig.json";
    static const QByteArray configPath = gConfigPath;
    static const QByteArray workDir = dir;
    ::atexit([] {
        ::unlink(configPath.constData());
        ::rmdir((workDir + "/FaceRecognize").constData());
        ::rmdir(workDir.constData());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = ::open(gConfigPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, data, size) != ssize_t(size))
        fail("cannot write the configuration");
    ::close(fd);

    faceCameraInfos.clear();
    initFaceCameraInfo();

    for (const Face_Camera_Info &info : qAsConst(faceCameraInfos)) {
        if (info.vid.isEmpty() || info.pid.isEmpty())
            fail("an entry with an empty id");
        if (!checkFaceCameraInfo(info.vid, info.pid))
            fail("an entry does not match itself");
        // Substring matching: the ids inside longer texts still match.
        if (!checkFaceCameraInfo(QStringLiteral("usb-") + info.vid, info.pid + QStringLiteral("-01")))
            fail("an entry does not match inside longer texts");
    }

    // Whether the built-in models belong there follows from the document
    // alone: they come exactly when the top-level object lacks the key.
    // The loader reads in text mode, which drops every carriage return.
    QByteArray text = QByteArray(reinterpret_cast<const char *>(data), int(size));
    text.replace("\r", "");
    const bool hasKey = QJsonDocument::fromJson(text).object().contains(QStringLiteral("FaceCameraID"));
    if (!hasKey && faceCameraInfos.size() != kBuiltInCount)
        fail("built-in models missing");
    if (hasKey && faceCameraInfos.size() > 0 && faceCameraInfos.size() > int(size) / 20)
        fail("more entries than the document can hold");

    // A filled list is final: a second call neither reads nor appends.
    const int filled = faceCameraInfos.size();
    initFaceCameraInfo();
    if (filled > 0 && faceCameraInfos.size() != filled)
        fail("a later call changed a filled list");
    if (filled == 0 && !faceCameraInfos.isEmpty())
        fail("a second reading of the same file gave entries");
    if (checkFaceCameraInfo(QString(), QString()) != false && filled == 0)
        fail("an empty list matched");
    return 0;
}
