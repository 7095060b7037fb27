/*
 * Builds small directory trees shaped like the system's device tree and checks what is read back
 * from them. USB cases go through readUSBHostDevices and then through an engine fed by
 * LinuxRegistry, so the raw entries and the user-facing descriptions are checked on the same data.
 * Monitor cases check parseEDIDMonitorName on byte blocks first, then LinuxDRMScreens on whole
 * connector directories. The last test points the same classes at the running machine, so it
 * checks values only where a source is absent.
 */
#include "Platform/linux/LinuxDRMScreens.h"
#include "Platform/linux/LinuxRegistry.h"
#include "Subsystems/DisplayPortManager.h"

#include "fakes/TempTree.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace corvane;
using corvane::testing::TempTree;

namespace {

// A null attribute leaves its file out, which differs from an empty string, which writes an empty
// line. The final mkdir makes the directory exist even when all three attributes are null.
void usbDevice(TempTree& tree, const std::string& name, const char* product, const char* manufacturer,
               const char* speed) {
    const std::string dir = "bus/usb/devices/" + name + "/";
    if (product) tree.writeLine(dir + "product", product);
    if (manufacturer) tree.writeLine(dir + "manufacturer", manufacturer);
    if (speed) tree.writeLine(dir + "speed", speed);
    tree.mkdir(dir);
}

// Builds one 128-byte EDID block with descriptors in the 18-byte slots at 72, 90 and 108. Three
// descriptors is the limit: a fourth would start at 126 and write past the end of the vector. The
// checksum byte is not computed.
std::vector<std::uint8_t> edidWithDescriptors(const std::vector<std::pair<std::uint8_t, std::string>>& descriptors) {
    std::vector<std::uint8_t> edid(128, 0);
    const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(edid.data(), header, sizeof header);
    // First slot: a detailed timing (non-zero pixel clock), as real monitors have.
    edid[54] = 0x02;
    edid[55] = 0x3A;
    // The timing descriptor fills bytes 54 to 71, so the text descriptors start at 72.
    std::size_t offset = 72;
    for (const auto& [tag, text] : descriptors) {
        edid[offset + 3] = tag;
        for (std::size_t i = 0; i < 13; ++i) {
            // The text field is 13 bytes: the text, then one line feed, then spaces. "DELL U2720Q"
            // has 11 characters, so byte 11 is 0x0A and byte 12 is 0x20. A text of 13 characters
            // leaves no room for a terminator, and a longer one is cut.
            edid[offset + 5 + i] =
                i < text.size() ? static_cast<std::uint8_t>(text[i]) : (i == text.size() ? 0x0A : 0x20);
        }
        offset += 18;
    }
    return edid;
}

// The length comes from the iterator range, so zero bytes inside the block are kept.
std::string asText(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

} // namespace

// Nine directories are created and four must come back: the root hub, the two interfaces with a
// colon, the malformed port and bus 0 are left out. They are created out of order to show that the
// result is sorted by port number, with 1-10 after 1-2 and 1-2.3 rather than before them as text
// order would have it.
TEST(LinuxUSBDevices, HubEthernetCardReaderAndStrays) {
    TempTree tree;
    usbDevice(tree, "usb1", "xHCI Host Controller", "Linux xhci-hcd", "480"); // root hub
    usbDevice(tree, "1-0:1.0", nullptr, nullptr, nullptr);                    // its interface
    usbDevice(tree, "1-10", "USB3.0 Card Reader", "Generic", "5000");
    usbDevice(tree, "1-2", "USB2.0 Hub", "Genesys Logic, Inc.", "480");
    usbDevice(tree, "1-2.3", "USB 10/100/1000 LAN", "Realtek", "480");
    usbDevice(tree, "1-2.3:1.0", "interface", nullptr, nullptr);
    // This device has no product name, a vendor that is not valid UTF-8 and a speed that is not a
    // plain number. The vendor literal is split because A and c are hex digits and would otherwise
    // be read as part of the \xFE escape.
    usbDevice(tree, "2-1", nullptr,
              "\xFF\xFE"
              "Acme",
              "53.3-480");
    usbDevice(tree, "1-2.x", "Not a device", nullptr, nullptr);
    usbDevice(tree, "0-1", "Not a bus", nullptr, nullptr);

    const auto entries = readUSBHostDevices(tree.root());
    ASSERT_EQ(entries.size(), 4u);
    struct Expected {
        const char* name;
        std::uint32_t location;
        std::optional<std::int64_t> speed;
    };
    // The location holds the bus in its top byte and then one hex digit per port, from the left.
    // So 1-2.3 gives 01, 2, 3 and becomes 0x01230000, and port 10 of bus 1 gives 0x01A00000.
    const Expected expected[] = {
        {"USB2.0 Hub", 0x01200000, 2},
        {"USB 10/100/1000 LAN", 0x01230000, 2},
        {"USB3.0 Card Reader", 0x01A00000, 3},
        {"USB Device", 0x02100000, std::nullopt},
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].name, expected[i].name);
        ASSERT_TRUE(entries[i].properties);
        const PropertyDictionary& p = *entries[i].properties;
        ASSERT_TRUE(findProperty(p, "locationID"));
        EXPECT_EQ(findProperty(p, "locationID")->asUInt32(), expected[i].location) << expected[i].name;
        const PropertyValue* speed = findProperty(p, "Device Speed");
        // A missing speed property is turned into nullopt, so it can be compared with the table
        // like a present one.
        EXPECT_EQ(speed ? speed->asInteger() : std::nullopt, expected[i].speed) << expected[i].name;
    }
    // The fallback "USB Device" appears only as the entry's name; the product property itself
    // stays absent.
    EXPECT_FALSE(findProperty(*entries[3].properties, "USB Product Name"));
    // Each invalid byte is replaced by its own U+FFFD, and the readable rest of the name is kept.
    EXPECT_EQ(*findProperty(*entries[3].properties, "USB Vendor Name")->asString(), "\xEF\xBF\xBD\xEF\xBF\xBD"
                                                                                    "Acme");

    // The same tree is now read through the engine. No screen source is passed, since only USB
    // devices are asked for.
    DisplayPortManagerEngine engine(std::make_shared<LinuxRegistry>(tree.root()), nullptr);
    const auto devices = engine.detectUSBDevices();
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0].description, "Vampire Multi-Port Hub (1.8W Standby Drain)");
    EXPECT_EQ(devices[1].description, "Parasitic Ethernet Controller (1.5W Standby Drain)");
    EXPECT_EQ(devices[2].description, "Card Reader PHY Bridge (0.8W Standby Drain)");
    EXPECT_EQ(devices[2].speed, 3);
    EXPECT_EQ(devices[3].name, "USB Device");
    EXPECT_EQ(devices[3].description, "Standard USB Peripheral");
    // A device without a speed property is reported as 0 here, the same number that a 1.5 device
    // gets.
    EXPECT_EQ(devices[3].speed, 0);
}

TEST(LinuxUSBDevices, SpeedCodesAndDeepPaths) {
    const std::pair<const char*, std::optional<std::int64_t>> speeds[] = {
        {"1.5", 0},
        {"12", 1},
        {"480", 2},
        {"5000", 3},
        {"10000", 4},
        {"20000", 5},
        {"53.3-480", std::nullopt},
        {"", std::nullopt},
        {"fast", std::nullopt},
    };
    TempTree tree;
    int port = 1;
    // The ports run from 1 to 9 in table order, so after sorting entry i still belongs to
    // speeds[i]. The two devices on bus 4 come after them.
    for (const auto& [speed, code] : speeds) usbDevice(tree, "3-" + std::to_string(port++), "Dev", "V", speed);
    usbDevice(tree, "4-1.2.3.4.5.6.7", "Deep", "V", "12");
    usbDevice(tree, "4-20", "Wide", "V", "12");
    const auto entries = readUSBHostDevices(tree.root());
    ASSERT_EQ(entries.size(), std::size(speeds) + 2);
    for (std::size_t i = 0; i < std::size(speeds); ++i) {
        const PropertyValue* speed = findProperty(*entries[i].properties, "Device Speed");
        EXPECT_EQ(speed ? speed->asInteger() : std::nullopt, speeds[i].second) << "'" << speeds[i].first << "'";
    }
    // Six hops fit below the bus byte; a port above 15 saturates its nibble.
    EXPECT_EQ(findProperty(*entries[std::size(speeds)].properties, "locationID")->asUInt32(), 0x04123456u);
    EXPECT_EQ(findProperty(*entries[std::size(speeds) + 1].properties, "locationID")->asUInt32(), 0x04F00000u);

    // A tree without any USB directory gives an empty list rather than an error.
    TempTree empty;
    EXPECT_TRUE(readUSBHostDevices(empty.root()).empty());
}

TEST(LinuxDRMScreens, MonitorNameFromTheEDID) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> edid;
        std::optional<std::string> name;
    };
    // The serial number comes first, so the parser has to pass over a descriptor with another tag
    // to reach the name.
    auto named = edidWithDescriptors({{0xFF, "SERIAL123"}, {0xFC, "DELL U2720Q"}});
    auto truncated = named;
    // The name descriptor starts at byte 90, so cutting at 100 leaves only the first five bytes of
    // its text. The expected result is no name, not a partial one.
    truncated.resize(100);
    auto badHeader = named;
    badHeader[0] = 0x01;
    auto fullWidth = edidWithDescriptors({{0xFC, "ABCDEFGHIJKLM"}});
    auto oddBytes = edidWithDescriptors({{0xFC, "Caf\xE9 Screen"}});
    auto extended = named;
    // The second 128 bytes are filler, and the name must still come from the first block.
    extended.resize(256, 0x55);
    const Case cases[] = {
        {"named", named, "DELL U2720Q"},
        {"with an extension block", extended, "DELL U2720Q"},
        {"no name descriptor", edidWithDescriptors({{0xFF, "SERIAL"}, {0xFE, "text"}}), std::nullopt},
        {"truncated", truncated, std::nullopt},
        {"empty", {}, std::nullopt},
        {"bad header", badHeader, std::nullopt},
        {"blank name", edidWithDescriptors({{0xFC, "   "}}), std::nullopt},
        {"thirteen characters, no terminator", fullWidth, "ABCDEFGHIJKLM"},
        {"bytes outside ASCII", oddBytes, "Caf? Screen"},
    };
    for (const Case& c : cases) EXPECT_EQ(parseEDIDMonitorName(c.edid), c.name) << c.what;
}

// Of the five connectors, the disconnected one and the one with status "unknown" are skipped, and
// the two entries that are not connectors do not count. The order is by directory name, so
// card0-DP-1 comes before card0-eDP-1. Without a usable EDID, a screen is named after its
// connector, without the card prefix.
TEST(LinuxDRMScreens, ConnectedConnectorsInOrder) {
    TempTree tree;
    tree.writeLine("class/drm/card0/dev", "226:0");
    tree.writeLine("class/drm/renderD128/dev", "226:128");
    tree.writeLine("class/drm/card0-eDP-1/status", "connected");
    tree.write("class/drm/card0-eDP-1/edid", asText(edidWithDescriptors({{0xFC, "Panel 14in"}})));
    tree.writeLine("class/drm/card0-HDMI-A-1/status", "disconnected");
    tree.write("class/drm/card0-HDMI-A-1/edid", asText(edidWithDescriptors({{0xFC, "Old TV"}})));
    auto truncated = edidWithDescriptors({{0xFC, "Cut Off"}});
    // Half a block is not enough to give a name, so this screen is expected as "DP-1".
    truncated.resize(64);
    tree.writeLine("class/drm/card0-DP-1/status", "connected");
    tree.write("class/drm/card0-DP-1/edid", asText(truncated));
    tree.writeLine("class/drm/card1-DP-2/status", "connected"); // no edid file at all
    tree.writeLine("class/drm/card1-Virtual-1/status", "unknown");

    DisplayPortManagerEngine engine(nullptr, std::make_shared<LinuxDRMScreens>(tree.root()));
    const auto screens = engine.getScreenEDRMetrics();
    ASSERT_EQ(screens.size(), 3u);
    EXPECT_EQ(screens[0].name, "DP-1");
    EXPECT_EQ(screens[1].name, "Panel 14in");
    EXPECT_EQ(screens[2].name, "DP-2");
    for (const auto& screen : screens) {
        EXPECT_DOUBLE_EQ(screen.maxEDR, 1.0);
        EXPECT_DOUBLE_EQ(screen.potentialEDR, 1.0);
    }
    // A root that does not exist must give an empty list.
    EXPECT_TRUE(LinuxDRMScreens(tree.root() / "nowhere").screens().empty());
}

TEST(DisplayPortManagerOnThisMachine, FallbacksWhereTheHardwareIsMissing) {
    // Whatever this machine has, the readings are well-formed; with no USB, DRM or battery they
    // are the documented fallbacks.
    DisplayPortManagerEngine engine(std::make_shared<LinuxRegistry>(), std::make_shared<LinuxDRMScreens>());
    const auto power = engine.sampleUSBPower();
    if (!readSmartBattery("/sys")) {
        EXPECT_EQ(power.adapterDescription, "None");
        EXPECT_DOUBLE_EQ(power.powerInWatts, 0);
        EXPECT_TRUE(power.perPortOut.empty());
    }
    if (!std::filesystem::exists("/sys/bus/usb/devices")) {
        EXPECT_TRUE(engine.detectUSBDevices().empty());
    }
    if (!std::filesystem::exists("/sys/class/drm")) {
        EXPECT_TRUE(engine.getScreenEDRMetrics().empty());
    }
    // This holds with or without hardware: a screen that is reported must have a name, from its
    // EDID or from its connector.
    for (const auto& screen : engine.getScreenEDRMetrics()) EXPECT_FALSE(screen.name.empty());
}
