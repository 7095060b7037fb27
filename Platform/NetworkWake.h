#pragma once
// The machine's network wake sources: wake-on-LAN, wake-on-wireless and the network devices' own
// wake setting.

#include "Models/CorvaneTypes.h"

#include <string>
#include <vector>

namespace corvane {

enum class WakeSourceKind { wakeOnLan, wakeOnWireless, deviceWakeup };

struct WakeSource {
    WakeSourceKind kind = WakeSourceKind::deviceWakeup;
    std::string device;  // interface ("eth0") or wireless phy ("phy0")
    std::string setting; // wake-on-LAN letters ("g", "d"), wireless triggers ("magic-packet", "disabled"),
                         // or "enabled"/"disabled"
    bool armed = false;  // the source can wake the machine now

    bool operator==(const WakeSource&) const = default;
};

// The setting of a source this process may not read (wake-on-LAN for a user).
inline constexpr const char* kUnknownSetting = "unknown";

class NetworkWake {
public:
    virtual ~NetworkWake() = default;
    virtual std::vector<WakeSource> read() = 0;
    // Puts the source's setting back to `setting` (as read), or off when setting is empty. On success the
    // message may name the setting replaced (wake-on-LAN modes), for a source read as kUnknownSetting.
    virtual OperationResult apply(const WakeSource& source, const std::string& setting) = 0;
};

} // namespace corvane
