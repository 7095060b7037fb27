// The symbol table: every symbol the views and the status item use, collected from what they build
// on the fake engine, has an icon, and every icon in the table resolves in the theme (with our own
// folder on its path) and loads.
#include "UI/Gtk/GtkIcons.h"
#include "UI/StatusVisualState.h"
#include "UI/Toolkit/SymbolIcons.h"
#include "UI/Views/PopoverView.h"
#include "fakes/ViewEngineFixture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace corvane::ui {
namespace {

// The machines the views are built on: each brings out other icons (battery levels, heat, charging,
// pinned, suspended and capped rows, leaks, devices, screens, VMs, every preset and setting).
void quietMachine(testing::ViewEngineFixture&) {}

void busyMachine(testing::ViewEngineFixture& f) {
    f.platform->battery = {.isPluggedIn = false,
                           .chargePercent = 5,
                           .batteryTemperatureCelsius = 48.0,
                           .cycleCount = 900,
                           .healthPercent = 70};
    f.platform->systemMemory = {
        .totalRAMBytes = 1000, .activeBytes = 950, .wiredBytes = 40, .swapTotalBytes = 100, .swapUsedBytes = 90};
    f.platform->clusterPower = {.ecpuMilliwatts = 9000, .pcpuMilliwatts = 30000, .gpuMilliwatts = 8000};
    f.platform->processes = {
        {.pid = 101,
         .name = "pinned",
         .physicalFootprintBytes = 900'000'000,
         .cpuPercent = 90,
         .isBackgroundQoS = true},
        {.pid = 102, .name = "suspended", .physicalFootprintBytes = 500'000'000, .isSuspended = true},
        {.pid = 103, .name = "capped", .physicalFootprintBytes = 300'000'000, .cpuPercent = 40, .pwmDutyCycle = 25},
        {.pid = 104, .name = "plain", .physicalFootprintBytes = 100'000'000, .cpuPercent = 1},
    };
    f.platform->leaks = {{.pid = 101, .growthMB = 800}};
    f.platform->usbDevices = {{.name = "Dongle",
                               .vendor = "V",
                               .speed = 3,
                               .locationId = 1,
                               .isVampireDongle = true,
                               .estimatedStandbyWatts = 0.8},
                              {.name = "Disk", .vendor = "V", .speed = 4, .locationId = 2}};
    f.platform->screens = {{.name = "Panel", .maxEDR = 1.0, .potentialEDR = 16.0}};
    f.platform->vms = {
        {.pid = 201, .name = "guest", .vmType = "QEMU", .memoryFootprintMB = 4096, .balloonReclaimableMB = 1024}};
    f.platform->edrClamped = false;
    f.platform->zeroDarkWake = true;
    f.platform->awdlGated = true;
    f.platform->launchAtStartup = true;
    f.platform->thermalChargePause = false;
}

void chargingMachine(testing::ViewEngineFixture& f) {
    f.platform->battery = {.isPluggedIn = true,
                           .isCharging = true,
                           .chargePercent = 80,
                           .batteryTemperatureCelsius = 38.0,
                           .hardwareACPassThrough = true,
                           .thermalChargePauseActive = true};
    f.platform->systemMemory = {.totalRAMBytes = 1000, .activeBytes = 700};
    f.platform->clusterPower = {.ecpuMilliwatts = 200, .pcpuMilliwatts = 100};
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void nearlyEmptyMachine(testing::ViewEngineFixture& f) {
    f.platform->battery = {.isPluggedIn = false, .chargePercent = 8, .batteryTemperatureCelsius = 25.0};
}

void lowBatteryMachine(testing::ViewEngineFixture& f) {
    f.platform->battery = {.isPluggedIn = false, .chargePercent = 18, .batteryTemperatureCelsius = 25.0};
}

void collectSymbols(const Node& root, std::set<std::string>& into) {
    for (const Node* node : allNodes(root)) {
        if (node->kind == NodeKind::image) into.insert(node->symbol);
    }
}

// Every symbol the popover (each tab, under each preset) and the status item ask for on those machines.
std::set<std::string> usedSymbols() {
    std::set<std::string> used;
    for (auto machine : {quietMachine, busyMachine, chargingMachine, nearlyEmptyMachine, lowBatteryMachine}) {
        for (CorvanePreset preset : allCases<CorvanePreset>()) {
            testing::ViewEngineFixture fixture;
            machine(fixture);
            CorvaneEngine& engine = fixture.engineWithCPULoad(preset == CorvanePreset::balanced ? 3 : 95);
            engine.applyPreset(preset);
            used.insert(computeStatusVisualState(engine).symbolName);
            for (CorvaneTab tab : allCases<CorvaneTab>()) {
                engine.setSelectedTab(tab);
                collectSymbols(popoverView(engine, PopoverActions{}), used);
            }
        }
    }
    return used;
}

TEST(SymbolIconsTest, EveryUsedSymbolHasASymbolicIcon) {
    const std::set<std::string> used = usedSymbols();
    // The tab bar alone shows eight symbols: a collection that finds fewer has walked nothing.
    ASSERT_GE(used.size(), 8u);
    for (const std::string& symbol : used) {
        const std::string icon = iconNameForSymbol(symbol);
        EXPECT_TRUE(endsWith(icon, "-symbolic")) << symbol << " -> '" << icon << "'";
    }
}

TEST(SymbolIconsTest, UnknownSymbolsHaveNoIconAndTheTableHoldsEachSymbolOnce) {
    EXPECT_EQ(iconNameForSymbol("no.such.symbol"), "");
    EXPECT_EQ(iconNameForSymbol(""), "");
    std::set<std::string_view> seen;
    for (const auto& row : symbolIconTable()) EXPECT_TRUE(seen.insert(row.symbol).second) << row.symbol;
}

// A theme object needs no display in GTK 3, so this runs with the rest of the suite.
TEST(SymbolIconsTest, EveryIconInTheTableResolvesAndLoads) {
    GtkIconTheme* theme = gtk_icon_theme_new();
    gtk::addCorvaneIconPath(theme);
    const std::string ourFolder = gtk::corvaneIconDirectory();
    for (const auto& row : symbolIconTable()) {
        const std::string name(row.iconName);
        GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name.c_str(), 16, GtkIconLookupFlags(0));
        ASSERT_NE(info, nullptr) << row.symbol << " -> " << name << " resolves to no icon";
        const std::string file = gtk_icon_info_get_filename(info) ? gtk_icon_info_get_filename(info) : "";
        if (name.rfind("corvane-", 0) == 0) {
            EXPECT_EQ(file.rfind(ourFolder, 0), 0u) << name << " at " << file;
        }
        GError* error = nullptr;
        GdkPixbuf* pixbuf = gtk_icon_info_load_icon(info, &error);
        EXPECT_NE(pixbuf, nullptr) << name << ": " << (error ? error->message : "");
        if (pixbuf) g_object_unref(pixbuf);
        if (error) g_error_free(error);
        g_object_unref(info);
    }
    g_object_unref(theme);
}

} // namespace
} // namespace corvane::ui
