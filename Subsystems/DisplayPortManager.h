#pragma once
// Screen EDR headroom, USB devices and their standby drain, USB-PD power in and out, the EDR clamp flag.

#include "Models/CorvaneTypes.h"
#include "Platform/Registry.h"
#include "Platform/ScreenList.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace corvane {

class DisplayPortManagerEngine {
public:
    static DisplayPortManagerEngine& shared();

    DisplayPortManagerEngine(std::shared_ptr<Registry> registry, std::shared_ptr<ScreenList> screens);
    DisplayPortManagerEngine(const DisplayPortManagerEngine&) = delete;
    DisplayPortManagerEngine& operator=(const DisplayPortManagerEngine&) = delete;

    std::vector<ScreenEDRMetrics> getScreenEDRMetrics();
    std::vector<USBDeviceTelemetry> detectUSBDevices();
    USBPowerTelemetry sampleUSBPower();

    void setEDRClamping(bool enabled);
    bool isEDRClampedOnBattery();

private:
    std::shared_ptr<Registry> registry_;
    std::shared_ptr<ScreenList> screens_;
    std::mutex mutex_; // guards flag writes and serialises the two registry walks
    std::atomic<bool> edrClampedOnBattery_{true};
};

} // namespace corvane
