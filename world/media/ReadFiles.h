// The first step of the media pipeline: the files of the run folder, read and written without
// trusting them. A read never blocks and never reads more than a bound; a write either leaves
// the whole file or nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// What opening a file for reading found.
enum class FileState {
    Open,    ///< a regular file within the size bound, ready to be read
    Absent,  ///< no file of that name
    Refused, ///< there is one, but it is no regular file, too large, empty or unreadable
};

/// Identifies one version of a file: equal stamps mean the same, unchanged file.
struct FileStamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0, changedNanoseconds = 0;
    bool operator<(const FileStamp& other) const;
};

/// A file of the run folder opened for one bounded read. Opening does not block, whatever
/// the name is (a named pipe, a device); whether it is a regular file is decided on the
/// opened descriptor, so nothing can be swapped in between.
class MediaFile {
public:
    /// Opens `name` (relative to the working directory) and checks that it is a regular file
    /// of 1 to `maxBytes` bytes.
    MediaFile(const char* name, std::size_t maxBytes);
    ~MediaFile();
    MediaFile(const MediaFile&) = delete;
    MediaFile& operator=(const MediaFile&) = delete;

    FileState state() const { return state_; }
    /// Why the file is absent or refused, in words ("is a named pipe"); empty when open.
    const std::string& reason() const { return reason_; }
    /// The open file's stamp (all zero unless open).
    const FileStamp& stamp() const { return stamp_; }

    /// Reads the whole file, exactly the size it had when opened, into `bytes`. False, with
    /// `reason` set, when it cannot be read or is shorter now; the object is then refused.
    bool readAll(std::vector<unsigned char>& bytes);

private:
    int fd_ = -1;
    FileState state_ = FileState::Refused;
    std::string reason_;
    FileStamp stamp_;
};

/// Writes `size` bytes as the new file `name`: into a temporary file in the same folder,
/// flushed to the disk, then renamed to `name` only when complete. Never replaces an
/// existing `name`. False, with the reason, when it cannot; neither `name` nor the
/// temporary file is then left behind, and `existed` (when given) tells whether it failed
/// because a file `name` was there already, put there by another run, say.
bool writeNewFile(const char* name, const void* data, std::size_t size, std::string& reason,
                  bool* existed = nullptr);
