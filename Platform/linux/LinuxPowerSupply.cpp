/*
 * Turns the kernel's power supply and Type-C folders into the property dictionaries of a battery
 * registry. listPowerSupplies() takes one listing, and the rest filters it into system batteries
 * and online adapters. readPowerSources() describes each battery's charge and flow;
 * readSmartBattery() describes the first battery's wear, the chosen adapter and the ports that
 * give power. Files a driver lacks mostly lead to a missing key, not a zero, so consumers can tell
 * unknown from none. Each helper reads its files afresh, so two values in one result may be
 * moments apart.
 */
#include "Platform/linux/LinuxRegistry.h"

#include "Models/Utf8Text.h"
#include "Platform/RegistryKeys.h"
#include "Platform/linux/SysfsValues.h"
#include "Platform/linux/TextFiles.h"

#include <algorithm>
#include <cmath>

// class/power_supply as the power-source list and the "AppleSmartBattery" entry.
// Units: the kernel gives µV, µA, µW, µAh and µWh; the registry speaks mV, mA, mW, mAh and mWh.

namespace corvane {

namespace {

namespace fs = std::filesystem;

using Supply = PowerSupplyFolder;

// A battery that powers the machine: not a mouse or headset battery, and actually fitted.
bool isSystemBattery(const Supply& supply) {
    if (supply.type != "Battery") return false;
    // A missing scope file compares unequal and so counts as a system battery, just as a missing
    // present file counts as fitted.
    if (readSysfsText(supply.dir / "scope") == "Device") return false;
    return readSysfsInteger(supply.dir / "present").value_or(1) != 0;
}

bool isOnlineAdapter(const Supply& supply) {
    // The prefix also takes in the variants of the type, such as "USB_PD" and "USB_C".
    const bool adapterType = supply.type == "Mains" || supply.type.starts_with("USB");
    return adapterType && readSysfsInteger(supply.dir / "online").value_or(0) == 1;
}

// Starting at 1 keeps zero from becoming a divisor in the percentage. The upper bound leaves room
// to multiply by 100 in 64 bits.
std::optional<std::int64_t> positive(const fs::path& path) { return readSysfsInteger(path, 1, std::int64_t{1} << 40); }

// Above this the reading is garbage: 100 A, 100 V.
constexpr std::int64_t kMaxMicro = 100'000'000;

std::optional<std::int64_t> microVolts(const fs::path& dir, const char* file) {
    return readSysfsInteger(dir / file, 1, kMaxMicro);
}
// Negative values are let in because some drivers sign the current by its direction.
std::optional<std::int64_t> microAmps(const fs::path& dir, const char* file) {
    return readSysfsInteger(dir / file, -kMaxMicro, kMaxMicro);
}

// The adapter that says the most about itself: one with electrical readings first, else the first online.
std::optional<Supply> chosenAdapter(const std::vector<Supply>& supplies) {
    // An online adapter without readings is held back here while the search goes on, so a later
    // one with readings wins over it.
    std::optional<Supply> firstOnline;
    for (const Supply& supply : supplies) {
        if (!isOnlineAdapter(supply)) continue;
        if (microVolts(supply.dir, "voltage_now") || microVolts(supply.dir, "voltage_max") ||
            microAmps(supply.dir, "current_max") || microAmps(supply.dir, "current_now")) {
            return supply;
        }
        if (!firstOnline) firstOnline = supply;
    }
    return firstOnline;
}

std::optional<Supply> firstSystemBattery(const std::vector<Supply>& supplies) {
    for (const Supply& supply : supplies) {
        if (isSystemBattery(supply)) return supply;
    }
    return std::nullopt;
}

// "C [PD] PPS" names the active USB type in brackets.
std::optional<std::string> activeUsbType(const fs::path& dir) {
    auto text = readSysfsText(dir / "usb_type");
    if (!text) return std::nullopt;
    const auto open = text->find('[');
    // For "C [PD] PPS" open is 2 and close is 5, which cuts out the two characters "PD". With no
    // opening bracket the search starts at 0 and the next line rejects the result; empty brackets
    // are rejected too.
    const auto close = text->find(']', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos || close <= open + 1) return std::nullopt;
    return text->substr(open + 1, close - open - 1);
}

// Goes from the most specific name to the least: the model, the active USB type as in "USB PD
// Adapter", then the supply type. The texts from sysfs may hold arbitrary bytes, hence the UTF-8
// repair.
std::string adapterDescription(const Supply& adapter) {
    if (auto model = readSysfsText(adapter.dir / "model_name"); model && !model->empty()) {
        return makeValidUtf8(*model);
    }
    if (auto usbType = activeUsbType(adapter.dir)) return makeValidUtf8("USB " + *usbType + " Adapter");
    if (adapter.type == "Mains") return "AC Adapter";
    return makeValidUtf8(adapter.type + " Adapter");
}

PropertyDictionary adapterDetails(const Supply& adapter) {
    PropertyDictionary details;
    const auto voltsNow = microVolts(adapter.dir, "voltage_now");
    const auto voltsMax = microVolts(adapter.dir, "voltage_max");
    const auto ampsMax = readSysfsInteger(adapter.dir / "current_max", 1, kMaxMicro);
    const auto ampsNow = readSysfsInteger(adapter.dir / "current_now", 1, kMaxMicro);
    // The reported voltage prefers the present value, while the wattage prefers the maximum,
    // because it is a rating and should not move with the load.
    const auto volts = voltsNow ? voltsNow : voltsMax;
    const auto amps = ampsMax ? ampsMax : ampsNow;
    const auto ratedVolts = voltsMax ? voltsMax : voltsNow;
    if (ratedVolts && amps) {
        // µV times µA is 1e-12 W: 20,000,000 µV and 3,250,000 µA give 65 W.
        const double watts = static_cast<double>(*ratedVolts) * static_cast<double>(*amps) / 1e12;
        details[registry::kWatts] = static_cast<std::int64_t>(std::llround(watts));
    }
    if (volts) details[registry::kAdapterVoltage] = static_cast<double>(*volts) / 1000.0;
    if (amps) details[registry::kCurrent] = static_cast<double>(*amps) / 1000.0;
    details[registry::kAdapterDescription] = adapterDescription(adapter);
    return details;
}

// Measured input, only where the adapter reports it.
std::optional<PropertyDictionary> powerTelemetry(const Supply& adapter) {
    const auto volts = microVolts(adapter.dir, "voltage_now");
    const auto amps = readSysfsInteger(adapter.dir / "current_now", 0, kMaxMicro);
    const auto power = readSysfsInteger(adapter.dir / "power_now", 0, std::int64_t{1} << 40);
    // Power must be reported or be computable from both factors. This is also what lets the else
    // branch below dereference volts and amps unchecked.
    if (!power && !(volts && amps)) return std::nullopt;
    PropertyDictionary telemetry;
    if (volts) telemetry[registry::kSystemVoltageIn] = *volts / 1000;
    if (amps) telemetry[registry::kSystemCurrentIn] = *amps / 1000;
    if (power) {
        telemetry[registry::kSystemPowerIn] = *power / 1000;
    } else {
        // Dividing by 1e9 gives milliwatts: 20,000,000 µV and 1,500,000 µA make 30,000 mW.
        const double milliwatts = static_cast<double>(*volts) * static_cast<double>(*amps) / 1e9;
        telemetry[registry::kSystemPowerIn] = static_cast<std::int64_t>(std::llround(milliwatts));
    }
    return telemetry;
}

// Current a source port offers for its operation mode, in mA.
std::optional<std::int64_t> sourceModeMilliamps(const fs::path& port) {
    const auto mode = readSysfsText(port / "power_operation_mode");
    if (!mode) return std::nullopt;
    if (*mode == "default") return 500;
    if (*mode == "1.5A") return 1500;
    if (*mode == "3.0A") return 3000;
    if (*mode == "usb_power_delivery") {
        // Under Power Delivery the mode names no current, so it comes from the first fixed supply
        // the port advertises, and is none where that cannot be read.
        return readSysfsInteger(port / "usb_power_delivery/source-capabilities/1:fixed_supply/maximum_current", 1,
                                100'000);
    }
    return std::nullopt;
}

// Ports acting as power source to an attached partner. Linux exposes the contract, not a meter, so
// the power is the contract's ceiling at vSafe5V (or the first fixed PDO's voltage).
std::optional<PropertyArray> powerOutDetails(const fs::path& sysRoot) {
    const fs::path typec = sysRoot / "class/typec";
    PropertyArray ports;
    for (const std::string& name : sortedEntryNames(typec)) {
        // Partners and cables sit in the same folder as "port0-partner" and the like; the dash
        // tells them from the ports.
        if (!name.starts_with("port") || name.find('-') != std::string::npos) continue;
        const auto index = parseInt64(std::string_view(name).substr(4));
        if (!index || *index < 0) continue;
        const fs::path port = typec / name;
        const auto role = readSysfsText(port / "power_role");
        // The brackets mark the role in use; a port that merely could be a source shows the word
        // without them.
        if (!role || role->find("[source]") == std::string::npos) continue;
        std::error_code ec;
        if (!fs::exists(typec / (name + "-partner"), ec)) continue;
        const double millivolts = static_cast<double>(
            readSysfsInteger(port / "usb_power_delivery/source-capabilities/1:fixed_supply/voltage", 1, 50'000)
                .value_or(5000));
        PropertyDictionary details;
        details[registry::kPortIndex] = *index;
        details[registry::kConfiguredVoltage] = millivolts;
        // Current and power appear together or not at all, but the port is listed either way. At
        // 5000 mV and 1500 mA the power is 7500 mW.
        if (auto milliamps = sourceModeMilliamps(port)) {
            details[registry::kCurrent] = *milliamps;
            details[registry::kFilteredPower] =
                static_cast<std::int64_t>(std::llround(millivolts * static_cast<double>(*milliamps) / 1000.0));
        }
        ports.emplace_back(std::move(details));
    }
    // None in place of an empty array, so that readSmartBattery() leaves the key out.
    if (ports.empty()) return std::nullopt;
    return ports;
}

} // namespace

std::vector<PowerSupplyFolder> listPowerSupplies(const std::filesystem::path& sysRoot) {
    std::vector<PowerSupplyFolder> supplies;
    for (const std::string& name : sortedEntryNames(sysRoot / "class/power_supply")) {
        fs::path dir = sysRoot / "class/power_supply" / name;
        // A supply without a readable type stays in the list with an empty one, which matches
        // neither a battery nor an adapter.
        std::string type = readSysfsText(dir / "type").value_or("");
        supplies.push_back({name, std::move(dir), std::move(type)});
    }
    return supplies;
}

// Takes its own listing; a caller that also wants readSmartBattery() can list once and pass the
// same supplies to both.
std::optional<std::vector<PropertyValue>> readPowerSources(const std::filesystem::path& sysRoot) {
    return readPowerSources(listPowerSupplies(sysRoot));
}

std::optional<std::vector<PropertyValue>> readPowerSources(const std::vector<PowerSupplyFolder>& supplies) {
    const bool adapterOnline = std::any_of(supplies.begin(), supplies.end(), isOnlineAdapter);
    // A desktop lists no battery and so no source: a mains-only description would read as a
    // battery parked at its limit on external power.
    std::vector<PropertyValue> descriptions;
    for (const Supply& battery : supplies) {
        if (!isSystemBattery(battery)) continue;
        const std::string status = readSysfsText(battery.dir / "status").value_or("Unknown");
        PropertyDictionary description;
        description[registry::kName] = makeValidUtf8(battery.name);
        description[registry::kType] = registry::kInternalBatteryType;
        // A charging battery implies external power even when no adapter is shown as online.
        description[registry::kPowerSourceState] =
            (adapterOnline || status == "Charging") ? registry::kACPowerState : registry::kBatteryPowerState;
        description[registry::kIsCharging] = status == "Charging";

        auto percent = readSysfsInteger(battery.dir / "capacity", 0, 100);
        // Falls back to the ratio of charge or, failing that, of energy, without mixing the two:
        // 2,600,000 of 4,000,000 µAh gives 65. The cap is there because the present value can
        // exceed the last learned full one.
        if (!percent) {
            const auto now = readSysfsInteger(battery.dir / "charge_now", 0, std::int64_t{1} << 40);
            const auto full = positive(battery.dir / "charge_full");
            const auto energyNow = readSysfsInteger(battery.dir / "energy_now", 0, std::int64_t{1} << 40);
            const auto energyFull = positive(battery.dir / "energy_full");
            if (now && full)
                percent = std::min<std::int64_t>(100, *now * 100 / *full);
            else if (energyNow && energyFull)
                percent = std::min<std::int64_t>(100, *energyNow * 100 / *energyFull);
        }
        if (percent) description[registry::kCurrentCapacity] = *percent;

        const auto volts = microVolts(battery.dir, "voltage_now");
        if (volts) description[registry::kVoltage] = static_cast<double>(*volts) / 1000.0;

        std::optional<double> milliamps;
        if (auto amps = microAmps(battery.dir, "current_now")) {
            // µW over µV is amperes, hence the factor 1000: 15,000,000 µW at 12,000,000 µV is 1250
            // mA. The bounds equal 100 V times 100 A in µW.
            milliamps = static_cast<double>(*amps) / 1000.0;
        } else if (auto power = readSysfsInteger(battery.dir / "power_now", -kMaxMicro * 100, kMaxMicro * 100);
                   power && volts) {
            milliamps = static_cast<double>(*power) / static_cast<double>(*volts) * 1000.0;
        }
        // Negative means the battery is being drained. A status other than the two below, such as
        // "Full", keeps the sign the driver gave.
        if (milliamps) {
            // Drivers disagree on the sign; the status says which way the charge flows.
            if (status == "Discharging")
                milliamps = -std::fabs(*milliamps);
            else if (status == "Charging")
                milliamps = std::fabs(*milliamps);
            description[registry::kCurrent] = *milliamps;
        }
        descriptions.emplace_back(std::move(description));
    }
    // An empty list here means that no battery was found, not that reading failed.
    return descriptions;
}

std::optional<RegistryEntry> readSmartBattery(const std::filesystem::path& sysRoot) {
    return readSmartBattery(sysRoot, listPowerSupplies(sysRoot));
}

std::optional<RegistryEntry> readSmartBattery(const std::filesystem::path& sysRoot,
                                              const std::vector<PowerSupplyFolder>& supplies) {
    // No battery means no entry at all, so adapter and port details are not reported on such a
    // machine either.
    const auto battery = firstSystemBattery(supplies);
    if (!battery) return std::nullopt;
    PropertyDictionary properties;
    if (auto cycles = readSysfsInteger(battery->dir / "cycle_count", 0, 1'000'000)) {
        properties[registry::kCycleCount] = *cycles;
    }

    // Both capacities from one family, so the ratio compares like with like.
    const bool byCharge = positive(battery->dir / "charge_full").has_value();
    // charge_full decides for both files. If the design value of that family is missing, its key
    // is left out and not filled from the other family, whose unit differs (mAh against mWh).
    const char* fullFile = byCharge ? "charge_full" : "energy_full";
    const char* designFile = byCharge ? "charge_full_design" : "energy_full_design";
    if (auto full = positive(battery->dir / fullFile)) properties[registry::kMaxCapacity] = *full / 1000;
    if (auto design = positive(battery->dir / designFile)) properties[registry::kDesignCapacity] = *design / 1000;

    // Tenths of a degree; outside -40…100 °C the sensor is not telling the truth.
    if (auto tenths = readSysfsInteger(battery->dir / "temp", -400, 1000)) properties[registry::kTemperature] = *tenths;

    // With no adapter online both of its keys stay absent; telemetry can also be missing on its
    // own.
    if (auto adapter = chosenAdapter(supplies)) {
        properties[registry::kAdapterDetails] = adapterDetails(*adapter);
        if (auto telemetry = powerTelemetry(*adapter)) {
            properties[registry::kPowerTelemetryData] = std::move(*telemetry);
        }
    }
    // The ports are not power supplies but a class of their own, which is why this overload needs
    // sysRoot beside the listing.
    if (auto ports = powerOutDetails(sysRoot)) properties[registry::kPowerOutDetails] = std::move(*ports);
    return RegistryEntry{registry::kSmartBatteryClass, std::move(properties)};
}

} // namespace corvane
