/*
 * Turns registry properties and screen data into plain telemetry records, putting a default where
 * a property is missing or has the wrong type. USB devices are listed with a standby drain that is
 * looked up from their name and vendor text, not measured. Power figures come from one battery
 * entry: adapter details are read first, power telemetry then fills the input voltage and current
 * still at zero, and the per-port output list is summed last. One mutex is held through each
 * registry walk, while screen reads and reads of the clamp flag take no lock.
 */
#include "Subsystems/DisplayPortManager.h"

#include "Models/Utf8Text.h"
#include "Platform/RegistryKeys.h"

#include <algorithm>
#include <string_view>

namespace corvane {

namespace {

// One row of the drain table. The wattage is an estimate for a kind of device, and the description
// repeats it as text, so the two have to change together.
struct DongleClass {
    bool isVampire;
    double standbyWatts;
    const char* description;
};

bool contains(const std::string& text, std::string_view needle) { return text.find(needle) != std::string::npos; }

// First matching row wins; plain substring tests on the lower-cased name and vendor.
DongleClass classify(const std::string& name, const std::string& vendor) {
    const std::string n = lowercasedUtf8(name);
    const std::string v = lowercasedUtf8(vendor);
    // This row is tested first and also looks at the vendor, so it overrides the later ones: "USB
    // Ethernet Hub" gets 1.8 W here, not the 1.5 W of the Ethernet row.
    if (contains(n, "hub") || contains(v, "via") || contains(v, "genesys")) {
        return {true, 1.8, "Vampire Multi-Port Hub (1.8W Standby Drain)"};
    }
    if (contains(n, "billboard")) return {true, 1.2, "USB-C Alternate Mode Controller (1.2W Standby Drain)"};
    if (contains(n, "lan") || contains(n, "ethernet") || contains(n, "realtek")) {
        return {true, 1.5, "Parasitic Ethernet Controller (1.5W Standby Drain)"};
    }
    if (contains(n, "card reader")) return {true, 0.8, "Card Reader PHY Bridge (0.8W Standby Drain)"};
    // No drain is assumed for a device that no row recognises.
    return {false, 0.0, "Standard USB Peripheral"};
}

// The registry hands names through a zero-filled 128-byte buffer.
std::string registryName(const std::string& raw) {
    std::string_view name(raw);
    // Without a zero byte find gives npos, so min picks 127, the buffer size less its terminator;
    // a 200-byte name is cut to 127 bytes and a shorter one is kept whole. The UTF-8 repair comes
    // after the cut because the cut can split a multi-byte character.
    name = name.substr(0, std::min<std::size_t>(name.find('\0'), 127));
    return makeValidUtf8(name);
}

// The fallback covers both a missing key and a value that asNumber cannot give as a number.
double numberOr(const PropertyDictionary& dictionary, const char* key, double fallback) {
    auto value = findProperty(dictionary, key);
    return value ? value->asNumber().value_or(fallback) : fallback;
}

} // namespace

DisplayPortManagerEngine::DisplayPortManagerEngine(std::shared_ptr<Registry> registry,
                                                   std::shared_ptr<ScreenList> screens)
    : registry_(std::move(registry)), screens_(std::move(screens)) {}

std::vector<ScreenEDRMetrics> DisplayPortManagerEngine::getScreenEDRMetrics() {
    std::vector<ScreenEDRMetrics> metrics;
    // Without a screen list the result is empty, the same as with no screens.
    if (!screens_) return metrics;
    for (const ScreenDescription& screen : screens_->screens()) {
        metrics.push_back(
            {screen.localizedName, screen.maximumExtendedDynamicRange, screen.maximumPotentialExtendedDynamicRange});
    }
    return metrics;
}

std::vector<USBDeviceTelemetry> DisplayPortManagerEngine::detectUSBDevices() {
    // Held until the list is complete, so a power sample on another thread waits. The mutex is not
    // recursive: code running under it must not call the other methods that lock it.
    std::lock_guard lock(mutex_);
    std::vector<USBDeviceTelemetry> devices;
    auto entries = registry_ ? registry_->matchingServices(registry::kUSBHostDeviceClass) : std::nullopt;
    if (!entries) return devices;
    for (const RegistryEntry& entry : *entries) {
        // Stands in for an entry without properties, so that device is still listed, under its
        // registry name and with the defaults below.
        static const PropertyDictionary kEmpty;
        const PropertyDictionary& props = entry.properties ? *entry.properties : kEmpty;
        USBDeviceTelemetry device;
        const PropertyValue* product = findProperty(props, registry::kUSBProductName);
        device.name = product && product->asString() ? *product->asString() : registryName(entry.name);
        const PropertyValue* vendor = findProperty(props, registry::kUSBVendorName);
        device.vendor = vendor && vendor->asString() ? *vendor->asString() : "Generic USB";
        const PropertyValue* speed = findProperty(props, registry::kDeviceSpeed);
        device.speed = speed ? speed->asInteger().value_or(0) : 0;
        const PropertyValue* location = findProperty(props, registry::kLocationID);
        device.locationId = location ? location->asUInt32().value_or(0) : 0;
        // Runs after the fallbacks, so it sees the final texts. "Generic USB" matches no vendor
        // test, which leaves the name alone to decide.
        const DongleClass row = classify(device.name, device.vendor);
        device.isVampireDongle = row.isVampire;
        device.estimatedStandbyWatts = row.standbyWatts;
        device.description = row.description;
        devices.push_back(std::move(device));
    }
    return devices;
}

USBPowerTelemetry DisplayPortManagerEngine::sampleUSBPower() {
    std::lock_guard lock(mutex_);
    USBPowerTelemetry power;
    // Stays in place when there is no battery entry or it has no adapter details. An adapter that
    // merely lacks a description reads "USB-PD Charger" instead.
    power.adapterDescription = "None";
    auto battery = registry_ ? registry_->matchingService(registry::kSmartBatteryClass) : std::nullopt;
    if (!battery || !battery->properties) return power;
    const PropertyDictionary& props = *battery->properties;

    if (auto adapter = findProperty(props, registry::kAdapterDetails); adapter && adapter->asDictionary()) {
        const PropertyDictionary& a = *adapter->asDictionary();
        const PropertyValue* watts = findProperty(a, registry::kWatts);
        power.adapterRatingWatts = watts ? watts->asInteger().value_or(0) : 0;
        // Only floating-point values count for these two; an integer reads as absent.
        const PropertyValue* volts = findProperty(a, registry::kAdapterVoltage);
        // Thousandths are scaled to whole units: 20000.0 becomes 20.0 V, and a current of 3250.0
        // becomes 3.25 A.
        power.voltageIn = (volts ? volts->asDouble().value_or(0) : 0) / 1000.0;
        const PropertyValue* amps = findProperty(a, registry::kCurrent);
        power.currentInAmps = (amps ? amps->asDouble().value_or(0) : 0) / 1000.0;
        const PropertyValue* description = findProperty(a, registry::kAdapterDescription);
        power.adapterDescription = description && description->asString() ? *description->asString() : "USB-PD Charger";
    }

    if (auto telemetry = findProperty(props, registry::kPowerTelemetryData); telemetry && telemetry->asDictionary()) {
        const PropertyDictionary& t = *telemetry->asDictionary();
        power.powerInWatts = numberOr(t, registry::kSystemPowerIn, 0) / 1000.0;
        // Telemetry only fills a gap. If the adapter's voltage was absent or held as an integer it
        // is zero here, and a telemetry value of 19800 then gives 19.8 V; a non-zero adapter
        // reading is kept.
        if (power.voltageIn == 0) power.voltageIn = numberOr(t, registry::kSystemVoltageIn, 0) / 1000.0;
        if (power.currentInAmps == 0) power.currentInAmps = numberOr(t, registry::kSystemCurrentIn, 0) / 1000.0;
    }

    if (auto out = findProperty(props, registry::kPowerOutDetails); out && out->asArray()) {
        const PropertyArray& list = *out->asArray();
        // Taken only as a whole list of dictionaries; one stray element voids it.
        const bool allDictionaries =
            std::all_of(list.begin(), list.end(), [](const PropertyValue& v) { return v.asDictionary() != nullptr; });
        // An empty list passes this test too and simply adds no ports.
        if (allDictionaries) {
            for (std::size_t i = 0; i < list.size(); ++i) {
                const PropertyDictionary& d = *list[i].asDictionary();
                const PropertyValue* index = findProperty(d, registry::kPortIndex);
                // A port without a usable index takes its position in the list, counted from zero,
                // so the third entry becomes port 2.
                const std::int64_t portIndex =
                    index && index->asInteger() ? *index->asInteger() : static_cast<std::int64_t>(i);
                const double filtered = numberOr(d, registry::kFilteredPower, 0);
                const double current = numberOr(d, registry::kCurrent, 0);
                const PropertyValue* configured = findProperty(d, registry::kConfiguredVoltage);
                // A port that gives no configured voltage counts as 5000, which is stored as 5.0
                // V.
                const double millivolts = configured ? configured->asDouble().value_or(5000) : 5000;
                const double vconn = numberOr(d, registry::kVConnPower, 0);
                power.perPortOut.push_back({portIndex, millivolts / 1000.0, current, vconn, filtered + vconn});
                // Only the total is scaled to watts; the port's own entry keeps the sum as read.
                // Filtered power of 7500 with 500 of VConn power stores 8000 for the port and adds
                // 8.0 here.
                power.totalPowerOutWatts += (filtered + vconn) / 1000.0;
            }
        }
    }
    return power;
}

void DisplayPortManagerEngine::setEDRClamping(bool enabled) {
    // A write waits for a registry walk in progress; the atomic lets the getter read the flag
    // without that wait.
    std::lock_guard lock(mutex_);
    edrClampedOnBattery_.store(enabled);
}

bool DisplayPortManagerEngine::isEDRClampedOnBattery() { return edrClampedOnBattery_.load(); }

} // namespace corvane
