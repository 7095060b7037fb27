/*
 * Measures a memory cgroup's page cache from memory.stat and asks the kernel to reclaim that many
 * bytes through memory.reclaim.
 */
#include "Platform/linux/CgroupMemory.h"

#include "Platform/linux/TextFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace corvane {

std::optional<std::uint64_t> memoryStatField(std::string_view stat, std::string_view key) {
    std::optional<std::uint64_t> value;
    forEachLine(stat, [&](std::string_view line) {
        // The space must follow the key at once, so "file" does not match a "file_mapped 4096"
        // line.
        if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ' ') {
            value = parseUInt64(line.substr(key.size() + 1));
        }
    });
    return value;
}

std::uint64_t cgroupPageCacheBytes(const std::filesystem::path& group) {
    const auto stat = readSmallFile(group / "memory.stat");
    if (!stat) return 0;
    if (auto file = memoryStatField(*stat, "file")) return *file;
    if (auto total = memoryStatField(*stat, "total_cache")) return *total;
    return memoryStatField(*stat, "cache").value_or(0);
}

int writeCgroupFile(const std::filesystem::path& path, const std::string& text) {
    // Without O_CREAT a kernel that lacks the control file gives ENOENT here, which the caller
    // gets back as the refusal.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = 0;
    for (;;) {
        if (::write(fd, text.data(), text.size()) >= 0) break;
        if (errno == EINTR) continue;
        error = errno;
        break;
    }
    ::close(fd);
    return error;
}

int reclaimCgroupPageCache(const std::filesystem::path& group) {
    const std::uint64_t cached = cgroupPageCacheBytes(group);
    // With no cache, or a memory.stat that cannot be read, nothing is written and the result is 0.
    if (cached == 0) return 0;
    const auto path = group / "memory.reclaim";
    // Newer kernels can leave anonymous memory alone; older ones refuse the word.
    int error = writeCgroupFile(path, std::to_string(cached) + " swappiness=0");
    // Only EINVAL leads to the plain byte count; other errors would not be cured by dropping the
    // swappiness word.
    if (error == EINVAL) error = writeCgroupFile(path, std::to_string(cached));
    return error == EAGAIN ? 0 : error;
}

} // namespace corvane
