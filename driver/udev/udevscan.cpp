// SPDX-License-Identifier: Apache-2.0
// The udev scan behind every discovery scan: the listing, the key look-up,
// the walk over the records and the descriptors made from the cameras it
// takes. It runs once a second for every camera object on the host thread,
// so it reads directories and records with plain system calls into reused
// buffers rather than through QDir and QFile.
#include "udevscan.h"

#include "camerahost.h"
#include "driverlog.h"
#include "driverpaths.h"
#include "ownedhandles.h"
#include "pluginiid.h"

#include <QFile>
#include <QHash>
#include <QJsonValue>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// udev names the records of USB devices (character major 189) "c189:<minor>".
constexpr char kUsbRecordPrefix[] = "c189:";
constexpr char kFirstVideoNodeTag[] = "index0";
constexpr char kModelKey[] = "ID_MODEL";
constexpr char kSerialKey[] = "ID_SERIAL";
constexpr char kCameraWord[] = "Camera";
constexpr char kWebCamWord[] = "WebCam";
constexpr char kPathKey[] = "ID_PATH";
constexpr char kInterfacesKey[] = "ID_USB_INTERFACES";
// Class 0e (video), subclass 01 (control) at the start of an interface entry.
constexpr char kVideoControlInterface[] = ":0e01";
// udev's by-path name of an interface's first video node:
// "<ID_PATH of the device>:<configuration>.<interface>-video-index0".
constexpr char kByPathNodeSuffix[] = "-video-index0";

// A udev record is a few kilobytes; the cap keeps a stray huge file from
// exhausting memory.
constexpr int kRecordBufferBytes = 16 * 1024;
constexpr qint64 kMaxRecordBytes = 16 * 1024 * 1024;

// QDir's name filters ignore case; the prefix is ASCII, and no other
// character lowers to one of its letters, so ASCII folding is the same test.
bool hasPrefixIgnoringCase(const char *name, QLatin1String prefix)
{
    for (int i = 0; i < prefix.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == 0)
            return false;
        const unsigned char p = static_cast<unsigned char>(prefix.at(i).toLatin1());
        const auto lower = [](unsigned char ch) {
            return (ch >= 'A' && ch <= 'Z') ? static_cast<unsigned char>(ch - 'A' + 'a') : ch;
        };
        if (lower(c) != lower(p))
            return false;
    }
    return true;
}

// Milliseconds as QFileInfo::lastModified() holds them.
qint64 mtimeMs(const struct stat &st)
{
    return qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Reads a whole record into buffer. Only regular files are passed here: a
// link to a FIFO or a device, which QDir::Files lists too, could block or
// never end a read. O_NONBLOCK and the size cap still hold should an entry
// be replaced by one between listing and reading.
bool readRecord(const QByteArray &path, QByteArray &buffer)
{
    const UniqueFd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid())
        return false;
    qint64 total = 0;
    bool ok = true;
    buffer.resize(kRecordBufferBytes);
    while (total < kMaxRecordBytes) {
        if (total == buffer.size())
            buffer.resize(int(qMin<qint64>(qint64(buffer.size()) * 2, kMaxRecordBytes)));
        const size_t wanted = size_t(buffer.size() - total);
        const ssize_t n = ::read(fd.get(), buffer.data() + total, wanted);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        total += n;
        // A regular file reads short only at its end, so the usual record
        // takes one read.
        if (size_t(n) < wanted)
            break;
    }
    buffer.resize(int(total));
    return ok;
}

bool namesCamera(const QStringRef &model)
{
    return model.contains(QLatin1String(kCameraWord), Qt::CaseInsensitive)
        || model.contains(QLatin1String(kWebCamWord), Qt::CaseInsensitive);
}

bool declaresVideoClass(const QString &text)
{
    QStringRef interfaces;
    return lookUpProperty(text, QLatin1String(kInterfacesKey), interfaces)
        && interfaces.contains(QLatin1String(kVideoControlInterface), Qt::CaseSensitive);
}

// The interface part of a by-path name after "<ID_PATH>:", as numbers, so
// that interface 10 sorts after interface 2. False when it is no
// "<configuration>.<interface>".
bool interfaceOfByPathName(const QStringRef &part, int &configuration, int &interfaceNumber)
{
    const int dot = part.indexOf(QLatin1Char('.'));
    if (dot <= 0)
        return false;
    const QStringRef configurationDigits = part.left(dot);
    const QStringRef interfaceDigits = part.mid(dot + 1);
    const auto digitsOnly = [](const QStringRef &digits) {
        return !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
    };
    if (!digitsOnly(configurationDigits) || !digitsOnly(interfaceDigits))
        return false;
    bool configurationOk = false;
    bool interfaceOk = false;
    configuration = configurationDigits.toInt(&configurationOk);
    interfaceNumber = interfaceDigits.toInt(&interfaceOk);
    return configurationOk && interfaceOk;
}

// The last piece of a link's target. The target's absolute, cleaned form
// ends in the same piece: a target ending in "/", "." or ".." leads to a
// directory or nowhere, and such links are not listed.
bool linkTargetName(const QByteArray &linkPath, QByteArray &target, QString &name)
{
    target.resize(PATH_MAX);
    const ssize_t n = ::readlink(linkPath.constData(), target.data(), size_t(target.size()));
    if (n < 0)
        return false;  // gone since it was listed
    target.resize(int(n));
    const int slash = target.lastIndexOf('/');
    name = QFile::decodeName(target.mid(slash + 1));
    return true;
}

// Reuses path's storage: reserve() keeps resize(0) from freeing it.
void setPath(QByteArray &path, const QByteArray &dir, const QByteArray &name)
{
    path.resize(0);
    path.append(dir).append(name);
}

QByteArray directoryPrefix(const QString &dirPath)
{
    QByteArray path = QFile::encodeName(dirPath);
    if (!path.endsWith('/'))
        path.append('/');
    return path;
}

// The entry nativeName of the directory dirFd as QDir::Files lists it, into
// item; false for what it leaves out.
bool statEntry(int dirFd, const char *nativeName, const QString &name, ScanDirEntry &item)
{
    struct stat st;
    if (::fstatat(dirFd, nativeName, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    const bool symLink = S_ISLNK(st.st_mode);
    if (symLink) {
        // A link is judged, and dated, by its target; a broken link or
        // one to a directory is left out.
        if (::fstatat(dirFd, nativeName, &st, 0) != 0 || S_ISDIR(st.st_mode))
            return false;
    } else if (!S_ISREG(st.st_mode)) {
        return false;  // directories, device files, FIFOs, sockets
    }
    item.nativeName = QByteArray(nativeName);
    item.name = name;
    item.mtimeMs = mtimeMs(st);
    item.symLink = symLink;
    item.regular = S_ISREG(st.st_mode);
    return true;
}

void sortNewestFirst(QVector<ScanDirEntry> &entries)
{
    std::sort(entries.begin(), entries.end(), [](const ScanDirEntry &a, const ScanDirEntry &b) {
        if (a.mtimeMs != b.mtimeMs)
            return a.mtimeMs > b.mtimeMs;
        return a.name.compare(b.name) < 0;
    });
}

// Lists dirPath as listFilesNewestFirst() does, keeping only the entries
// whose names pass accepts(nativeName, name), which also decodes name. The
// names are tested before anything is stat()ed: the by-id listing runs once
// per candidate, and only the few matching links need their type and time.
// Any subset of QDir's listing comes out in the same relative order.
template <typename NameTest>
void listFiles(const QString &dirPath, QVector<ScanDirEntry> &entries, NameTest accepts)
{
    entries.clear();
    const UniqueDir dir(::opendir(QFile::encodeName(dirPath).constData()));
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir.get());
    QString name;
    while (const dirent *entry = ::readdir(dir.get())) {
        const char *nativeName = entry->d_name;
        // QDir counts dot files as hidden, and QDir::Files without
        // QDir::Hidden leaves them out, "." and ".." with them.
        if (nativeName[0] == '.' || !accepts(nativeName, name))
            continue;
        ScanDirEntry item;
        if (statEntry(dirFd, nativeName, name, item))
            entries.append(std::move(item));
    }
    sortNewestFirst(entries);
}

}  // namespace

void listFilesNewestFirst(const QString &dirPath, QLatin1String namePrefix,
                          QVector<ScanDirEntry> &entries)
{
    listFiles(dirPath, entries, [namePrefix](const char *nativeName, QString &name) {
        if (!hasPrefixIgnoringCase(nativeName, namePrefix))
            return false;
        name = QFile::decodeName(nativeName);
        return true;
    });
}

// The first occurrence of the key lies in the first line that holds it, so
// no split is needed. Lines are split on '\n' only.
bool lookUpKey(const QString &text, QLatin1String key, QStringRef &value)
{
    const int at = text.indexOf(key, 0, Qt::CaseSensitive);
    if (at < 0)
        return false;
    const int lineStart = text.lastIndexOf(QLatin1Char('\n'), at) + 1;
    int lineEnd = text.indexOf(QLatin1Char('\n'), at + key.size());
    if (lineEnd < 0)
        lineEnd = text.size();
    const int equals = text.lastIndexOf(QLatin1Char('='), lineEnd - 1);
    const int valueStart = equals >= lineStart ? equals + 1 : lineStart;
    value = text.midRef(valueStart, lineEnd - valueStart);
    return true;
}

bool lookUpProperty(const QString &text, QLatin1String key, QStringRef &value)
{
    const QString line = QStringLiteral("E:") + key + QLatin1Char('=');
    for (int at = text.indexOf(line); at >= 0; at = text.indexOf(line, at + 1)) {
        if (at > 0 && text.at(at - 1) != QLatin1Char('\n'))
            continue;
        int lineEnd = text.indexOf(QLatin1Char('\n'), at);
        if (lineEnd < 0)
            lineEnd = text.size();
        value = text.midRef(at + line.size(), lineEnd - at - line.size());
        return true;
    }
    return false;
}

namespace {

// The by-path names of interfaces' first video nodes, read once per scan
// and only when a candidate has an ID_PATH to look up. Only names are read
// for all: a device's own entries are stat()ed only where its node is taken
// from them.
class ByPathLinks
{
public:
    explicit ByPathLinks(const QString &byPathDir) : dirPath(byPathDir) {}

    // The node of the first video function of the device at idPath, where
    // its serial text is shared or it has more than one video function; null
    // otherwise or when no link leads anywhere. Interfaces are compared as
    // numbers, so interface 10 comes after interface 2.
    QString firstFunctionNode(const QStringRef &idPath, bool serialShared)
    {
        if (!listed)
            list();
        if (!dir)
            return QString();
        const QString prefix = idPath.toString() + QLatin1Char(':');
        const QLatin1String suffix(kByPathNodeSuffix);
        std::vector<const ScanDirEntry *> own;
        for (const ScanDirEntry &entry : qAsConst(names)) {
            if (entry.name.size() > prefix.size() + suffix.size() && entry.name.startsWith(prefix))
                own.push_back(&entry);
        }
        if (!serialShared && own.size() < 2)
            return QString();

        // As a listing of the device's own entries would come out.
        QVector<ScanDirEntry> links;
        const int dirFd = ::dirfd(dir.get());
        for (const ScanDirEntry *entry : own) {
            ScanDirEntry link;
            if (statEntry(dirFd, entry->nativeName.constData(), entry->name, link) && link.symLink)
                links.append(std::move(link));
        }
        sortNewestFirst(links);
        std::vector<std::pair<std::pair<int, int>, const ScanDirEntry *>> functions;
        for (const ScanDirEntry &link : qAsConst(links)) {
            int configuration = 0;
            int interfaceNumber = 0;
            if (interfaceOfByPathName(
                    link.name.midRef(prefix.size(),
                                     link.name.size() - prefix.size() - suffix.size()),
                    configuration, interfaceNumber))
                functions.emplace_back(std::make_pair(configuration, interfaceNumber), &link);
        }
        if (!serialShared && functions.size() < 2)
            return QString();
        // Stable: equal interfaces keep the listing's order.
        std::stable_sort(functions.begin(), functions.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        QString targetName;
        for (const auto &function : functions) {
            setPath(path, linkDir, function.second->nativeName);
            if (linkTargetName(path, target, targetName))
                return QString::fromLatin1(kDeviceNodeDir) + targetName;
        }
        return QString();
    }

private:
    void list()
    {
        listed = true;
        dir.reset(::opendir(QFile::encodeName(dirPath).constData()));
        if (!dir)
            return;
        linkDir = directoryPrefix(dirPath);
        const std::string_view wanted(kByPathNodeSuffix);
        while (const dirent *entry = ::readdir(dir.get())) {
            const std::string_view native(entry->d_name);
            if (native.size() > wanted.size() && native[0] != '.'
                && native.compare(native.size() - wanted.size(), wanted.size(), wanted) == 0) {
                ScanDirEntry name;
                name.nativeName = QByteArray(entry->d_name);
                name.name = QFile::decodeName(name.nativeName);
                names.append(std::move(name));
            }
        }
    }

    const QString dirPath;
    bool listed = false;
    UniqueDir dir;                // kept open for the stat()s of the entries it listed
    QVector<ScanDirEntry> names;  // only their names
    QByteArray linkDir;
    QByteArray path;
    QByteArray target;
};

}  // namespace

void walkUsbRecords(const QString &udevDataDir, const QString &byIdDir, const QString &byPathDir,
                    const std::function<void(const UsbRecordVisit &)> &visit)
{
    int candidates = 0;
    bool faceMarked = false;

    QVector<ScanDirEntry> records;
    listFilesNewestFirst(udevDataDir, QLatin1String(kUsbRecordPrefix), records);
    if (records.isEmpty())
        return;

    const bool listVideoClass = qgetenv(kListVideoClassVariable) == "1";
    const QString nodeDir = QString::fromLatin1(kDeviceNodeDir);
    const QByteArray recordDir = directoryPrefix(udevDataDir);
    const QByteArray linkDir = directoryPrefix(byIdDir);
    QByteArray path;
    path.reserve(qMax(recordDir.size(), linkDir.size()) + 256);
    QByteArray bytes;
    bytes.reserve(kRecordBufferBytes);
    QByteArray target;
    QString targetName;
    QVector<ScanDirEntry> links;
    ByPathLinks byPathLinks(byPathDir);

    // Every record is read and classified before any is visited: whether a
    // candidate's serial text is shared shows only once all are known. The
    // visits are made in place and never moved, since model refers into
    // their own text.
    std::vector<UsbRecordVisit> seenRecords(size_t(records.size()));
    QHash<QString, int> serialCounts;
    for (int i = 0; i < records.size(); ++i) {
        const ScanDirEntry &record = records.at(i);
        UsbRecordVisit &seen = seenRecords[size_t(i)];
        seen.record = &record;
        if (!record.regular) {
            seen.outcome = UsbRecordVisit::NotRegular;
            continue;
        }
        setPath(path, recordDir, record.nativeName);
        if (!readRecord(path, bytes)) {
            seen.outcome = UsbRecordVisit::Unreadable;
            continue;
        }
        seen.text = QString::fromUtf8(bytes.constData(),
                                      int(qstrnlen(bytes.constData(), uint(bytes.size()))));
        const QString &text = seen.text;

        if (!lookUpKey(text, QLatin1String(kModelKey), seen.model)) {
            seen.outcome = UsbRecordVisit::NoModel;
            continue;
        }
        if (!namesCamera(seen.model) && !(listVideoClass && declaresVideoClass(text))) {
            seen.outcome = UsbRecordVisit::NotCamera;
            continue;
        }

        // From here on the record is a candidate: it uses up an index and
        // the face mark whether or not it is listed.
        seen.index = candidates++;
        seen.face = !faceMarked;
        faceMarked = true;

        QStringRef serialRef;
        if (!lookUpKey(text, QLatin1String(kSerialKey), serialRef)) {
            seen.outcome = UsbRecordVisit::NoSerial;  // no identity, no link to match
            continue;
        }
        seen.serial = serialRef.toString();
        seen.outcome = UsbRecordVisit::NoLink;  // until a link gives it a node
        ++serialCounts[seen.serial];
    }

    for (UsbRecordVisit &seen : seenRecords) {
        if (seen.outcome != UsbRecordVisit::NoLink) {
            visit(seen);
            continue;
        }
        const QString &serial = seen.serial;

        // Listed afresh for every candidate: a link may come or go between
        // two records.
        const QByteArray serialBytes = serial.toUtf8();
        const bool asciiSerial = serialBytes.size() == serial.size();
        listFiles(byIdDir, links, [&](const char *nativeName, QString &name) {
            // A decoded name holds an ASCII text only where its bytes do, so
            // most names are turned down before the cost of decoding them.
            const std::string_view native(nativeName);
            if (native.find(kFirstVideoNodeTag) == std::string_view::npos)
                return false;
            if (asciiSerial
                && native.find(
                       std::string_view(serialBytes.constData(), size_t(serialBytes.size())))
                       == std::string_view::npos)
                return false;
            name = QFile::decodeName(nativeName);
            return name.contains(serial, Qt::CaseSensitive)
                && name.contains(QLatin1String(kFirstVideoNodeTag), Qt::CaseSensitive);
        });
        for (const ScanDirEntry &link : qAsConst(links)) {
            if (!link.symLink) {
                driverDebug(discoveryLog()) << "The provided path is not a symbolic link.";
                ++seen.notLinks;
                continue;
            }
            setPath(path, linkDir, link.nativeName);
            if (linkTargetName(path, target, targetName))
                seen.deviceNode = nodeDir + targetName;  // the last match wins
        }

        // Twins' by-id links all lead to one of them, and a device's video
        // functions share one by-id name too, which may lead to a later
        // function's node; the by-path links, named after the port and the
        // interface, lead each to its own node.
        QStringRef idPath;
        if (lookUpProperty(seen.text, QLatin1String(kPathKey), idPath) && !idPath.isEmpty()) {
            const QString ownNode =
                byPathLinks.firstFunctionNode(idPath, serialCounts.value(serial) > 1);
            if (!ownNode.isNull())
                seen.deviceNode = ownNode;
        }
        seen.outcome = seen.deviceNode.isNull() ? UsbRecordVisit::NoLink : UsbRecordVisit::Camera;
        visit(seen);
    }
}

void setDescriptorSerial(_cameraInfo &info, const QString &serial)
{
    const QByteArray bytes = serial.toUtf8();
    const int length = qMin(bytes.size(), int(sizeof(info.serial)) - 1);
    std::memcpy(info.serial, bytes.constData(), size_t(length));
    info.serial[length] = '\0';
}

QVector<_cameraInfo> scanUsbCameras(const QString &udevDataDir, const QString &byIdDir,
                                    const QString &byPathDir)
{
    QVector<_cameraInfo> result;
    // Built at run time so that no descriptor refers to the library's
    // read-only data, which goes when the library is unloaded.
    const QString iid = QString::fromLatin1(AnalogCamera_iid);
    walkUsbRecords(udevDataDir, byIdDir, byPathDir, [&](const UsbRecordVisit &seen) {
        if (seen.outcome != UsbRecordVisit::Camera)
            return;
        _cameraInfo info;
        info.index = seen.index;
        info.iid = iid;
        setDescriptorSerial(info, seen.serial);
        if (seen.face)
            info.properties.insert(QLatin1String(kFaceCameraProperty), true);
        info.properties.insert(QLatin1String(kDeviceNodeProperty), seen.deviceNode);
        result.append(info);
    });
    return result;
}
