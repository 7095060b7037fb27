/*
 * Checks how DisplayPortManagerEngine turns registry property dictionaries into USB device,
 * charger and output-port readings, passes on screen EDR figures and holds a clamp flag. A test
 * fills the fake registry or screen list of a Rig and then calls the engine, which reads the fakes
 * at the time of the call, so entries can be swapped between calls on one engine. Much of the
 * input has the wrong type, because a property of an unexpected kind has to fall back to a default
 * and not fail the reading. The last test repeats the readings from several threads over fixed
 * data.
 */
#include "Subsystems/DisplayPortManager.h"

#include "fakes/FakeRegistry.h"

#include <gtest/gtest.h>

#include <thread>

using namespace corvane;
using corvane::testing::FakeRegistry;

namespace {

// Hands over whatever the test put in list; a fresh instance has no screens, which serves as the
// empty case.
class FakeScreenList final : public ScreenList {
public:
    std::vector<ScreenDescription> list;
    std::vector<ScreenDescription> screens() override { return list; }
};

// The engine shares these fakes with the test, so changes made through registry or screens after
// construction still reach it. engine has to stay declared last: members are initialised in
// declaration order and its initialiser uses both pointers.
struct Rig {
    std::shared_ptr<FakeRegistry> registry = std::make_shared<FakeRegistry>();
    std::shared_ptr<FakeScreenList> screens = std::make_shared<FakeScreenList>();
    DisplayPortManagerEngine engine{registry, screens};

    // Assigns the whole class, so a second call replaces the earlier devices instead of adding to
    // them.
    void usb(std::vector<RegistryEntry> entries) { registry->classes["IOUSBHostDevice"] = std::move(entries); }
    // Charger details, telemetry and output ports all come from the properties of this single
    // entry.
    void battery(PropertyDictionary properties) {
        registry->classes["AppleSmartBattery"] = {{"AppleSmartBattery", std::move(properties)}};
    }
};

// The registry name differs from the product, so a test that expects the product also proves that
// "USB Product Name" wins over the entry's own name.
RegistryEntry device(std::string product, std::string vendor) {
    return {"registry name",
            PropertyDictionary{{"USB Product Name", std::move(product)}, {"USB Vendor Name", std::move(vendor)}}};
}

} // namespace

TEST(DisplayPortManager, ClassificationRowsFirstMatchWins) {
    struct Case {
        const char* name;
        const char* vendor;
        int row;
    };
    // Names that fit several rows pin the order: "Billboard Hub" gets row 1 and not 2, "Realtek
    // Card Reader" gets row 3 and not 4. "Planet Keyboard" lands in row 3 because "lan" is found
    // inside "Planet".
    const Case cases[] = {
        {"USB2.0 Hub", "Generic", 1},
        {"Anything", "VIA Labs, Inc.", 1},
        {"Anything", "Genesys Logic", 1},
        {"Hub with Card Reader", "Acme", 1},
        {"GitHub Key", "Acme", 1}, // plain substring: "hub" inside a word
        {"Billboard Device", "Apple", 2},
        {"Billboard Hub", "Apple", 1},
        {"USB 10/100/1000 LAN", "Realtek", 3},
        {"Planet Keyboard", "Acme", 3},
        {"USB Ethernet", "Acme", 3},
        {"RTL Realtek Adapter", "Acme", 3},
        {"Realtek Card Reader", "Acme", 3},
        {"USB3.0 Card Reader", "Acme", 4},
        {"USB3.0 CARD READER", "Acme", 4}, // case-insensitive
        {"CardReader", "Acme", 5},         // needs the space
        {"Magic Mouse", "Apple Inc.", 5},
        {"Mouse", "Realtek", 5}, // the vendor is only read by row 1
        {"Ünité ETHERNET", "Acme", 3},
    };
    // Rows are numbered from 1 in the cases, so row r is rows[r - 1]. For the vampire rows the
    // wattage stands both as a number and inside the text, and the two have to change together.
    const std::pair<double, const char*> rows[] = {
        {1.8, "Vampire Multi-Port Hub (1.8W Standby Drain)"},
        {1.2, "USB-C Alternate Mode Controller (1.2W Standby Drain)"},
        {1.5, "Parasitic Ethernet Controller (1.5W Standby Drain)"},
        {0.8, "Card Reader PHY Bridge (0.8W Standby Drain)"},
        {0.0, "Standard USB Peripheral"},
    };
    Rig rig;
    std::vector<RegistryEntry> entries;
    for (const Case& c : cases) entries.push_back(device(c.name, c.vendor));
    rig.usb(entries);
    const auto devices = rig.engine.detectUSBDevices();
    // Stops here on a mismatch, because the loop pairs devices with cases by position and would
    // otherwise read past the end of cases.
    ASSERT_EQ(devices.size(), std::size(cases));
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const Case& c = cases[i];
        const auto& [watts, description] = rows[c.row - 1];
        EXPECT_EQ(devices[i].name, c.name); // case kept, order kept
        EXPECT_EQ(devices[i].vendor, c.vendor);
        EXPECT_EQ(devices[i].description, description) << c.name;
        EXPECT_DOUBLE_EQ(devices[i].estimatedStandbyWatts, watts) << c.name;
        // Row 5 is the fallback for names that match nothing, and the one row that does not count
        // as a vampire dongle.
        EXPECT_EQ(devices[i].isVampireDongle, c.row != 5) << c.name;
    }
}

TEST(DisplayPortManager, DevicePropertiesAndTheirFallbacks) {
    Rig rig;
    // "Wrong Kinds" loses every property: the integer product name gives way to the registry name,
    // the array vendor to "Generic USB", and the floating-point speed to 0. A location has to fit
    // an unsigned 32-bit number, so -1 becomes 0, and so does 0x100000000, which is one more than
    // the largest value.
    rig.usb({
        {"Keyboard", PropertyDictionary{{"Device Speed", 2}, {"locationID", 0x14200000}}},
        {"Wrong Kinds",
         PropertyDictionary{
             {"USB Product Name", 7}, {"USB Vendor Name", PropertyArray{}}, {"Device Speed", 2.0}, {"locationID", -1}}},
        {"Too Far", PropertyDictionary{{"locationID", std::int64_t{0x100000000}}}},
        {std::string("Bad \xFF name\0tail", 15), std::nullopt}, // unreadable properties
        {std::string(200, 'x'), PropertyDictionary{}},
    });
    const auto devices = rig.engine.detectUSBDevices();
    ASSERT_EQ(devices.size(), 5u);
    EXPECT_EQ(devices[0].name, "Keyboard");
    EXPECT_EQ(devices[0].vendor, "Generic USB");
    EXPECT_EQ(devices[0].speed, 2);
    EXPECT_EQ(devices[0].locationId, 0x14200000u);
    // The id joins name and location in decimal: 0x14200000 is 337641472.
    EXPECT_EQ(devices[0].id(), "Keyboard-337641472");
    EXPECT_EQ(devices[1].name, "Wrong Kinds");
    EXPECT_EQ(devices[1].vendor, "Generic USB");
    EXPECT_EQ(devices[1].speed, 0);
    EXPECT_EQ(devices[1].locationId, 0u);
    EXPECT_EQ(devices[2].locationId, 0u);
    EXPECT_EQ(devices[3].name, "Bad \xEF\xBF\xBD name"); // up to the NUL, invalid bytes replaced
    // Unreadable properties do not drop the device; it stays in the list under its registry name
    // with the default classification.
    EXPECT_EQ(devices[3].description, "Standard USB Peripheral");
    EXPECT_EQ(devices[4].name, std::string(127, 'x')); // what fits the 128-byte name buffer

    rig.registry->classes.erase("IOUSBHostDevice");
    EXPECT_TRUE(rig.engine.detectUSBDevices().empty());
}

// The accepted number kind depends on the key. In the adapter details Watts has to be an integer
// while AdapterVoltage and Current have to be floating point; the telemetry keys take either.
// Apart from Watts the inputs are in thousandths, so 20000.0 reads as 20 V and 4700.0 as 4.7 A.
TEST(DisplayPortManager, USBPowerNumberRules) {
    struct Case {
        const char* what;
        PropertyDictionary properties;
        double powerIn;
        std::int64_t rating;
        double voltageIn, currentIn;
        const char* description;
    };
    // Input power comes from telemetry alone: 96 rated watts without telemetry still give 0 W in.
    // Voltage and current prefer the details, so 15000.0 beside a telemetry value of 20000 gives
    // 15 V. The description is "None" without a details dictionary and "USB-PD Charger" when the
    // dictionary has no usable text.
    const Case cases[] = {
        {"no adapter details", {}, 0, 0, 0, 0, "None"},
        {"details without a description", {{"AdapterDetails", PropertyDictionary{}}}, 0, 0, 0, 0, "USB-PD Charger"},
        {"full details",
         {{"AdapterDetails",
           PropertyDictionary{
               {"Watts", 96}, {"AdapterVoltage", 20000.0}, {"Current", 4700.0}, {"Description", "pd charger"}}}},
         0,
         96,
         20,
         4.7,
         "pd charger"},
        {"details of the wrong kinds",
         {{"AdapterDetails",
           PropertyDictionary{{"Watts", 96.0}, {"AdapterVoltage", 20000}, {"Current", 4700}, {"Description", 5}}}},
         0,
         0,
         0,
         0,
         "USB-PD Charger"},
        {"details not a dictionary", {{"AdapterDetails", "65W"}}, 0, 0, 0, 0, "None"},
        {"telemetry fills what the details lack",
         {{"AdapterDetails", PropertyDictionary{{"Watts", 65}}},
          {"PowerTelemetryData",
           PropertyDictionary{{"SystemPowerIn", 42000}, {"SystemVoltageIn", 20000}, {"SystemCurrentIn", 2100.0}}}},
         42,
         65,
         20,
         2.1,
         "USB-PD Charger"},
        {"details win over telemetry",
         {{"AdapterDetails", PropertyDictionary{{"AdapterVoltage", 15000.0}, {"Current", 3000.0}}},
          {"PowerTelemetryData",
           PropertyDictionary{{"SystemPowerIn", 1500.5}, {"SystemVoltageIn", 20000}, {"SystemCurrentIn", 2100}}}},
         1.5005,
         0,
         15,
         3,
         "USB-PD Charger"},
        {"telemetry without details",
         {{"PowerTelemetryData", PropertyDictionary{{"SystemVoltageIn", 20000.0}, {"SystemPowerIn", "x"}}}},
         0,
         0,
         20,
         0,
         "None"},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.battery(c.properties);
        const USBPowerTelemetry power = rig.engine.sampleUSBPower();
        EXPECT_DOUBLE_EQ(power.powerInWatts, c.powerIn) << c.what;
        EXPECT_EQ(power.adapterRatingWatts, c.rating) << c.what;
        EXPECT_DOUBLE_EQ(power.voltageIn, c.voltageIn) << c.what;
        EXPECT_DOUBLE_EQ(power.currentInAmps, c.currentIn) << c.what;
        EXPECT_EQ(power.adapterDescription, c.description) << c.what;
        // None of the cases carries PowerOutDetails, so neither ports nor output power may appear
        // whatever the charger data says.
        EXPECT_TRUE(power.perPortOut.empty()) << c.what;
        EXPECT_DOUBLE_EQ(power.totalPowerOutWatts, 0) << c.what;
    }
    // A missing battery entry and one whose properties cannot be read both give the default
    // reading.
    Rig noEntry;
    EXPECT_EQ(noEntry.engine.sampleUSBPower().adapterDescription, "None");
    noEntry.registry->classes["AppleSmartBattery"] = {{"AppleSmartBattery", std::nullopt}};
    EXPECT_EQ(noEntry.engine.sampleUSBPower().adapterDescription, "None");
}

TEST(DisplayPortManager, PowerOutPorts) {
    Rig rig;
    // A port's total is FilteredPower plus VConnPower: 4500 + 500 = 5000 mW for the first. The
    // voltage is read only as floating point, so 9000.0 becomes 9 V.
    rig.battery({{"PowerOutDetails",
                  PropertyArray{
                      PropertyDictionary{{"PortIndex", 2},
                                         {"FilteredPower", 4500},
                                         {"VConnPower", 500},
                                         {"Current", 900},
                                         {"ConfiguredVoltage", 9000.0}},
                      PropertyDictionary{{"FilteredPower", 2500.0}, {"ConfiguredVoltage", 9000}}, // integer: 5 V
                      PropertyDictionary{{"PortIndex", 7.0}, {"Current", "lots"}},
                  }}});
    const USBPowerTelemetry power = rig.engine.sampleUSBPower();
    ASSERT_EQ(power.perPortOut.size(), 3u);
    const auto& first = power.perPortOut[0];
    EXPECT_EQ(first.portIndex, 2);
    EXPECT_DOUBLE_EQ(first.voltageVolts, 9.0);
    EXPECT_DOUBLE_EQ(first.currentMilliAmps, 900);
    EXPECT_DOUBLE_EQ(first.vconnPowerMilliwatts, 500);
    EXPECT_DOUBLE_EQ(first.totalPowerMilliwatts, 5000);
    EXPECT_EQ(power.perPortOut[1].portIndex, 1); // its position
    EXPECT_DOUBLE_EQ(power.perPortOut[1].voltageVolts, 5.0);
    EXPECT_DOUBLE_EQ(power.perPortOut[1].totalPowerMilliwatts, 2500);
    EXPECT_EQ(power.perPortOut[2].portIndex, 2); // a floating-point index is not read
    EXPECT_DOUBLE_EQ(power.perPortOut[2].currentMilliAmps, 0);
    EXPECT_DOUBLE_EQ(power.perPortOut[2].totalPowerMilliwatts, 0);
    // The sum over the ports in watts: (5000 + 2500 + 0) / 1000 = 7.5.
    EXPECT_DOUBLE_EQ(power.totalPowerOutWatts, 7.5);

    // A list holding anything but dictionaries is not a port list.
    Rig mixed;
    // The single integer discards the whole list, including the valid 4500 mW port before it.
    mixed.battery({{"PowerOutDetails", PropertyArray{PropertyDictionary{{"FilteredPower", 4500}}, PropertyValue(1)}}});
    EXPECT_TRUE(mixed.engine.sampleUSBPower().perPortOut.empty());
    Rig notAList;
    notAList.battery({{"PowerOutDetails", PropertyDictionary{{"FilteredPower", 4500}}}});
    EXPECT_TRUE(notAList.engine.sampleUSBPower().perPortOut.empty());
}

TEST(DisplayPortManager, ScreensAndTheClampFlag) {
    Rig rig;
    EXPECT_TRUE(rig.engine.getScreenEDRMetrics().empty());
    rig.screens->list = {{"Built-in Retina Display", 2.5, 16.0}, {"DELL U2720Q", 1.0, 1.0}};
    const auto metrics = rig.engine.getScreenEDRMetrics();
    ASSERT_EQ(metrics.size(), 2u);
    EXPECT_EQ(metrics[0].name, "Built-in Retina Display");
    EXPECT_DOUBLE_EQ(metrics[0].maxEDR, 2.5);
    EXPECT_DOUBLE_EQ(metrics[0].potentialEDR, 16.0);
    EXPECT_EQ(metrics[1].name, "DELL U2720Q");

    // A new engine starts out clamped, before anyone has set the flag.
    EXPECT_TRUE(rig.engine.isEDRClampedOnBattery());
    rig.engine.setEDRClamping(false);
    EXPECT_FALSE(rig.engine.isEDRClampedOnBattery());
    rig.engine.setEDRClamping(true);
    EXPECT_TRUE(rig.engine.isEDRClampedOnBattery());
}

TEST(DisplayPortManager, ReadingsFromSeveralThreads) {
    // The two registry walks share one lock; the flag is read without it.
    Rig rig;
    // The fake registry is filled before the first thread starts and left alone afterwards, so the
    // threads only read it.
    rig.usb({device("USB2.0 Hub", "Genesys Logic")});
    rig.battery({{"AdapterDetails", PropertyDictionary{{"Watts", 30}}}});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it; rig can be a reference because the
        // threads are joined before it is destroyed.
        threads.emplace_back([&rig, t] {
            for (int i = 0; i < 200; ++i) {
                EXPECT_EQ(rig.engine.detectUSBDevices().size(), 1u);
                EXPECT_EQ(rig.engine.sampleUSBPower().adapterRatingWatts, 30);
                // For the same i, neighbouring threads write opposite values, so the flag's value
                // at any moment depends on timing and the read below is not compared with
                // anything.
                rig.engine.setEDRClamping((i + t) % 2 == 0);
                (void)rig.engine.isEDRClampedOnBattery();
            }
        });
    }
    for (auto& thread : threads) thread.join();
}
