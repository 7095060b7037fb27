/*
 * Turns the words of a command line into one change to a Linux machine's charging, wake, wireless,
 * profile or cache settings. parseRequest checks the verb and its arguments against a fixed shape,
 * then runRequest picks the handler, which writes a sysfs or procfs attribute, makes an ethtool
 * ioctl or runs iw. Handlers put names straight into paths and argument lists and index arguments
 * without counting them, so they need a Request that parseRequest produced. Roots says where
 * sysfs, procfs and iw are found. Nothing is remembered between requests, and handlers report
 * failure through the returned result.
 */
#include "Helper/HelperVerbs.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <spawn.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::helper {

namespace {

namespace fs = std::filesystem;

// Bounds both device names and profile words.
constexpr std::size_t kMaxNameLength = 32;

// Wake-on-LAN modes by their ethtool letters. SecureOn is left out: restoring it would need its
// password, which is not ours to hold.
struct WolMode {
    char letter;
    std::uint32_t bit;
};
// The table order is also the order in which wakeOnLan reports earlier modes: magic packet and PHY
// together read "pg", never "gp". Its size caps the length of a modes word too.
constexpr std::array<WolMode, 7> kWolModes = {{{'p', WAKE_PHY},
                                               {'u', WAKE_UCAST},
                                               {'m', WAKE_MCAST},
                                               {'b', WAKE_BCAST},
                                               {'a', WAKE_ARP},
                                               {'g', WAKE_MAGIC},
                                               {'f', WAKE_FILTER}}};

// These words reach iw unchanged, so they must be spelled as iw spells them. The size of the list
// also bounds how many triggers parseRequest accepts.
constexpr std::array<const char*, 7> kWowlanTriggers = {
    "any",           "disconnect", "magic-packet", "gtk-rekey-failure", "eap-identity-request", "4way-handshake",
    "rfkill-release"};

// A decimal number within min to max, or none. Three digits at most means std::stol can neither
// throw nor overflow: "080" gives 80, while "1000", "-5" and an empty word give none.
std::optional<long> smallNumber(const std::string& word, long min, long max) {
    if (word.empty() || word.size() > 3) return std::nullopt;
    if (!std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    const long value = std::stol(word);
    if (value < min || value > max) return std::nullopt;
    return value;
}

// Either "d" alone, which turns every mode off, or known letters without repeats. "pg" passes;
// "gg" fails as a repeat and "dg" fails because d is not in the table.
bool isWolModes(const std::string& word) {
    if (word == "d") return true;
    if (word.empty() || word.size() > kWolModes.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const bool known = std::any_of(kWolModes.begin(), kWolModes.end(),
                                       [c = word[i]](const WolMode& mode) { return mode.letter == c; });
        // Searching only ahead is enough, since the first copy of a repeated letter already finds
        // the second.
        if (!known || word.find(word[i], i + 1) != std::string::npos) return false;
    }
    return true;
}

bool isWowlanTrigger(const std::string& word) {
    return std::any_of(kWowlanTriggers.begin(), kWowlanTriggers.end(),
                       [&word](const char* trigger) { return word == trigger; });
}

// Checks the shape only; platformProfile decides whether the machine offers the word. Digits,
// capitals and underscores are refused.
bool isProfileWord(const std::string& word) {
    return !word.empty() && word.size() <= kMaxNameLength && word[0] != '-' &&
           std::all_of(word.begin(), word.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

// A missing or unreadable file gives an empty string, the same as an empty one. Callers rely on
// that: it matches no type, is no number and lists no choices.
std::string readFirstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

// The error_code overload keeps a failed lookup from throwing; it counts as not present.
bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// One write of a sysfs or procfs attribute; the kernel's refusal comes back as errno.
OperationResult writeAttribute(const fs::path& path, const std::string& value, const std::string& what) {
    // Without O_CREAT a missing attribute is an error and never becomes a new file. O_NOFOLLOW
    // refuses a link only in the last part of the path, so the linked device folders under
    // /sys/class still work.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {false, "cannot open " + what + ": " + std::strerror(errno)};
    // The value must go in one write, because the kernel treats each write to an attribute as a
    // complete setting. A short write is therefore reported and not continued.
    const ssize_t written = ::write(fd, value.data(), value.size());
    // Saved now because close may overwrite errno.
    const int writeErrno = errno;
    ::close(fd);
    if (written != static_cast<ssize_t>(value.size())) {
        // A short write sets no errno, so EIO stands in for it.
        return {false, what + " refused " + value + ": " + std::strerror(written < 0 ? writeErrno : EIO)};
    }
    return {true, ""};
}

// ran tells only that the tool was started; it can be true for a tool that failed. status is the
// exit code, or -1 when the tool did not start or was ended by a signal.
struct ToolResult {
    bool ran = false;
    int status = -1;
    std::string output;
};

// The tool by its absolute path, with an empty environment; output and errors together.
ToolResult runTool(const fs::path& tool, const std::vector<std::string>& arguments) {
    ToolResult result;
    int pipeEnds[2];
    // Both ends close themselves when the tool is executed. The copies made by dup2 below do not
    // carry that flag, so the tool keeps just its output and error streams.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    // argv points into these strings, so the vector must be complete before the pointers are taken
    // and must outlive the spawn.
    std::vector<std::string> words{tool.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    char* environment[] = {nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned == 0) {
        char buffer[4096];
        ssize_t n;
        // End of file comes only when every write end is closed, which is why the parent closes
        // its own before reading. An interrupted read is tried again.
        while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
            // Past 1 MiB the output is still read but dropped, so the tool never blocks on a full
            // pipe. The size is tested before appending, so the text can end up to 4095 bytes
            // over.
            if (n > 0 && result.output.size() < (1u << 20)) result.output.append(buffer, static_cast<std::size_t>(n));
        }
        int status = 0;
        // Waiting comes after reading: a tool with more output than the pipe holds would otherwise
        // never exit. The wait also reaps the child.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        result.ran = true;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(pipeEnds[0]);
    return result;
}

// Takes a copy because it trims it. "a\nb\n" gives "b", and text without an inner line break comes
// back whole.
std::string lastLine(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const auto cut = text.rfind('\n');
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

// For commands where only success matters; the last line of output becomes the reason on failure.
// peerToPeer calls runTool itself because it has to look at the output.
OperationResult runIw(const Roots& roots, const std::vector<std::string>& arguments) {
    if (roots.iw.empty() || !present(roots.iw)) return {false, "iw is not installed"};
    const ToolResult result = runTool(roots.iw, arguments);
    if (!result.ran) return {false, "iw could not be started"};
    if (result.status != 0) {
        const std::string why = lastLine(result.output);
        return {false, "iw failed" + (why.empty() ? std::string() : ": " + why)};
    }
    return {true, ""};
}

// The first P2P device's wdev id on the phy with this index, from `iw dev`.
std::optional<std::string> peerToPeerWdev(const std::string& iwDevOutput, const std::string& phyIndex) {
    std::istringstream lines(iwDevOutput);
    std::string line;
    bool onPhy = false;
    std::string wdev;
    while (std::getline(lines, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        const std::string trimmed = line.substr(start);
        if (trimmed.starts_with("phy#")) {
            // A heading such as "phy#0" is matched by its number, "0". Each heading also drops the
            // id collected so far, so it cannot carry over to another phy.
            onPhy = trimmed.substr(4) == phyIndex;
            wdev.clear();
        } else if (onPhy && (trimmed.starts_with("Interface ") || trimmed.starts_with("Unnamed/"))) {
            // A new device starts here. Clearing the id keeps a later type line from pairing with
            // the previous device.
            wdev.clear();
        } else if (onPhy && trimmed.starts_with("wdev ")) {
            wdev = trimmed.substr(5);
        } else if (onPhy && trimmed == "type P2P-device" && !wdev.empty()) {
            // The id becomes an argument of iw, so its form is checked: "0x" and 1 to 16 hex
            // digits, at most 18 characters, which covers 64 bits. A malformed id is passed over
            // and the search goes on.
            const bool hex = wdev.starts_with("0x") && wdev.size() > 2 && wdev.size() <= 18 &&
                             std::all_of(wdev.begin() + 2, wdev.end(), [](char c) { return std::isxdigit(c) != 0; });
            if (hex) return wdev;
        }
    }
    return std::nullopt;
}

OperationResult chargeLimit(const Roots& roots, const std::string& battery, long end) {
    const fs::path dir = roots.sys / "class/power_supply" / battery;
    // The type check turns away other power supplies, such as a mains adapter, that live in the
    // same folder.
    if (!present(dir) || readFirstLine(dir / "type") != "Battery") return {false, "no battery " + battery};
    const fs::path endFile = dir / "charge_control_end_threshold";
    const fs::path startFile = dir / "charge_control_start_threshold";
    if (!present(endFile)) return {false, battery + " has no charge threshold"};
    std::optional<long> oldStart;
    // No start file leaves oldStart empty. A start file without a number from 0 to 100 counts as
    // 0, which lies below any valid end, so only the end is then written.
    if (present(startFile)) oldStart = smallNumber(readFirstLine(startFile), 0, 100).value_or(0);
    // The order matters to the driver, so the writes run as listed and stop at the first refusal.
    for (const ThresholdWrite& write : chargeThresholdWrites(oldStart, end)) {
        const OperationResult outcome =
            write.start ? writeAttribute(startFile, std::to_string(write.percent), battery + " start threshold")
                        : writeAttribute(endFile, std::to_string(write.percent), battery + " end threshold");
        if (!outcome.success) return outcome;
    }
    return {true, ""};
}

OperationResult wakeup(const Roots& roots, const std::string& sysClass, const std::string& name,
                       const std::string& state) {
    // The setting belongs to the hardware device behind the interface or phy, hence the step
    // through "device".
    const fs::path file = roots.sys / "class" / sysClass / name / "device/power/wakeup";
    if (!present(roots.sys / "class" / sysClass / name)) return {false, "no device " + name};
    if (!present(file)) return {false, name + " has no wake setting"};
    return writeAttribute(file, state, name + " wake setting");
}

// Either entry is enough to count as wireless.
bool isWireless(const Roots& roots, const std::string& interface) {
    const fs::path dir = roots.sys / "class/net" / interface;
    return present(dir / "wireless") || present(dir / "phy80211");
}

// On success the message is not an error text but the letters of the modes set before, or "d" for
// none.
OperationResult wakeOnLan(const Roots& roots, const std::string& interface, const std::string& modes) {
    if (!present(roots.sys / "class/net" / interface)) return {false, "no interface " + interface};
    if (isWireless(roots, interface)) return {false, interface + " is wireless"};
    // The socket only gives the ioctl something to act on; nothing is sent through it.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {false, std::string("no socket: ") + std::strerror(errno)};
    ethtool_wolinfo wol{};
    ifreq request{};
    // The struct starts zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays
    // terminated.
    std::strncpy(request.ifr_name, interface.c_str(), IFNAMSIZ - 1);
    request.ifr_data = reinterpret_cast<char*>(&wol);
    // Reading comes first: it fills in the supported and current modes, and the same struct is
    // then reused for the set.
    wol.cmd = ETHTOOL_GWOL;
    if (::ioctl(fd, SIOCETHTOOL, &request) != 0) {
        const int error = errno;
        ::close(fd);
        return {false, interface + " wake-on-LAN cannot be read: " + std::strerror(error)};
    }
    std::uint32_t wanted = 0;
    if (modes != "d") {
        for (char letter : modes) {
            for (const WolMode& mode : kWolModes) {
                if (mode.letter == letter) wanted |= mode.bit;
            }
        }
    }
    // One unsupported mode refuses the whole request: asking for "pg" where only g is supported
    // leaves the p bit over.
    if ((wanted & ~wol.supported) != 0) {
        ::close(fd);
        return {false, interface + " does not support wake-on-LAN mode " + modes};
    }
    // What was set before, so a caller that could not read it can put it back.
    std::string previous;
    for (const WolMode& mode : kWolModes) {
        if (wol.wolopts & mode.bit) previous += mode.letter;
    }
    if (previous.empty()) previous = "d";
    // Nothing to change, so the driver is not asked to set anything. With no supported modes, only
    // "d" can get this far.
    if (wol.supported == 0 || wol.wolopts == wanted) {
        ::close(fd);
        return {true, previous};
    }
    wol.cmd = ETHTOOL_SWOL;
    // Replaces the whole set; modes that are on but not asked for go off.
    wol.wolopts = wanted;
    const int result = ::ioctl(fd, SIOCETHTOOL, &request);
    const int error = errno;
    ::close(fd);
    if (result != 0) return {false, interface + " refused wake-on-LAN " + modes + ": " + std::strerror(error)};
    return {true, previous};
}

// The words after the phy follow unchanged: "phy0 enable magic-packet" becomes "iw phy phy0 wowlan
// enable magic-packet".
OperationResult wowlan(const Roots& roots, const std::vector<std::string>& arguments) {
    const std::string& phy = arguments[0];
    if (!present(roots.sys / "class/ieee80211" / phy)) return {false, "no wireless phy " + phy};
    std::vector<std::string> words{"phy", phy, "wowlan"};
    words.insert(words.end(), arguments.begin() + 1, arguments.end());
    return runIw(roots, words);
}

OperationResult peerToPeer(const Roots& roots, const std::string& phy, const std::string& action) {
    const fs::path dir = roots.sys / "class/ieee80211" / phy;
    if (!present(dir)) return {false, "no wireless phy " + phy};
    // iw lists devices under the phy's number, while the request gives its name, and a phy can be
    // renamed; the index file links the two.
    const std::string index = readFirstLine(dir / "index");
    if (index.empty()) return {false, phy + " has no index"};
    if (roots.iw.empty() || !present(roots.iw)) return {false, "iw is not installed"};
    const ToolResult devices = runTool(roots.iw, {"dev"});
    if (!devices.ran || devices.status != 0) return {false, "iw could not list the wireless devices"};
    const auto wdev = peerToPeerWdev(devices.output, index);
    if (!wdev) return {false, phy + " has no peer-to-peer device"};
    // A P2P device has no network interface name, so it is addressed by its wdev id.
    const ToolResult result = runTool(roots.iw, {"wdev", *wdev, "p2p", action});
    if (!result.ran) return {false, "iw could not be started"};
    // nl80211 answers a stop of a device that is not running with ENETDOWN: it is stopped already.
    if (result.status == 0 || (action == "stop" && result.output.find("(-100)") != std::string::npos)) {
        return {true, ""};
    }
    const std::string why = lastLine(result.output);
    return {false, "iw failed" + (why.empty() ? std::string() : ": " + why)};
}

// Only a word the platform lists is written. The choices are split at spaces and compared whole,
// and a missing choices file offers none, so the request is refused.
OperationResult platformProfile(const Roots& roots, const std::string& profile) {
    const fs::path file = roots.sys / "firmware/acpi/platform_profile";
    if (!present(file)) return {false, "no platform profile"};
    std::istringstream choices(readFirstLine(roots.sys / "firmware/acpi/platform_profile_choices"));
    std::string choice;
    while (choices >> choice) {
        if (choice == profile) return writeAttribute(file, profile, "platform profile");
    }
    return {false, "the platform has no profile " + profile};
}

OperationResult dropCaches(const Roots& roots) {
    // Dirty pages cannot be dropped: write them out first.
    ::sync();
    // The value 1 drops the page cache only and leaves cached directory entries and inodes.
    return writeAttribute(roots.proc / "sys/vm/drop_caches", "1", "drop_caches");
}

} // namespace

// Lists the writes in the order they must be made. Start 75 and new end 80 need only the end.
// Start 80 and new end 60 give start 55, then end 60. A new end of 3 would put the start at -2, so
// it is held at 0.
std::vector<ThresholdWrite> chargeThresholdWrites(std::optional<long> oldStart, long newEnd) {
    // The driver refuses an end at or below the start: a start in the way moves below the new end.
    if (!oldStart || *oldStart < newEnd) return {{false, newEnd}};
    // The start only ever moves down, below both ends, so it goes first.
    return {{true, std::max(0L, newEnd - 5)}, {false, newEnd}};
}

// The name becomes one part of a path and a tool argument. Without slashes or a leading dot it
// cannot leave its folder, and without a leading hyphen it cannot be taken for an option.
bool isDeviceName(const std::string& word) {
    if (word.empty() || word.size() > kMaxNameLength || word[0] == '.' || word[0] == '-') return false;
    return std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.' || c == ':';
    });
}

// Written by hand, so it must be kept in step with parseRequest, the threshold range and the mode
// letters.
const char* usageText() {
    return "usage: corvane-helper VERB ARGUMENTS\n"
           "  charge-limit BATTERY END         end threshold 1-100 (start kept below it)\n"
           "  wakeup net|ieee80211 NAME enabled|disabled\n"
           "  wol INTERFACE MODES              d, or letters of pumbagf\n"
           "  wowlan PHY disable | enable TRIGGER...\n"
           "  p2p PHY stop|start\n"
           "  platform-profile PROFILE\n"
           "  drop-caches\n";
}

// Gives a Request, or a string saying what was expected. Only form is checked, not whether the
// device exists. In each condition the count is tested first, which keeps the indexing after it in
// range.
ParseResult parseRequest(const std::vector<std::string>& words) {
    if (words.empty()) return std::string("no verb");
    const std::string& verb = words[0];
    const std::vector<std::string> arguments(words.begin() + 1, words.end());
    auto count = [&](std::size_t n) { return arguments.size() == n; };
    if (verb == "charge-limit") {
        if (!count(2) || !isDeviceName(arguments[0])) return std::string("charge-limit takes a battery and a percent");
        // The number is checked here but kept as text; runRequest converts it again.
        if (!smallNumber(arguments[1], 1, 100)) return std::string("the end threshold must be 1 to 100");
        return Request{Verb::chargeLimit, arguments};
    }
    if (verb == "wakeup") {
        if (!count(3) || (arguments[0] != "net" && arguments[0] != "ieee80211") || !isDeviceName(arguments[1]) ||
            (arguments[2] != "enabled" && arguments[2] != "disabled")) {
            return std::string("wakeup takes net or ieee80211, a device and enabled or disabled");
        }
        return Request{Verb::wakeup, arguments};
    }
    if (verb == "wol") {
        if (!count(2) || !isDeviceName(arguments[0]) || !isWolModes(arguments[1])) {
            return std::string("wol takes an interface and d or letters of pumbagf");
        }
        return Request{Verb::wakeOnLan, arguments};
    }
    if (verb == "wowlan") {
        const bool disable = count(2) && arguments[1] == "disable";
        // At least one trigger and at most seven, so 3 to 9 arguments with the phy and "enable".
        const bool enable = arguments.size() >= 3 && arguments.size() <= 2 + kWowlanTriggers.size() &&
                            arguments[1] == "enable" &&
                            std::all_of(arguments.begin() + 2, arguments.end(), isWowlanTrigger);
        // The empty test has to come before arguments[0] is read.
        if (arguments.empty() || !isDeviceName(arguments[0]) || !(disable || enable)) {
            return std::string("wowlan takes a phy and disable, or enable and known triggers");
        }
        return Request{Verb::wowlan, arguments};
    }
    if (verb == "p2p") {
        if (!count(2) || !isDeviceName(arguments[0]) || (arguments[1] != "stop" && arguments[1] != "start")) {
            return std::string("p2p takes a phy and stop or start");
        }
        return Request{Verb::peerToPeer, arguments};
    }
    if (verb == "platform-profile") {
        if (!count(1) || !isProfileWord(arguments[0])) return std::string("platform-profile takes a profile name");
        return Request{Verb::platformProfile, arguments};
    }
    if (verb == "drop-caches") {
        if (!count(0)) return std::string("drop-caches takes no argument");
        return Request{Verb::dropCaches, arguments};
    }
    return std::string("unknown verb");
}

// Expects a Request from parseRequest, since the counts are not checked again.
OperationResult runRequest(const Request& request, const Roots& roots) {
    const auto& a = request.arguments;
    switch (request.verb) {
    // The dereference holds only while this range matches the one in parseRequest; change both
    // together.
    case Verb::chargeLimit: return chargeLimit(roots, a[0], *smallNumber(a[1], 1, 100));
    case Verb::wakeup: return wakeup(roots, a[0], a[1], a[2]);
    case Verb::wakeOnLan: return wakeOnLan(roots, a[0], a[1]);
    case Verb::wowlan: return wowlan(roots, a);
    case Verb::peerToPeer: return peerToPeer(roots, a[0], a[1]);
    case Verb::platformProfile: return platformProfile(roots, a[0]);
    case Verb::dropCaches: return dropCaches(roots);
    }
    // Reached only by a verb value that has no case above.
    return {false, "unknown verb"};
}

} // namespace corvane::helper
