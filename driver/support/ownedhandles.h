// SPDX-License-Identifier: Apache-2.0
// Owners of the system handles the driver, camprobe, the benchmarks and the
// tests open: each closes its handle when it goes, on every path.
#ifndef OWNEDHANDLES_H
#define OWNEDHANDLES_H

#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <utility>

// A file descriptor; -1 holds none.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes the descriptor held, if any, and holds fd instead.
    void reset(int fd = -1)
    {
        const int old = std::exchange(fd_, fd);
        if (old >= 0)
            ::close(old);
    }
    // Hands the descriptor over without closing it.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

struct DirCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};
// A directory stream (opendir, fdopendir); null holds none.
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// A mapping made by mmap; holds none when made from MAP_FAILED.
class MappedRegion
{
public:
    MappedRegion() = default;
    MappedRegion(void *address, std::size_t length)
        : address_(address == MAP_FAILED ? nullptr : address), length_(address_ ? length : 0)
    {
    }
    MappedRegion(MappedRegion &&other) noexcept
        : address_(std::exchange(other.address_, nullptr)), length_(std::exchange(other.length_, 0))
    {
    }
    MappedRegion &operator=(MappedRegion &&other) noexcept
    {
        MappedRegion(std::move(other)).swap(*this);
        return *this;
    }
    MappedRegion(const MappedRegion &) = delete;
    MappedRegion &operator=(const MappedRegion &) = delete;
    ~MappedRegion()
    {
        if (address_)
            ::munmap(address_, length_);
    }

    void *data() const { return address_; }
    std::size_t size() const { return length_; }
    bool valid() const { return address_ != nullptr; }
    void swap(MappedRegion &other) noexcept
    {
        std::swap(address_, other.address_);
        std::swap(length_, other.length_);
    }

private:
    void *address_ = nullptr;
    std::size_t length_ = 0;
};

#endif  // OWNEDHANDLES_H
