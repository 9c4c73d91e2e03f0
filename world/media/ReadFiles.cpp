#include "world/media/ReadFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

std::string systemError(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

// What kind of file that is not a regular one is, in words.
std::string kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "is a folder";
    if (S_ISFIFO(mode))
        return "is a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "is a device";
    if (S_ISSOCK(mode))
        return "is a socket";
    return "is not a regular file";
}

// The folder part of `name`, for flushing the folder entry after a rename.
std::string folderOf(const std::string& name)
{
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

bool writeAll(int fd, const unsigned char* data, std::size_t size, std::string& reason)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            reason = systemError("cannot be written", written < 0 ? errno : ENOSPC);
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

bool FileStamp::operator<(const FileStamp& other) const
{
    return std::tie(device, inode, size, modifiedSeconds, modifiedNanoseconds, changedSeconds,
                    changedNanoseconds) <
           std::tie(other.device, other.inode, other.size, other.modifiedSeconds,
                    other.modifiedNanoseconds, other.changedSeconds, other.changedNanoseconds);
}

MediaFile::MediaFile(const char* name, std::size_t maxBytes)
{
    // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a writer. It
    // changes nothing for the reads of a regular file.
    fd_ = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        const int error = errno;
        state_ = error == ENOENT ? FileState::Absent : FileState::Refused;
        reason_ = error == ENOENT ? "is missing" : systemError("cannot be opened", error);
        return;
    }
    struct stat info;
    if (::fstat(fd_, &info) != 0) {
        reason_ = systemError("cannot be examined", errno);
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        reason_ = kindOf(info.st_mode);
        return;
    }
    if (info.st_size == 0) {
        reason_ = "is empty";
        return;
    }
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        reason_ = "is " + std::to_string(info.st_size) + " bytes, more than the " +
                  std::to_string(maxBytes) + " it may have";
        return;
    }
    stamp_.device = info.st_dev;
    stamp_.inode = info.st_ino;
    stamp_.size = static_cast<std::uint64_t>(info.st_size);
    stamp_.modifiedSeconds = info.st_mtim.tv_sec;
    stamp_.modifiedNanoseconds = info.st_mtim.tv_nsec;
    stamp_.changedSeconds = info.st_ctim.tv_sec;
    stamp_.changedNanoseconds = info.st_ctim.tv_nsec;
    state_ = FileState::Open;
}

MediaFile::~MediaFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool MediaFile::readAll(std::vector<unsigned char>& bytes)
{
    if (state_ != FileState::Open)
        return false;
    bytes.resize(stamp_.size);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd_, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            reason_ = n < 0 ? systemError("cannot be read", errno)
                            : "became shorter while it was read";
            state_ = FileState::Refused;
            bytes.clear();
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool writeNewFile(const char* name, const void* data, std::size_t size, std::string& reason,
                  bool* existed)
{
    if (existed)
        *existed = false;
    // A name of this process's own in the same folder, so the rename stays on one file
    // system; created exclusively and with the usual permissions (umask applies).
    static unsigned counter = 0;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = std::string(name) + ".tmp-" + std::to_string(::getpid()) + "-" +
                    std::to_string(counter++);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        reason = systemError("cannot be created", errno);
        return false;
    }
    bool done = writeAll(fd, static_cast<const unsigned char*>(data), size, reason);
    if (done && ::fsync(fd) != 0) {
        reason = systemError("cannot be flushed to the disk", errno);
        done = false;
    }
    if (::close(fd) != 0 && done) {
        reason = systemError("cannot be written", errno);
        done = false;
    }
    if (done) {
        // Never over another run's file of that name: the cache is written once.
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, name, RENAME_NOREPLACE) != 0) {
            const int error = errno;
            if (error == EINVAL || error == ENOSYS) {
                // A file system without the flag: the plain rename is still atomic.
                done = ::rename(temporary.c_str(), name) == 0;
                if (!done)
                    reason = systemError("cannot be put in place", errno);
            } else {
                reason = systemError("cannot be put in place", error);
                if (existed)
                    *existed = error == EEXIST;
                done = false;
            }
        }
    }
    if (!done) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The new name lives in the folder: flush that too, so it survives a crash.
    const int folder = ::open(folderOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}
