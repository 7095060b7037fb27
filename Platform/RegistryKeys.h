#pragma once
// The names of registry classes, property keys and the values the engines compare against, as the
// platform layer writes them and the engines read them: one spelling for both sides of the seam.

namespace corvane::registry {

// Classes.
inline constexpr char kSmartBatteryClass[] = "AppleSmartBattery";
inline constexpr char kBlockStorageDriverClass[] = "IOBlockStorageDriver";
inline constexpr char kUSBHostDeviceClass[] = "IOUSBHostDevice";

// The smart battery's properties.
inline constexpr char kCycleCount[] = "CycleCount";
inline constexpr char kMaxCapacity[] = "MaxCapacity";
inline constexpr char kDesignCapacity[] = "DesignCapacity";
inline constexpr char kTemperature[] = "Temperature";
inline constexpr char kAdapterDetails[] = "AdapterDetails";
inline constexpr char kPowerTelemetryData[] = "PowerTelemetryData";
inline constexpr char kPowerOutDetails[] = "PowerOutDetails";

// In "AdapterDetails".
inline constexpr char kWatts[] = "Watts";
inline constexpr char kAdapterVoltage[] = "AdapterVoltage";
inline constexpr char kAdapterDescription[] = "Description";

// In "PowerTelemetryData".
inline constexpr char kSystemPowerIn[] = "SystemPowerIn";
inline constexpr char kSystemVoltageIn[] = "SystemVoltageIn";
inline constexpr char kSystemCurrentIn[] = "SystemCurrentIn";

// In each entry of "PowerOutDetails".
inline constexpr char kPortIndex[] = "PortIndex";
inline constexpr char kConfiguredVoltage[] = "ConfiguredVoltage";
inline constexpr char kFilteredPower[] = "FilteredPower";
inline constexpr char kVConnPower[] = "VConnPower";

// Shared by the adapter, a port and a power-source description (milliamps or amps as each says).
inline constexpr char kCurrent[] = "Current";

// A power-source description.
inline constexpr char kName[] = "Name";
inline constexpr char kType[] = "Type";
inline constexpr char kInternalBatteryType[] = "InternalBattery";
inline constexpr char kPowerSourceState[] = "Power Source State";
inline constexpr char kACPowerState[] = "AC Power";
inline constexpr char kBatteryPowerState[] = "Battery Power";
inline constexpr char kIsCharging[] = "Is Charging";
inline constexpr char kCurrentCapacity[] = "Current Capacity";
inline constexpr char kVoltage[] = "Voltage";

// A block storage driver.
inline constexpr char kStatistics[] = "Statistics";
inline constexpr char kBytesWritten[] = "Bytes (Write)";

// A USB host device.
inline constexpr char kUSBProductName[] = "USB Product Name";
inline constexpr char kUSBVendorName[] = "USB Vendor Name";
inline constexpr char kDeviceSpeed[] = "Device Speed";
inline constexpr char kLocationID[] = "locationID";

} // namespace corvane::registry
