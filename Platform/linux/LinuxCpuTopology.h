#pragma once
// Which processors are efficiency cores, from sysfs.

#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace corvane {

// A kernel cpu list ("0-3,8,10-11"); none when malformed or absurdly large.
std::optional<std::vector<int>> parseCpuList(std::string_view text);

// The efficiency cores among cpus: the hybrid "cpu_atom" list when the machine has one, else the processors
// whose cpu_capacity is below the largest; empty (all performance cores) when neither tells them apart.
std::set<int> readEfficiencyCores(const std::filesystem::path& sysRoot, const std::vector<int>& cpus);

} // namespace corvane
