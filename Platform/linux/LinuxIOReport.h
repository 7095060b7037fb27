#pragma once
// IOReport entry points served from Linux sources: "Energy Model" from powercap energy counters,
// "CPU Stats" from /proc/stat ticks per processor and per cluster.

#include "Platform/IOReport.h"

#include <filesystem>
#include <optional>

namespace corvane {

// The table, or none when neither energy counters nor processor ticks can be read.
std::optional<IOReportLibrary> loadLinuxIOReport(const std::filesystem::path& procRoot = "/proc",
                                                 const std::filesystem::path& sysRoot = "/sys");

// Later minus earlier, channel by channel (matched by name; channels new in later are left out): state
// residencies are subtracted (a counter that went back counts 0); raw elements stay the later, cumulative ones.
PropertyDictionary ioReportDelta(const PropertyDictionary& earlier, const PropertyDictionary& later);

} // namespace corvane
