#pragma once
// Value records and enumerations exchanged by every layer above the platform seam.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

using TimePoint = std::chrono::system_clock::time_point;
using Pid = std::int32_t;

struct ClusterPowerSample {
    TimePoint timestamp{};
    double ecpuMilliwatts = 0;
    double pcpuMilliwatts = 0;
    double gpuMilliwatts = 0;
    double aneMilliwatts = 0;
    double dramMilliwatts = 0;
    // True when every block comes from the load model because no energy counter could be read.
    bool isEstimated = false;

    double totalMilliwatts() const {
        return ecpuMilliwatts + pcpuMilliwatts + gpuMilliwatts + aneMilliwatts + dramMilliwatts;
    }
    double totalWatts() const { return totalMilliwatts() / 1000.0; }
};

// The machine's CPU cores, told apart where it has efficiency and performance kinds.
struct CPUCoreCounts {
    int efficiency = 0;
    int performance = 0;
    int total() const { return efficiency + performance; }
    bool operator==(const CPUCoreCounts&) const = default;
};

struct CoreFrequencyResidency {
    std::string clusterName;
    double idlePercent = 0;
    double activePercent = 0;
    std::map<std::string, double> stateResidencies;
};

struct ProcessFootprint {
    Pid pid = 0;
    std::string name;
    std::uint64_t physicalFootprintBytes = 0;
    std::uint64_t residentBytes = 0;
    std::uint64_t pageins = 0;
    double cpuPercent = 0;
    bool isBackgroundQoS = false;
    bool isSuspended = false;
    std::optional<std::int64_t> pwmDutyCycle;

    Pid id() const { return pid; }
    double physicalFootprintMB() const { return static_cast<double>(physicalFootprintBytes) / 1048576.0; }
    double residentMB() const { return static_cast<double>(residentBytes) / 1048576.0; }
};

struct NANDWearTelemetry {
    std::uint64_t cumulativeBytesWritten = 0;
    double writeRateBytesPerSec = 0;

    double cumulativeTBW() const { return static_cast<double>(cumulativeBytesWritten) / 1e12; }
    double writeRateMBPerSec() const { return writeRateBytesPerSec / 1048576.0; }
    double projectedGBPerDay() const { return writeRateBytesPerSec * 86400.0 / 1e9; }
};

struct SystemMemoryTelemetry {
    std::uint64_t totalRAMBytes = 0;
    std::uint64_t activeBytes = 0;
    std::uint64_t inactiveBytes = 0;
    std::uint64_t wiredBytes = 0;
    std::uint64_t compressedBytes = 0;
    std::uint64_t freeBytes = 0;
    std::uint64_t swapTotalBytes = 0;
    std::uint64_t swapUsedBytes = 0;

    double usedRAMPercent() const;
};

struct BatteryPMUState {
    bool isPluggedIn = false;
    bool isCharging = false;
    std::int64_t chargePercent = 0;
    double batteryTemperatureCelsius = 0;
    bool hardwareACPassThrough = false;
    std::int64_t chargeLimitPercent = 0;
    bool thermalChargePauseActive = false;
    std::int64_t cycleCount = 0;
    std::int64_t healthPercent = 0;
    double wattage = 0;
    // Without a battery every field above is a fallback, never a measurement.
    bool isBatteryPresent = true;
    // False when the temperature above is the fallback, not the battery's reading.
    bool isTemperatureMeasured = true;
    // The system acts on charge thresholds and this battery's driver has none: the limit above is only stored.
    bool lacksChargeThreshold = false;
};

struct DetectedVirtualMachine {
    Pid pid = 0;
    std::string name;
    std::string vmType;
    double memoryFootprintMB = 0;
    double balloonReclaimableMB = 0;
    // The guest's side of its balloon, where the machine's balloon could be read.
    struct Balloon {
        double guestMemoryMB = 0; // what the guest has now
        double fullMemoryMB = 0;  // what it has with the balloon empty; 0 when unknown
    };
    std::optional<Balloon> balloon;

    std::string id() const { return name + "-" + std::to_string(pid); }
};

struct USBDeviceTelemetry {
    std::string name;
    std::string vendor;
    std::int64_t speed = 0;
    std::uint32_t locationId = 0;
    bool isVampireDongle = false;
    double estimatedStandbyWatts = 0;
    std::string description;

    std::string id() const { return name + "-" + std::to_string(locationId); }
};

struct USBPortPowerOut {
    std::int64_t portIndex = 0;
    double voltageVolts = 0;
    double currentMilliAmps = 0;
    double vconnPowerMilliwatts = 0;
    double totalPowerMilliwatts = 0;

    std::int64_t id() const { return portIndex; }
    double totalPowerWatts() const { return totalPowerMilliwatts / 1000.0; }
};

struct USBPowerTelemetry {
    double powerInWatts = 0;
    std::int64_t adapterRatingWatts = 0;
    double voltageIn = 0;
    double currentInAmps = 0;
    std::string adapterDescription;
    double totalPowerOutWatts = 0;
    std::vector<USBPortPowerOut> perPortOut;
};

struct LeakAlert {
    Pid pid = 0;
    double growthMB = 0;
};

// The outcome of an operation that can refuse: done, with the text to show if it has one, or
// refused, with the reason. Callers print the message and mostly ignore the flag.
struct OperationResult {
    bool success = false;
    std::string message;

    static OperationResult done(std::string message = {}) { return {true, std::move(message)}; }
    // An empty reason is a refusal the operation cannot explain.
    static OperationResult refused(std::string reason) { return {false, std::move(reason)}; }
    explicit operator bool() const { return success; }
};

// A duty-cycle cap: the percent of each period the process runs. Only 1 to 99 caps; anything else
// leaves the process running uncapped.
class DutyCyclePercent {
public:
    static constexpr std::int64_t kLowest = 1;
    static constexpr std::int64_t kHighest = 99;
    // Why a percent caps nothing.
    static constexpr const char* kRangeRule = "a duty cycle needs a percent from 1 to 99";

    // None outside 1 to 99.
    static constexpr std::optional<DutyCyclePercent> from(std::int64_t percent) {
        if (percent < kLowest || percent > kHighest) return std::nullopt;
        return DutyCyclePercent(percent);
    }
    constexpr std::int64_t value() const { return value_; }
    constexpr bool operator==(const DutyCyclePercent&) const = default;

private:
    constexpr explicit DutyCyclePercent(std::int64_t percent) : value_(percent) {}
    std::int64_t value_;
};

struct ScreenEDRMetrics {
    std::string name;
    double maxEDR = 0;
    double potentialEDR = 0;
};

enum class CorvanePreset { balanced, roadWarrior, lowLatencyGaming, devDocker, ludicrousSpeed };
enum class MenuBarDisplayMode { watts, cpu, ram, battery, temperature };
enum class CorvaneTab { dashboard, power, scheduler, memory, vm, battery, sleep, display };

std::string_view rawValue(CorvanePreset preset);
std::string_view rawValue(MenuBarDisplayMode mode);
std::string_view rawValue(CorvaneTab tab);

// Exact, case-sensitive match against the raw values.
template <typename Enum> std::optional<Enum> fromRawValue(std::string_view raw);
template <> std::optional<CorvanePreset> fromRawValue<CorvanePreset>(std::string_view raw);
template <> std::optional<MenuBarDisplayMode> fromRawValue<MenuBarDisplayMode>(std::string_view raw);
template <> std::optional<CorvaneTab> fromRawValue<CorvaneTab>(std::string_view raw);

template <typename Enum> const std::vector<Enum>& allCases();
template <> const std::vector<CorvanePreset>& allCases<CorvanePreset>();
template <> const std::vector<MenuBarDisplayMode>& allCases<MenuBarDisplayMode>();
template <> const std::vector<CorvaneTab>& allCases<CorvaneTab>();

inline std::string_view tabId(CorvaneTab tab) { return rawValue(tab); }
std::string_view tabIcon(CorvaneTab tab);

} // namespace corvane
