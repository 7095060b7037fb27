#include "Platform/linux/SysfsValues.h"

#include "Platform/linux/TextFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace corvane {

std::optional<std::string> readSysfsText(const std::filesystem::path& path) {
    auto line = readFirstLine(path);
    if (!line) return std::nullopt;
    return std::string(trim(*line));
}

std::optional<std::int64_t> readSysfsInteger(const std::filesystem::path& path, std::int64_t min, std::int64_t max) {
    auto text = readSysfsText(path);
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    while (!digits.empty() &&
           ((digits.back() >= 'a' && digits.back() <= 'z') || (digits.back() >= 'A' && digits.back() <= 'Z'))) {
        digits.remove_suffix(1);
    }
    if (digits.empty() || digits.back() < '0' || digits.back() > '9') return std::nullopt;
    auto value = parseInt64(digits);
    if (!value || *value < min || *value > max) return std::nullopt;
    return value;
}

std::vector<std::string> sortedEntryNames(const std::filesystem::path& dir) {
    // Plain getdents64 on one descriptor: sysfs folders are listed every second, and a directory stream
    // costs three more system calls per listing (stat and flag fiddling) for nothing we use.
    std::vector<std::string> names;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    alignas(8) char buffer[8192];
    for (;;) {
        const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // end, or an error that only ends the listing
        for (ssize_t offset = 0; offset < n;) {
            dirent64 entry;
            std::memcpy(&entry, buffer + offset, offsetof(dirent64, d_name));
            const char* name = buffer + offset + offsetof(dirent64, d_name);
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) names.emplace_back(name);
            if (entry.d_reclen == 0) break;
            offset += entry.d_reclen;
        }
    }
    ::close(fd);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace corvane
