/*
 * Reads, replaces and removes whole files, makes folders and symlinks, and holds a lock between
 * processes, with the outcome returned as a value or kept as a reason in words. Reading checks the
 * path before opening and the descriptor after it, so what is read is a regular file within the
 * size limit. Replacing builds the new file or symlink under a temporary name in the same folder
 * and renames it over the path, so others see the old entry or the complete new one. Folders are
 * made from the nearest existing ancestor down.
 */
#include "Platform/WholeFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace corvane {

namespace {

std::string systemError(const std::string& path, int error) {
    return path + ": " + std::generic_category().message(error);
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".", so the result is never empty for a
// relative name.
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A write may take only part of the bytes, so the loop goes on with the rest. On false, errno is
// still that of the failed write, which the caller reports.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

PathKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return PathKind::regular;
    if (S_ISLNK(mode)) return PathKind::symlink;
    if (S_ISDIR(mode)) return PathKind::folder;
    return PathKind::other;
}

// Why a path of this kind is not read; none for a regular file.
std::optional<std::string> refusal(const std::string& path, PathKind kind) {
    switch (kind) {
    case PathKind::regular: return std::nullopt;
    case PathKind::folder: return systemError(path, EISDIR);
    case PathKind::symlink: return path + ": a symbolic link, which is not followed";
    default: return path + ": not a regular file";
    }
}

WholeFileRead failedRead(std::string reason) {
    WholeFileRead result;
    result.outcome = WholeFileRead::Outcome::failed;
    result.reason = std::move(reason);
    return result;
}

// The size is spelled out here while the checks use kWholeFileLimit: change both together.
std::string tooLarge(const std::string& path) { return path + ": larger than 1 MiB"; }

} // namespace

// A symlink is reported as itself, not as what it points to. Only ENOENT and ENOTDIR count as
// missing; other errors give other, so an unreachable path is not taken for a free one.
PathKind pathKindAt(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PathKind::missing : PathKind::other;
    return kindOf(info.st_mode);
}

WholeFileRead readWholeFile(const std::string& path) {
    // Looked at before opening: opening a FIFO or a device can block or act.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return failedRead(systemError(path, errno));
    }
    if (auto refused = refusal(path, kindOf(info.st_mode))) return failedRead(std::move(*refused));
    // And again on what was opened, in case the path changed in between.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        if (errno == ELOOP) return failedRead(*refusal(path, PathKind::symlink));
        return failedRead(systemError(path, errno));
    }
    WholeFileRead result;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return failedRead(*refusal(path, PathKind::other));
    }
    if (static_cast<std::size_t>(info.st_size) > kWholeFileLimit) {
        ::close(fd);
        return failedRead(tooLarge(path));
    }
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type: mode 0100644
    // becomes 0644.
    result.permissions = static_cast<unsigned>(info.st_mode & 07777);
    // A second hard link makes this false even for our own file, since its content is then shared
    // with another name.
    result.ours = info.st_uid == ::geteuid() && info.st_nlink == 1;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            result.bytes.append(buffer, static_cast<std::size_t>(count));
            // It grew while being read.
            if (result.bytes.size() > kWholeFileLimit) {
                ::close(fd);
                return failedRead(tooLarge(path));
            }
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            // Saved before close, which may overwrite errno.
            const int error = errno;
            ::close(fd);
            return failedRead(systemError(path, error));
        }
        break;
    }
    ::close(fd);
    result.outcome = WholeFileRead::Outcome::read;
    return result;
}

OperationResult replaceWholeFile(const std::string& path, std::string_view bytes, unsigned permissions) {
    // mkostemp opens with O_EXCL: a name already taken, symlink or not, is never reused.
    std::string temporary = path + ".XXXXXX";
    // mkostemp writes the chosen name into the string, so the rename and unlink below act on the
    // real file.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return OperationResult::refused(systemError(folderOf(path), errno));
    int failure = 0;
    // mkostemp creates the file as 0600, and fchmod sets the wanted mode regardless of the umask.
    // The fsync comes before the rename, so the path is not switched to data still waiting to
    // reach the disk.
    if (::fchmod(fd, static_cast<mode_t>(permissions)) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0) {
        failure = errno;
    }
    // Closes in every case, but a close error must not hide an earlier failure.
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(temporary.c_str());
        return OperationResult::refused(systemError(path, failure));
    }
    return OperationResult::done();
}

OperationResult removeWholeFile(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return OperationResult::done();
        return OperationResult::refused(systemError(path, errno));
    }
    if (S_ISDIR(info.st_mode)) return OperationResult::refused(systemError(path, EISDIR));
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return OperationResult::refused(systemError(path, errno));
    return OperationResult::done();
}

std::optional<std::string> symlinkTarget(const std::string& path) {
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    // readlink cuts a long target without an error, so a full buffer is treated as too long: 4095
    // bytes is the longest target returned.
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(length));
    return target;
}

OperationResult replaceWithSymlink(const std::string& path, const std::string& target) {
    // Shared by all threads; with the pid it keeps temporary names apart. A name left by an
    // earlier process with the same pid gives EEXIST, and the next number is tried.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string temporary =
            path + ".link-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        if (::symlink(target.c_str(), temporary.c_str()) != 0) {
            if (errno == EEXIST) continue;
            return OperationResult::refused(systemError(folderOf(path), errno));
        }
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            const int error = errno;
            ::unlink(temporary.c_str());
            return OperationResult::refused(systemError(path, error));
        }
        return OperationResult::done();
    }
    return OperationResult::refused(systemError(folderOf(path), EEXIST));
}

// With only "a" present, "a/b/c" fails with ENOENT, the call for "a/b" makes that folder, and the
// second mkdir makes "c". The recursion stops at "/" or ".", which are their own parents.
OperationResult makeFolders(const std::string& path, unsigned permissions) {
    if (path.empty()) return OperationResult::done();
    if (::mkdir(path.c_str(), static_cast<mode_t>(permissions)) == 0) return OperationResult::done();
    int error = errno;
    if (error == ENOENT) {
        const std::string parent = folderOf(path);
        if (parent != path) {
            if (auto above = makeFolders(parent, permissions); !above) return above;
            if (::mkdir(path.c_str(), static_cast<mode_t>(permissions)) == 0) return OperationResult::done();
            error = errno;
        }
    }
    struct stat info {};
    // An existing folder is success, also when another process made it meanwhile. stat follows
    // links, so a symlink to a folder counts too.
    if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return OperationResult::done();
    return OperationResult::refused(systemError(path, error == EEXIST ? ENOTDIR : error));
}

CrossProcessLock::CrossProcessLock(const std::string& path) {
    const PathKind kind = pathKindAt(path);
    // A symlink is let through so that the open below reports it.
    if (kind != PathKind::missing && kind != PathKind::regular && kind != PathKind::symlink) {
        failure_ = kind == PathKind::folder ? systemError(path, EISDIR) : path + ": not a regular file";
        return;
    }
    // O_NOFOLLOW: a planted symlink fails with ELOOP instead of being followed.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
        failure_ = systemError(path, errno);
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        failure_ = path + ": not a regular file";
        return;
    }
    // Waits without a time limit. flock belongs to the open file, so a second lock on the same
    // path in this process waits as well; a thread must not take it twice.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            failure_ = systemError(path, errno);
            ::close(fd);
            return;
        }
    }
    // Set only once the lock is held; the failure paths above close the descriptor themselves.
    fd_ = fd;
}

CrossProcessLock::~CrossProcessLock() {
    // The file stays in place: if it were removed, a waiting process could lock the old file while
    // another locks a new one.
    if (fd_ >= 0) ::close(fd_); // closing releases the lock
}

} // namespace corvane
