#pragma once
// Small files of the user's that are read and replaced whole: the settings file, the login items. A path
// may hold anything a careless user or another account left there, so nothing here follows a final
// symlink, blocks on a FIFO or device, or reads without a bound.

#include "Models/CorvaneTypes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The most readWholeFile reads: a settings file or login item is a few hundred bytes.
inline constexpr std::size_t kWholeFileLimit = std::size_t{1} << 20;

// What is at a path, a final symlink not followed.
enum class PathKind { missing, regular, symlink, folder, other };
PathKind pathKindAt(const std::string& path);

struct WholeFileRead {
    enum class Outcome { read, missing, failed };
    Outcome outcome = Outcome::missing;
    std::string bytes;  // what was read
    std::string reason; // when failed, why: "<path>: <system error>"
    // When read: the file's permission bits, and whether it is this user's own with no other name (the
    // only kind of file whose bytes may be copied elsewhere).
    unsigned permissions = 0;
    bool ours = false;
};

// Missing means nothing is there (no file, or a folder on the way is not one). Anything else that is not
// a regular file of at most kWholeFileLimit bytes is a failure the caller must not mistake for absence:
// a folder ("Is a directory"), a symlink ("a symbolic link, which is not followed"), a FIFO, socket or
// device ("not a regular file", never opened for reading) or a larger file ("larger than 1 MiB").
WholeFileRead readWholeFile(const std::string& path);

// Replaces the file with exactly these bytes: a new file in the same folder, created exclusively,
// written, flushed and renamed over the old one. A reader sees the old or the new file whole, and a
// symlink at the path is itself replaced, never written through. Refused with why not.
OperationResult replaceWholeFile(const std::string& path, std::string_view bytes, unsigned permissions = 0644);

// Unlinks the file or symlink at the path (never what a symlink names, never a folder); nothing there
// counts as removed. Refused with why not.
OperationResult removeWholeFile(const std::string& path);

// What the symlink at the path names; none when no symlink is there.
std::optional<std::string> symlinkTarget(const std::string& path);
// Puts a symlink naming target at the path in one step, in place of a file or symlink there. Refused
// with why not.
OperationResult replaceWithSymlink(const std::string& path, const std::string& target);

// The folder and every missing folder above it, new ones with these permissions. Done when the folder
// was there already or is now, else refused with why not.
OperationResult makeFolders(const std::string& path, unsigned permissions = 0755);

// An exclusive advisory lock that other processes taking the same lock wait for, held until destroyed.
// The lock file is created with mode 0600 if missing; a symlink or anything but a regular file in its
// place is refused, not followed or opened for reading.
class CrossProcessLock {
public:
    explicit CrossProcessLock(const std::string& path);
    ~CrossProcessLock();
    CrossProcessLock(const CrossProcessLock&) = delete;
    CrossProcessLock& operator=(const CrossProcessLock&) = delete;

    bool held() const { return fd_ >= 0; }
    // When not held, why: "<path>: <system error>".
    const std::string& failure() const { return failure_; }

private:
    int fd_ = -1;
    std::string failure_;
};

} // namespace corvane
