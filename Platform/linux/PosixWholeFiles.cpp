#include "Platform/WholeFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace corvane {

namespace {

std::string systemError(const std::string& path, int error) {
    return path + ": " + std::generic_category().message(error);
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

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

} // namespace

WholeFileRead readWholeFile(const std::string& path) {
    WholeFileRead result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return result;
        result.outcome = WholeFileRead::Outcome::failed;
        result.reason = systemError(path, errno);
        return result;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            result.bytes.append(buffer, static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            // A folder opens but does not read (EISDIR).
            result.outcome = WholeFileRead::Outcome::failed;
            result.reason = systemError(path, errno);
            result.bytes.clear();
            ::close(fd);
            return result;
        }
        break;
    }
    ::close(fd);
    result.outcome = WholeFileRead::Outcome::read;
    return result;
}

std::optional<std::string> replaceWholeFile(const std::string& path, std::string_view bytes, unsigned permissions) {
    // mkostemp opens with O_EXCL: a name already taken, symlink or not, is never reused.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return systemError(folderOf(path), errno);
    int failure = 0;
    if (::fchmod(fd, static_cast<mode_t>(permissions)) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0) {
        failure = errno;
    }
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(temporary.c_str());
        return systemError(path, failure);
    }
    return std::nullopt;
}

std::optional<std::string> removeWholeFile(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return systemError(path, errno);
    }
    if (S_ISDIR(info.st_mode)) return systemError(path, EISDIR);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return systemError(path, errno);
    return std::nullopt;
}

} // namespace corvane
