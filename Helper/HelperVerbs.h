#pragma once
// The privileged helper's fixed verbs. Arguments are checked twice: their form when the request is
// parsed (names, numbers in range, words from fixed lists; never a path, command or pattern), and,
// when it runs, that each named device exists under the sysfs class it belongs to. The same code
// runs in-process when Corvane is root and in the helper executable started through pkexec.

#include "Models/CorvaneTypes.h"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvane::helper {

enum class Verb { chargeLimit, wakeup, wakeOnLan, wowlan, peerToPeer, platformProfile, dropCaches };

struct Request {
    Verb verb = Verb::dropCaches;
    std::vector<std::string> arguments; // already checked for form
};

// The parsed request, or why it was refused (a sentence without a final period).
using ParseResult = std::variant<Request, std::string>;
ParseResult parseRequest(const std::vector<std::string>& words);

// Where the verbs act: "/" in the product; a fixture tree in tests.
struct Roots {
    std::filesystem::path sys = "/sys";
    std::filesystem::path proc = "/proc";
    // Wireless settings go through this tool (nl80211 in shell terms); empty: refuse them.
    std::filesystem::path iw = "/usr/sbin/iw";
};

// Refused with why, without a final period; done with what a verb reports (wol: the modes set before).
OperationResult runRequest(const Request& request, const Roots& roots);

// The threshold writes for a new end, in an order the driver accepts: each leaves the start below the
// end. oldStart is none where the battery has no start threshold.
struct ThresholdWrite {
    bool start = false; // the start threshold, else the end
    long percent = 0;
    bool operator==(const ThresholdWrite&) const = default;
};
std::vector<ThresholdWrite> chargeThresholdWrites(std::optional<long> oldStart, long newEnd);

// A device or interface name as the kernel gives them: letters, digits, '_', '-', '.', ':' (no
// leading dot), at most 32 characters.
bool isDeviceName(const std::string& word);

// The usage text the helper prints when refused.
const char* usageText();

} // namespace corvane::helper
