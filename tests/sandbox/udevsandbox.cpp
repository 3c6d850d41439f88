// SPDX-License-Identifier: Apache-2.0
// udevsandbox: runs a command in a private mount namespace where
// /run/udev/data/, /dev/v4l/by-id/ and /dev/v4l/by-path/ are empty writable
// directories and /dev is writable, so a test can fake udev records, by-id links and placeholder
// video nodes. Nothing outside the namespace changes.
//
//   udevsandbox [--] COMMAND [ARGS...]
//
// /run and /dev are each covered by a fresh tmpfs that is repopulated from
// the original directory: subdirectories and device nodes are bind-mounted
// back (so /dev/null, /dev/pts, /dev/shm, ... keep working), symbolic links
// are copied. The original /run/udev and /dev/v4l, if any, stay hidden.
// As root it needs only CLONE_NEWNS; otherwise it tries a user namespace
// that maps the caller's uid and gid. Exit status: the command's; 77 if the
// namespaces are not allowed here; 125 if the setup failed otherwise; 127 if
// the command cannot be run.
#include "ownedhandles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kExitUnsupported = 77;
constexpr int kExitSetupFailed = 125;
constexpr int kExitNoCommand = 127;

struct Overlay {
    const char *dir;       // covered by a tmpfs
    const char *fresh[2];  // created empty inside it, under one top directory
};
// Paths the tests fake, relative to the directory that gets covered.
constexpr Overlay kOverlays[] = {
    {"/run", {"udev/data", nullptr}},
    {"/dev", {"v4l/by-id", "v4l/by-path"}},
};

bool permissionError(int e)
{
    return e == EPERM || e == EACCES || e == ENOSYS || e == EINVAL || e == ENOSPC || e == EUSERS;
}

[[noreturn]] void failSetup(const char *what, int e)
{
    fprintf(stderr, "udevsandbox: %s: %s\n", what, strerror(e));
    if (permissionError(e))
        fprintf(stderr, "udevsandbox: private mount namespaces are not allowed here; skipping\n");
    exit(permissionError(e) ? kExitUnsupported : kExitSetupFailed);
}

bool writeFile(const char *path, const std::string &text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return ok;
}

void enterNamespace()
{
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) != 0)
            failSetup("unshare(CLONE_NEWNS)", errno);
    } else {
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            failSetup("unshare(CLONE_NEWUSER | CLONE_NEWNS)", errno);
        // setgroups must be denied before an unprivileged gid_map write.
        if (!writeFile("/proc/self/setgroups", "deny")
            || !writeFile("/proc/self/uid_map",
                          std::to_string(uid) + " " + std::to_string(uid) + " 1\n")
            || !writeFile("/proc/self/gid_map",
                          std::to_string(gid) + " " + std::to_string(gid) + " 1\n"))
            failSetup("writing the uid/gid map", errno);
    }
    // Keep every mount below from propagating back to the parent namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        failSetup("making / private", errno);
}

struct Entry {
    std::string name;
    mode_t mode = 0;
    std::string linkTarget;
    int fd = -1;  // O_PATH to the original, for bind mounts
};

std::string procFd(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

void mkdirs(const std::string &path)
{
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            const std::string part = path.substr(0, i);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                failSetup(("mkdir " + part).c_str(), errno);
        }
    }
}

void overlay(const Overlay &o)
{
    const std::string dir = o.dir;
    const std::string freshTop =
        std::string(o.fresh[0]).substr(0, std::string(o.fresh[0]).find('/'));
    const int dfd = open(o.dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        failSetup(("open " + dir).c_str(), errno);
    struct stat dirSt;
    if (fstat(dfd, &dirSt) != 0)
        failSetup(("stat " + dir).c_str(), errno);

    // Collect the originals before the tmpfs covers them.
    std::vector<Entry> entries;
    const UniqueDir d(fdopendir(dup(dfd)));
    if (!d)
        failSetup(("list " + dir).c_str(), errno);
    while (dirent *de = readdir(d.get())) {
        const std::string name = de->d_name;
        if (name == "." || name == ".." || name == freshTop)
            continue;
        struct stat st;
        if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // vanished meanwhile
        Entry e;
        e.name = name;
        e.mode = st.st_mode;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = readlinkat(dfd, name.c_str(), target, sizeof target - 1);
            if (n < 0)
                continue;
            e.linkTarget.assign(target, size_t(n));
        } else {
            e.fd = openat(dfd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (e.fd < 0)
                continue;
        }
        entries.push_back(e);
    }

    char options[64];
    snprintf(options, sizeof options, "mode=%o", unsigned(dirSt.st_mode & 07777));
    if (mount("tmpfs", o.dir, "tmpfs", MS_NOSUID, options) != 0)
        failSetup(("mount tmpfs on " + dir).c_str(), errno);

    for (const Entry &e : entries) {
        const std::string path = dir + "/" + e.name;
        if (S_ISLNK(e.mode)) {
            if (symlink(e.linkTarget.c_str(), path.c_str()) != 0)
                fprintf(stderr, "udevsandbox: cannot recreate %s: %s\n", path.c_str(),
                        strerror(errno));
            continue;
        }
        // A mount point of the same kind; the bind mount shows the original.
        int made;
        if (S_ISDIR(e.mode)) {
            made = mkdir(path.c_str(), 0755);
        } else {
            made = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (made >= 0)
                made = close(made);
        }
        if (made != 0
            || mount(procFd(e.fd).c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            fprintf(stderr, "udevsandbox: cannot carry over %s: %s\n", path.c_str(),
                    strerror(errno));
        close(e.fd);
    }
    close(dfd);
    for (const char *fresh : o.fresh) {
        if (fresh)
            mkdirs(dir + "/" + fresh);
    }
}

void usage(FILE *out)
{
    fprintf(out, "usage: udevsandbox [--] COMMAND [ARGS...]\n"
                 "Runs COMMAND in a private mount namespace with empty writable /run/udev/data/,\n"
                 "/dev/v4l/by-id/ and /dev/v4l/by-path/ and a writable /dev. Exits with COMMAND's "
                 "status, or 77 if\n"
                 "namespaces are not available.\n");
}

}  // namespace

int main(int argc, char **argv)
{
    int first = 1;
    if (first < argc && (strcmp(argv[first], "-h") == 0 || strcmp(argv[first], "--help") == 0)) {
        usage(stdout);
        return 0;
    }
    if (first < argc && strcmp(argv[first], "--") == 0)
        ++first;
    if (first >= argc) {
        usage(stderr);
        return 2;
    }

    enterNamespace();
    for (const Overlay &o : kOverlays)
        overlay(o);
    // The rest of /dev must still work for the command.
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0)
        failSetup("/dev/null inside the sandbox", errno);
    close(null);

    execvp(argv[first], argv + first);
    fprintf(stderr, "udevsandbox: cannot run %s: %s\n", argv[first], strerror(errno));
    return kExitNoCommand;
}
