#include "CLI/ChargeLimitInForce.h"

namespace corvane {

std::int64_t chargeLimitInForce(UserDefaults& defaults, const Services::Of<BatteryPMUController>& battery) {
    // The battery's own threshold is what holds; without one, a fresh controller only knows its default
    // and the stored limit is the one the agent applies.
    if (auto threshold = battery().chargeThresholdInForce()) return *threshold;
    if (auto stored = storedChargeLimit(defaults)) return *stored;
    return battery().targetChargeLimitPercent();
}

} // namespace corvane
