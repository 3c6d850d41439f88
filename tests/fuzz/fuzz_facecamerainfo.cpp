// SPDX-License-Identifier: Apache-2.0
// Fuzzes the face-camera configuration rules with the input as the bytes of
// faceConfig.json, and the check on the list they give.
#include "facecamerainfo.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_facecamerainfo: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const std::optional<QVector<Face_Camera_Info>> models = parseFaceConfig(bytes);

    // Whether the document names a list follows from the document alone.
    // The bytes are read as text, which drops every carriage return.
    QByteArray text = bytes;
    text.replace("\r", "");
    const bool hasKey =
        QJsonDocument::fromJson(text).object().contains(QStringLiteral("FaceCameraID"));
    if (models.has_value() != hasKey)
        fail("a list key found or missed");
    if (!models)
        return 0;
    if (models->size() > int(size) / 20)
        fail("more entries than the document can hold");
    if (parseFaceConfig(bytes)->size() != models->size())
        fail("the same bytes gave another list");

    // The check reads the process-wide list, which is the parsed one here.
    faceCameraInfos = *models;
    for (const Face_Camera_Info &info : qAsConst(faceCameraInfos)) {
        if (info.vid.isEmpty() || info.pid.isEmpty())
            fail("an entry with an empty id");
        if (!checkFaceCameraInfo(info.vid, info.pid))
            fail("an entry does not match itself");
        // Substring matching: the ids inside longer texts still match.
        if (!checkFaceCameraInfo(QStringLiteral("usb-") + info.vid,
                                 info.pid + QStringLiteral("-01")))
            fail("an entry does not match inside longer texts");
    }
    if (faceCameraInfos.isEmpty() && checkFaceCameraInfo(QString(), QString()))
        fail("an empty list matched");
    faceCameraInfos.clear();
    return 0;
}
