#pragma once
// Small operations on a memory cgroup's files, shared by the purge and the container trim.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// A "key value" line of a memory.stat text.
std::optional<std::uint64_t> memoryStatField(std::string_view stat, std::string_view key);

// The group's page cache in bytes: "file" on cgroup v2, "total_cache" (else "cache") on v1; 0 unread.
std::uint64_t cgroupPageCacheBytes(const std::filesystem::path& group);

// Writes text in one write(2): 0, or the errno of the refusal.
int writeCgroupFile(const std::filesystem::path& path, const std::string& text);

// Asks a cgroup v2 group's memory.reclaim for its page cache: 0, or the errno of the refusal. The
// kernel's EAGAIN (it reclaimed less than asked) counts as done.
int reclaimCgroupPageCache(const std::filesystem::path& group);

} // namespace corvane
