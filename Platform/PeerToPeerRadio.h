#pragma once
// The Wi-Fi peer-to-peer devices. nl80211 lists them but does not say whether one is started, so
// the engine keeps which ones it stopped.

#include "Models/CorvaneTypes.h"

#include <string>
#include <vector>

namespace corvane {

struct PeerToPeerDevice {
    std::string phy;  // "phy0"
    std::string wdev; // "0x2"; a device made again gets a new one
    bool operator==(const PeerToPeerDevice&) const = default;
};

class PeerToPeerRadio {
public:
    virtual ~PeerToPeerRadio() = default;
    virtual std::vector<PeerToPeerDevice> read() = 0;
    virtual OperationResult setRunning(const std::string& phy, bool running) = 0;
};

} // namespace corvane
