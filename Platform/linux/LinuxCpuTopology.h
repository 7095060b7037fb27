#pragma once
// Which CPUs are efficiency cores, from the sysfs CPU topology.

#include <filesystem>
#include <string_view>
#include <vector>

namespace corvane {

// A kernel CPU list such as "0-3,8,10-11"; empty on malformed text.
std::vector<int> parseCpuList(std::string_view text);

// Online CPUs, from <sysRoot>/devices/system/cpu/online.
std::vector<int> readOnlineCpus(const std::filesystem::path& sysRoot = "/sys");

// Online efficiency cores: the hybrid "cpu_atom" list where the kernel provides one, else the CPUs whose
// cpu_capacity is below the largest. Empty when the topology does not tell them apart.
std::vector<int> readEfficiencyCpus(const std::filesystem::path& sysRoot = "/sys");

} // namespace corvane
