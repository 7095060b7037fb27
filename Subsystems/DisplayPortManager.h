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

// What the engine and the status report ask of the display and port manager.
class DisplayPortManager {
public:
    virtual ~DisplayPortManager() = default;

    virtual std::vector<ScreenEDRMetrics> getScreenEDRMetrics() = 0;
    virtual std::vector<USBDeviceTelemetry> detectUSBDevices() = 0;
    virtual USBPowerTelemetry sampleUSBPower() = 0;
    virtual void setEDRClamping(bool enabled) = 0;
    virtual bool isEDRClampedOnBattery() = 0;
};

class DisplayPortManagerEngine final : public DisplayPortManager {
public:
    static DisplayPortManagerEngine& shared();

    DisplayPortManagerEngine(std::shared_ptr<Registry> registry, std::shared_ptr<ScreenList> screens);
    DisplayPortManagerEngine(const DisplayPortManagerEngine&) = delete;
    DisplayPortManagerEngine& operator=(const DisplayPortManagerEngine&) = delete;

    std::vector<ScreenEDRMetrics> getScreenEDRMetrics() override;
    std::vector<USBDeviceTelemetry> detectUSBDevices() override;
    USBPowerTelemetry sampleUSBPower() override;

    void setEDRClamping(bool enabled) override;
    bool isEDRClampedOnBattery() override;

private:
    std::shared_ptr<Registry> registry_;
    std::shared_ptr<ScreenList> screens_;
    std::mutex mutex_; // guards flag writes and serialises the two registry walks
    std::atomic<bool> edrClampedOnBattery_{true};
};

} // namespace corvane
