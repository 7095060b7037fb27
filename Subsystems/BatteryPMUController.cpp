/*
 * Samples the battery into one state record and applies the charge limit. setChargeLimit records a
 * target and then writes it to the batteries' thresholds; sampleBatteryState prefers a threshold
 * it reads back and uses the target only when there is none. Sampling is not passive: a thermal
 * pause or a reached limit makes it run the low-power-mode command. Registry, runner and
 * thresholds may each be null, and the methods then fall back to defaults or skip that step.
 */
#include "Subsystems/BatteryPMUController.h"

#include "Platform/RegistryKeys.h"

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

// Stands in when nothing was measured. It lies below the pause limit, so a missing reading can't
// pause charging.
constexpr double kDefaultTemperatureCelsius = 28.5;
constexpr double kPauseAboveCelsius = 35.0;

// The initial values are also what a sample reports when no power source is found: unplugged, not
// charging, 100 percent.
struct SourceReading {
    bool pluggedIn = false;
    bool charging = false;
    std::int64_t percent = 100;
    double volts = 0;
    double amps = 0;
};

SourceReading readSource(const PropertyDictionary& description) {
    SourceReading reading;
    if (auto state = findProperty(description, registry::kPowerSourceState)) {
        const std::string* text = state->asString();
        reading.pluggedIn = text != nullptr && *text == registry::kACPowerState;
    }
    if (auto charging = findProperty(description, registry::kIsCharging)) {
        reading.charging = charging->asBool().value_or(false);
    }
    if (auto percent = findProperty(description, registry::kCurrentCapacity)) {
        reading.percent = percent->asInteger().value_or(100);
    }
    // A missing or non-numeric voltage counts as 12 V and a missing current as 0 A. With 1500 mA
    // and no voltage the sample reports 12.0 * 1.5 = 18 W.
    double millivolts = 12000;
    if (auto voltage = findProperty(description, registry::kVoltage)) millivolts = voltage->asDouble().value_or(12000);
    double milliamps = 0;
    if (auto current = findProperty(description, registry::kCurrent)) milliamps = current->asDouble().value_or(0);
    reading.volts = millivolts / 1000.0;
    reading.amps = milliamps / 1000.0;
    return reading;
}

// The fallback covers both a missing key and a value that is not an integer.
std::int64_t integerOr(const PropertyDictionary& properties, const char* key, std::int64_t fallback) {
    auto value = findProperty(properties, key);
    return value ? value->asInteger().value_or(fallback) : fallback;
}

} // namespace

BatteryPMUControllerEngine::BatteryPMUControllerEngine(std::shared_ptr<Registry> registry,
                                                       std::shared_ptr<CommandRunner> runner,
                                                       std::shared_ptr<ChargeThresholds> thresholds)
    : registry_(std::move(registry)), runner_(std::move(runner)), thresholds_(std::move(thresholds)) {}

void BatteryPMUControllerEngine::runLowPowerModeOff() {
    if (runner_) runner_->run("/usr/bin/pmset", {"-a", "lowpowermode", "0"}, CaptureMode::standardOutput);
}

OperationResult BatteryPMUControllerEngine::setChargeLimit(std::int64_t percent) {
    // The target is stored before any battery is touched, so it keeps the new percent even when
    // this method goes on to return a failure.
    setTargetChargeLimitPercent(percent);
    const std::string done = "Hardware charge limit set to " + std::to_string(percent) + "%.";
    if (!thresholds_) return {true, done};
    const auto batteries = thresholds_->read();
    if (batteries.empty()) return {false, "Failed to set charge limit: no battery."};
    bool anyThreshold = false;
    for (const BatteryChargeThreshold& battery : batteries) {
        // A battery without a threshold is passed over; the call fails for that reason only when
        // no battery has one.
        if (!battery.endPercent) continue;
        anyThreshold = true;
        // A threshold is 100 at most: a higher limit means no limit.
        const std::int64_t end = std::min<std::int64_t>(percent, 100);
        // Already in force: nothing to write, and no authorisation to ask for.
        if (*battery.endPercent == end) continue;
        // The first failed write ends the loop. Batteries handled before it keep their new
        // threshold.
        const auto written = thresholds_->writeEnd(battery.battery, end);
        if (!written.success) return {false, "Failed to set charge limit: " + written.message + "."};
    }
    if (!anyThreshold) {
        return {false, "Failed to set charge limit: the battery's driver has no charge threshold."};
    }
    return {true, done};
}

std::optional<std::int64_t> BatteryPMUControllerEngine::chargeThresholdInForce() {
    if (!thresholds_) return std::nullopt;
    // The first battery that reports a threshold speaks for all of them.
    for (const BatteryChargeThreshold& battery : thresholds_->read()) {
        if (battery.endPercent) return battery.endPercent;
    }
    return std::nullopt;
}

std::int64_t BatteryPMUControllerEngine::targetChargeLimitPercent() { return targetChargeLimitPercent_.load(); }

void BatteryPMUControllerEngine::setTargetChargeLimitPercent(std::int64_t percent) {
    targetChargeLimitPercent_.store(percent);
    // Any target below 100 also runs the command, here and therefore in setChargeLimit.
    // adoptChargeLimit stores a target without that side effect.
    if (percent < 100) runLowPowerModeOff();
}

void BatteryPMUControllerEngine::adoptChargeLimit(std::int64_t percent) { targetChargeLimitPercent_.store(percent); }

bool BatteryPMUControllerEngine::thermalChargePauseEnabled() { return thermalChargePauseEnabled_.load(); }

void BatteryPMUControllerEngine::setThermalChargePauseEnabled(bool enabled) {
    thermalChargePauseEnabled_.store(enabled);
}

BatteryPMUState BatteryPMUControllerEngine::sampleBatteryState() {
    SourceReading kept;
    double wattage = 0;
    bool passThrough = false;
    if (auto sources = registry_ ? registry_->powerSourceDescriptions() : std::nullopt) {
        for (const PropertyValue& source : *sources) {
            const PropertyDictionary* description = source.asDictionary();
            if (description == nullptr) continue;
            // With several sources the last dictionary wins for kept and wattage, while
            // passThrough stays true once any source has set it.
            kept = readSource(*description);
            wattage = std::fabs(kept.volts * kept.amps);
            // Plugged in, not charging and under 50 mA either way means the battery is practically
            // idle. A source that reports no current reads as 0 A and qualifies.
            if (kept.pluggedIn && !kept.charging && std::fabs(kept.amps) < 0.05) passThrough = true;
        }
    }

    bool present = false;
    if (auto sources = registry_ ? registry_->powerSourceDescriptions() : std::nullopt) {
        present = std::any_of(sources->begin(), sources->end(),
                              [](const PropertyValue& source) { return source.asDictionary() != nullptr; });
    }
    std::int64_t cycles = 0;
    std::int64_t health = 100;
    if (auto battery = registry_ ? registry_->matchingService(registry::kSmartBatteryClass) : std::nullopt) {
        // Finding the service is enough for a battery to count as present, even if it carries no
        // properties.
        present = true;
        if (battery->properties) {
            const PropertyDictionary& properties = *battery->properties;
            cycles = integerOr(properties, registry::kCycleCount, 0);
            const std::int64_t maxCapacity = integerOr(properties, registry::kMaxCapacity, 100);
            // Falling back to maxCapacity makes the ratio 100, so an unknown design capacity
            // reports full health instead of a made-up loss.
            const std::int64_t designCapacity = integerOr(properties, registry::kDesignCapacity, maxCapacity);
            // Keeps zero or negative capacities out of the division; health then stays 100.
            if (designCapacity >= 1) {
                const double ratio = static_cast<double>(maxCapacity) / static_cast<double>(designCapacity) * 100.0;
                // Capped at 100 and cut rather than rounded: 4321 of 5000 is 86.42, reported as
                // 86.
                health = ratio >= 100.0 ? 100 : static_cast<std::int64_t>(std::trunc(ratio));
            }
        }
    }

    const auto measured = measuredBatteryTemperatureCelsius();
    const double temperature = measured.value_or(kDefaultTemperatureCelsius);
    // The battery's own threshold is the limit in force; the target is what was asked for.
    const auto inForce = chargeThresholdInForce();
    const std::int64_t limit = inForce.value_or(targetChargeLimitPercent_.load());
    // Exactly 35.0 does not pause, and neither does a battery that isn't charging.
    const bool paused = temperature > kPauseAboveCelsius && thermalChargePauseEnabled_.load() && kept.charging;
    // The pause comes first, so a hot battery that has also reached its limit runs the command
    // once and is not marked as pass-through by the branch below. With a limit of 80, a plugged-in
    // battery at 80 percent takes that branch; a limit of 100 never does.
    if (paused) {
        runLowPowerModeOff();
    } else if (kept.pluggedIn && kept.percent >= limit && limit < 100) {
        runLowPowerModeOff();
        passThrough = true;
    }

    BatteryPMUState state;
    state.isPluggedIn = kept.pluggedIn;
    // A paused battery is reported as not charging even though its source still says it is.
    state.isCharging = kept.charging && !paused;
    state.chargePercent = kept.percent;
    state.batteryTemperatureCelsius = temperature;
    state.hardwareACPassThrough = passThrough;
    state.chargeLimitPercent = limit;
    state.thermalChargePauseActive = paused;
    state.cycleCount = cycles;
    state.healthPercent = health;
    state.wattage = wattage;
    state.isBatteryPresent = present;
    state.isTemperatureMeasured = measured.has_value();
    // Set only when thresholds can be read at all and a battery is present, so a machine without a
    // battery is not reported as lacking one.
    state.lacksChargeThreshold = thresholds_ != nullptr && present && !inForce;
    return state;
}

double BatteryPMUControllerEngine::readBatteryTemperatureCelsius() {
    return measuredBatteryTemperatureCelsius().value_or(kDefaultTemperatureCelsius);
}

std::optional<double> BatteryPMUControllerEngine::measuredBatteryTemperatureCelsius() {
    // Held over the whole lookup, so concurrent temperature reads run one after another.
    std::lock_guard lock(temperatureMutex_);
    if (!registry_) return std::nullopt;
    if (auto sources = registry_->powerSourceDescriptions()) {
        for (const PropertyValue& source : *sources) {
            const PropertyDictionary* description = source.asDictionary();
            if (description == nullptr) continue;
            auto value = findProperty(*description, registry::kTemperature);
            // A source without a numeric temperature is skipped. The first usable one is returned
            // and the battery service below is not asked.
            if (value == nullptr || !value->asDouble()) continue;
            const double reading = *value->asDouble();
            // Above 100 the value is taken as tenths of a degree: 305 becomes 30.5, while 30.5 is
            // returned unchanged.
            return reading > 100.0 ? reading / 10.0 : reading;
        }
    }
    if (auto battery = registry_->matchingService(registry::kSmartBatteryClass)) {
        if (battery->properties) {
            if (auto value = findProperty(*battery->properties, registry::kTemperature)) {
                if (auto tenths = value->asInteger()) {
                    // A raw 3031 gives 303.1, which is over 200 and becomes 29.95 °C; a raw 285
                    // gives 28.5 and is already Celsius.
                    const double quotient = static_cast<double>(*tenths) / 10.0;
                    // Large readings are tenths of a kelvin.
                    return quotient > 200.0 ? quotient - 273.15 : quotient;
                }
            }
        }
    }
    return std::nullopt;
}

} // namespace corvane
