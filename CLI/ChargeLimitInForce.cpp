#include "CLI/ChargeLimitInForce.h"

namespace corvane {

std::int64_t chargeLimitInForce(UserDefaults& defaults, const Services::Of<BatteryPMUController>& battery) {
    // A fresh controller only knows its default; the stored limit is the one the agent applies.
    if (auto stored = storedChargeLimit(defaults)) return *stored;
    return battery().targetChargeLimitPercent();
}

} // namespace corvane
