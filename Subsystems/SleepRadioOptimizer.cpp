/*
 * Switches off what can wake a sleeping machine and the Wi-Fi peer-to-peer radio, and puts both
 * back. Each half works through a platform service when one was given and otherwise through pmset
 * or ifconfig. With the services, what was changed is kept as text in two records, loaded during a
 * change and saved near its end, so that a later call can undo it. The public methods take mutex_
 * and the private helpers count on it being held. State flags are cached; a query reads the system
 * only while its flag is not yet known.
 */
#include "Subsystems/SleepRadioOptimizer.h"

#include <algorithm>
#include <array>
#include <utility>

namespace corvane {

namespace {

constexpr const char* pmsetPath = "/usr/bin/pmset";
constexpr const char* ifconfigPath = "/sbin/ifconfig";
constexpr const char* awdlInterface = "awdl0";

// The order matters to no one but is kept stable so runs are comparable.
constexpr std::array<const char*, 4> wakeSettings = {"tcpkeepalive", "womp", "powernap", "proximitywake"};

// Checks the causes from earliest to latest, so exitStatus is read only when the command started,
// ended in time and left one.
std::string failureText(const std::string& launchPath, const CommandResult& result) {
    if (!result.started) return launchPath + " could not be started.";
    if (result.timedOut) return launchPath + " did not finish.";
    if (!result.exitStatus) return launchPath + " was ended by a signal.";
    return launchPath + " exited with status " + std::to_string(*result.exitStatus) + ".";
}

} // namespace

// Leaves wake_ and radio_ null, which sends both halves down the command path.
SleepRadioOptimizerEngine::SleepRadioOptimizerEngine(std::shared_ptr<CommandRunner> runner)
    : runner_(std::move(runner)) {}

SleepRadioOptimizerEngine::SleepRadioOptimizerEngine(std::shared_ptr<CommandRunner> runner,
                                                     std::shared_ptr<NetworkWake> wake,
                                                     std::shared_ptr<PeerToPeerRadio> radio, KeptText wakeRecord,
                                                     KeptText radioRecord)
    : runner_(std::move(runner)), wake_(std::move(wake)), radio_(std::move(radio)), wakeRecord_(std::move(wakeRecord)),
      radioRecord_(std::move(radioRecord)) {}

CommandResult SleepRadioOptimizerEngine::execute(const std::string& launchPath,
                                                 const std::vector<std::string>& arguments) {
    if (!runner_) return {};
    return runner_->run(launchPath, arguments, CaptureMode::mergedOutputAndError);
}

std::string SleepRadioOptimizerEngine::runCommand(const std::string& launchPath,
                                                  const std::vector<std::string>& arguments) {
    return execute(launchPath, arguments).output;
}

OperationResult SleepRadioOptimizerEngine::runSetting(const std::string& launchPath,
                                                      const std::vector<std::string>& arguments) {
    const auto result = execute(launchPath, arguments);
    if (result.succeeded()) return OperationResult::done();
    return OperationResult::refused(failureText(launchPath, result));
}

OperationResult SleepRadioOptimizerEngine::setZeroDarkWakeSleep(bool enabled) {
    std::lock_guard lock(mutex_);
    if (wake_) return setNetworkWakeOff(enabled);
    const std::string value = enabled ? "0" : "1";
    for (const char* setting : wakeSettings) {
        // Stop at the first refusal: the flag must not claim a state the system was never put in.
        if (auto set = runSetting(pmsetPath, {"-a", setting, value}); !set) {
            return OperationResult::refused(std::string("Failed to set ") + setting + ": " + set.message);
        }
    }
    zeroDarkWakeEnabled_ = enabled;
    zeroDarkWakeKnown_ = true;
    if (enabled) return {true, "Zero dark-wake sleep engaged. tcpkeepalive, womp, and powernap disabled."};
    return {true, "Standard sleep mode restored."};
}

OperationResult SleepRadioOptimizerEngine::setAWDLGated(bool gated) {
    std::lock_guard lock(mutex_);
    if (radio_) return setPeerToPeerStopped(gated);
    if (auto set = runSetting(ifconfigPath, {awdlInterface, gated ? "down" : "up"}); !set) {
        return OperationResult::refused(std::string(gated ? "Failed to take down " : "Failed to bring up ") +
                                        awdlInterface + ": " + set.message);
    }
    awdlGated_ = gated;
    awdlGatedKnown_ = true;
    if (gated) return {true, "AWDL radio gated (awdl0 down). Wi-Fi channel hopping eliminated."};
    return {true, "AWDL restored (AirDrop/Sidecar active)."};
}

// Reads again even when the flags are known; this is how changes made outside the program reach
// the cached answers.
void SleepRadioOptimizerEngine::checkCurrentStatus() {
    std::lock_guard lock(mutex_);
    readBackLocked();
}

// Refreshes both halves whichever was asked for, since it marks both as known at the end. The
// caller already holds the mutex, so it must not be locked here.
void SleepRadioOptimizerEngine::readBackLocked() {
    // pmset pads its columns: "tcpkeepalive" then eight spaces then the value.
    if (wake_)
        readBackNetworkWake();
    else
        zeroDarkWakeEnabled_ = runCommand(pmsetPath, {"-g"}).find("tcpkeepalive        0") != std::string::npos;
    if (radio_)
        readBackPeerToPeer();
    else
        awdlGated_ = runCommand(ifconfigPath, {awdlInterface}).find("UP") == std::string::npos;
    zeroDarkWakeKnown_ = awdlGatedKnown_ = true;
}

bool SleepRadioOptimizerEngine::hasNetworkWakeSource() {
    std::lock_guard lock(mutex_);
    if (!zeroDarkWakeKnown_) readBackLocked();
    return hasNetworkWakeSource_;
}

bool SleepRadioOptimizerEngine::hasPeerToPeerDevice() {
    std::lock_guard lock(mutex_);
    if (!awdlGatedKnown_) readBackLocked();
    return hasPeerToPeerDevice_;
}

namespace {

// One kept setting: "kind device setting", entries separated by ';'.
struct KeptSetting {
    WakeSourceKind kind;
    std::string device;
    std::string setting;
};

// These words are stored in the saved record, so changing one makes older entries unreadable:
// parseKeptSettings drops kinds it does not know.
const char* kindWord(WakeSourceKind kind) {
    switch (kind) {
    case WakeSourceKind::wakeOnLan: return "wol";
    case WakeSourceKind::wakeOnWireless: return "wowlan";
    case WakeSourceKind::deviceWakeup: return "wakeup";
    }
    return "";
}

// Searches through kindWord instead of holding a second table, so the two directions cannot
// disagree; a new kind has to be added to this list as well.
std::optional<WakeSourceKind> kindOfWord(const std::string& word) {
    for (auto kind : {WakeSourceKind::wakeOnLan, WakeSourceKind::wakeOnWireless, WakeSourceKind::deviceWakeup}) {
        if (word == kindWord(kind)) return kind;
    }
    return std::nullopt;
}

// Empty parts are dropped: "a;;b;" gives a and b, and an empty text gives no parts.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == separator) {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// An entry needs exactly three words, so neither device nor setting may hold a space or ';'. "wol
// eth0 g;wakeup x" yields one entry, as the second has only two words.
std::vector<KeptSetting> parseKeptSettings(const std::string& text) {
    std::vector<KeptSetting> kept;
    for (const std::string& entry : split(text, ';')) {
        const auto words = split(entry, ' ');
        if (words.size() != 3) continue;
        if (auto kind = kindOfWord(words[0])) kept.push_back({*kind, words[1], words[2]});
    }
    return kept;
}

// Inverse of parseKeptSettings. Order is kept, so an unchanged list gives the identical text and
// the caller can tell that no save is needed.
std::string joinKeptSettings(const std::vector<KeptSetting>& kept) {
    std::string text;
    for (const KeptSetting& entry : kept) {
        if (!text.empty()) text += ';';
        text += std::string(kindWord(entry.kind)) + ' ' + entry.device + ' ' + entry.setting;
    }
    return text;
}

std::string describe(WakeSourceKind kind, const std::string& device) {
    switch (kind) {
    case WakeSourceKind::wakeOnLan: return device + " wake-on-LAN";
    case WakeSourceKind::wakeOnWireless: return device + " wake-on-wireless";
    case WakeSourceKind::deviceWakeup: return device + " device wakeup";
    }
    return device;
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : separator) + part;
    return text;
}

// Without a load function the record reads as empty; without a save function saving counts as
// failed.
std::string load(const SleepRadioOptimizerEngine::KeptText& kept) { return kept.load ? kept.load() : std::string(); }
bool save(const SleepRadioOptimizerEngine::KeptText& kept, const std::string& text) {
    return kept.save && kept.save(text).success;
}

} // namespace

void SleepRadioOptimizerEngine::readBackNetworkWake() {
    const auto sources = wake_->read();
    hasNetworkWakeSource_ = !sources.empty();
    // none_of is true for an empty list, so without the first test a machine with no sources would
    // count as having them turned off.
    zeroDarkWakeEnabled_ = hasNetworkWakeSource_ &&
                           std::none_of(sources.begin(), sources.end(), [](const WakeSource& s) { return s.armed; });
}

// Gating is judged from the saved record, not from the devices: each one present must be listed
// there as "phy wdev". A device that came back with another wdev is not listed, so the answer
// turns to false.
void SleepRadioOptimizerEngine::readBackPeerToPeer() {
    const auto devices = radio_->read();
    const auto stopped = split(load(radioRecord_), ';');
    hasPeerToPeerDevice_ = !devices.empty();
    awdlGated_ = hasPeerToPeerDevice_ && std::all_of(devices.begin(), devices.end(), [&](const PeerToPeerDevice& d) {
                     return std::find(stopped.begin(), stopped.end(), d.phy + ' ' + d.wdev) != stopped.end();
                 });
}

// Turning off records the setting each armed source had; turning on replays that record. One
// failing source does not stop the rest, but any failure makes the whole result false, with the
// failed ones named.
OperationResult SleepRadioOptimizerEngine::setNetworkWakeOff(bool off) {
    const std::string before = load(wakeRecord_);
    std::vector<KeptSetting> kept = parseKeptSettings(before);
    std::vector<std::string> changed;
    std::vector<std::string> failures;
    if (off) {
        const auto sources = wake_->read();
        if (sources.empty()) {
            readBackNetworkWake();
            return {false, "No network wake source on this machine: nothing to turn off."};
        }
        for (const WakeSource& source : sources) {
            // Sources already off get no new entry, so a restore does not turn on what was off to
            // begin with.
            if (!source.armed) continue;
            const auto result = wake_->apply(source, "");
            if (!result.success) {
                failures.push_back(describe(source.kind, source.device) + ": " + result.message);
                continue;
            }
            changed.push_back(describe(source.kind, source.device));
            // A source already turned off by us keeps the setting it had before the first time.
            const bool known = std::any_of(kept.begin(), kept.end(), [&](const KeptSetting& entry) {
                return entry.kind == source.kind && entry.device == source.device;
            });
            // A setting this process could not read is the one the change reports it replaced.
            const std::string previous = source.setting == kUnknownSetting ? result.message : source.setting;
            // An empty setting would be written as a two-word entry that the parser drops, and an
            // unknown one could not be put back.
            if (!known && !previous.empty() && previous != kUnknownSetting) {
                kept.push_back({source.kind, source.device, previous});
            }
        }
    } else {
        // Entries put back leave the record; those that failed stay in it for a later attempt.
        std::vector<KeptSetting> remaining;
        for (const KeptSetting& entry : kept) {
            const auto result = wake_->apply(WakeSource{entry.kind, entry.device, "", false}, entry.setting);
            if (result.success) {
                changed.push_back(describe(entry.kind, entry.device));
            } else {
                failures.push_back(describe(entry.kind, entry.device) + ": " + result.message);
                remaining.push_back(entry);
            }
        }
        kept = std::move(remaining);
    }
    const std::string after = joinKeptSettings(kept);
    // An unchanged record is not written. A failed save only adds a sentence to the message and
    // does not turn success into failure.
    const bool keptSaved = after == before || save(wakeRecord_, after);
    // Takes the state from the system rather than from off: after a partial failure, one source
    // still armed makes the flag false.
    readBackNetworkWake();
    zeroDarkWakeKnown_ = true;
    std::string unsaved = keptSaved ? "" : " The settings to put back could not be saved.";
    if (!failures.empty()) {
        return {false, std::string(off ? "Failed to turn off " : "Failed to restore ") + joined(failures, "; ") + "." +
                           unsaved};
    }
    if (!off) return {true, "Standard sleep mode restored." + unsaved};
    if (changed.empty()) return {true, "Zero dark-wake sleep engaged. No network wake source was on." + unsaved};
    return {true, "Zero dark-wake sleep engaged. " + joined(changed, ", ") + " disabled." + unsaved};
}

// Starts or stops each device by its phy and keeps a record of those stopped. A device that fails
// keeps whatever entry it had, so after a failed start it is still listed as stopped.
OperationResult SleepRadioOptimizerEngine::setPeerToPeerStopped(bool stopped) {
    const auto devices = radio_->read();
    if (devices.empty()) {
        readBackPeerToPeer();
        return {false, "No Wi-Fi peer-to-peer device on this machine."};
    }
    const std::string before = load(radioRecord_);
    std::vector<std::string> record = split(before, ';');
    std::vector<std::string> changed;
    std::vector<std::string> failures;
    for (const PeerToPeerDevice& device : devices) {
        const std::string key = device.phy + ' ' + device.wdev;
        const auto result = radio_->setRunning(device.phy, !stopped);
        if (!result.success) {
            failures.push_back(device.phy + ": " + result.message);
            continue;
        }
        changed.push_back(device.phy);
        // Removing the key first prevents duplicates when stopping twice. For devices A and B the
        // record A;B becomes B;A and then A;B again, so nothing needs saving.
        std::erase(record, key);
        if (stopped) record.push_back(key);
    }
    // Devices that are gone are forgotten.
    std::erase_if(record, [&](const std::string& key) {
        return std::none_of(devices.begin(), devices.end(),
                            [&](const PeerToPeerDevice& d) { return d.phy + ' ' + d.wdev == key; });
    });
    const std::string after = joined(record, ";");
    const bool keptSaved = after == before || save(radioRecord_, after);
    // Must come after the save, because it loads the record again; if the save failed, the flag
    // follows the old record.
    readBackPeerToPeer();
    awdlGatedKnown_ = true;
    std::string unsaved = keptSaved ? "" : " Which devices were stopped could not be saved.";
    if (!failures.empty()) {
        return {false, std::string(stopped ? "Failed to stop the Wi-Fi peer-to-peer device on "
                                           : "Failed to start the Wi-Fi peer-to-peer device on ") +
                           joined(failures, "; ") + "." + unsaved};
    }
    if (stopped) {
        return {true, "Wi-Fi peer-to-peer gated (P2P device on " + joined(changed, ", ") +
                          " stopped). Channel hopping for P2P discovery eliminated." + unsaved};
    }
    return {true, "Wi-Fi peer-to-peer restored (P2P device on " + joined(changed, ", ") + " started)." + unsaved};
}

// The first call may run commands or read devices while holding the mutex; later ones return the
// stored answer.
bool SleepRadioOptimizerEngine::isZeroDarkWakeEnabled() {
    std::lock_guard lock(mutex_);
    if (!zeroDarkWakeKnown_) readBackLocked();
    return zeroDarkWakeEnabled_;
}

bool SleepRadioOptimizerEngine::isAWDLGated() {
    std::lock_guard lock(mutex_);
    if (!awdlGatedKnown_) readBackLocked();
    return awdlGated_;
}

} // namespace corvane
