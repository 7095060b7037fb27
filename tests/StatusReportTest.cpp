// The status report, byte for byte, from a fake platform; and its shape on this machine.
#include "CLI/CommandLineInterface.h"
#include "CLI/ReportFormatting.h"
#include "ChildProcess.h"
#include "Engine/CorvaneEngine.h"
#include "fakes/FakePlatformEngines.h"
#include "fakes/FakeServices.h"
#include "fakes/ManualEventLoop.h"
#include "fakes/TempTree.h"
#include "fakes/ThisMachine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace corvane {
namespace {

using testing::FakePlatformEngines;
using testing::TempTree;

// Builds the status report from a fake platform whose fields each test fills in, then compares the
// text: whole for one full report, by line or section elsewhere. The helper report() wires the
// fakes into a command-line object and captures what it prints. The fake also records the calls it
// gets, so the order of sampling and the absence of setting commands can be checked. Tests outside
// the fixture check column padding, or run the built executable as a child process and examine its
// output, including a measured power figure.
class StatusReportTest : public ::testing::Test {
protected:
    // Shared with the services that report() builds, so a test can change a field and call
    // report() again to see the effect.
    std::shared_ptr<FakePlatformEngines> platform = std::make_shared<FakePlatformEngines>();
    TempTree config; // the settings the report reads are this test's own

    // Each call makes new services, a new settings object and a new command line. Only the fake
    // platform and the settings file on disk carry over, which lets a test loop over cases.
    std::string report() {
        Services services = testing::fakeServices(
            platform, std::make_shared<FileUserDefaults>(config.root() / "corvane" / "settings.ini"),
            std::make_shared<testing::ManualEventLoop>());
        // Obtaining the power engine creates it, which opens its measuring window.
        services.power = [platform = platform]() -> SoCPowerTelemetry& {
            // Leaves a mark in the fake's call list, without which the order test could not see
            // when the engine was obtained.
            platform->note("power engine obtained");
            return *platform;
        };
        // The report has to work without the engine, so asking for it records a failure. The abort
        // follows because the function must return a reference and has none to give.
        CommandLineInterface cli(services, []() -> CorvaneEngine& {
            ADD_FAILURE() << "the status report started the engine";
            std::abort();
        });
        std::ostringstream out;
        cli.printStatus(out);
        return out.str();
    }
};

TEST_F(StatusReportTest, FullReportMatchesTheGoldenText) {
    // The total is summed from unrounded values: 123.45 + 2000 + 0.04 + 10 + 300 = 2433.49 mW,
    // shown as 2.43 Watts. The GPU's 0.04 prints as 0.0 but still counts.
    platform->clusterPower = {.ecpuMilliwatts = 123.45,
                              .pcpuMilliwatts = 2000,
                              .gpuMilliwatts = 0.04,
                              .aneMilliwatts = 10,
                              .dramMilliwatts = 300};
    // Usage is active plus wired plus compressed over the total: (4 + 2.5 + 1.5) / 16 = 50.0%.
    // These sizes are shown in units of 10^9 bytes, and 0.25 GB of swap, an exact tie, rounds to
    // the even digit, 0.2.
    platform->systemMemory = {.totalRAMBytes = 16'000'000'000ULL,
                              .activeBytes = 4'000'000'000ULL,
                              .wiredBytes = 2'500'000'000ULL,
                              .compressedBytes = 1'500'000'000ULL,
                              .swapTotalBytes = 2'000'000'000ULL,
                              .swapUsedBytes = 250'000'000ULL};
    // Two units meet here. The speed divides by 1048576, giving 1.50 MB/s, while the daily figure
    // is 1572864 bytes times 86400 s, about 135.9 units of 10^9 bytes.
    platform->nandWear = {.cumulativeBytesWritten = 12'345'678'901'234ULL, .writeRateBytesPerSec = 1048576.0 * 1.5};
    // Six entries, of which the report asks for five, so PID 11 must not appear. They are printed
    // in the order given, not sorted by size: PID 12 with 5.0 MB comes before PID 34567 with
    // 1234.5 MB. The long name is cut at 26 columns, and the accented one is padded by columns,
    // not by bytes.
    platform->processes = {
        {.pid = 12, .name = "abc", .physicalFootprintBytes = 1048576ULL * 5},
        {.pid = 34567,
         .name = "a-very-long-process-name-that-is-cut",
         .physicalFootprintBytes = 1048576ULL * 12345 / 10,
         .isBackgroundQoS = true},
        {.pid = 8, .name = "Ünïcödé-Prozeß", .physicalFootprintBytes = 0},
        {.pid = 9, .name = "exactly-twenty-six-chars-x"},
        {.pid = 10, .name = "sixth is never asked for"},
        {.pid = 11, .name = "sixth"},
    };
    // 2048.25 is exact in binary and lies halfway, so it rounds to the even digit and prints as
    // 2048.2. The reclaimable 512.6 is shown without decimals, as 513.
    platform->vms = {
        {.pid = 4242, .name = "Docker Desktop", .memoryFootprintMB = 2048.25, .balloonReclaimableMB = 512.6}};
    platform->battery = {.isPluggedIn = true,
                         .isCharging = false,
                         .chargePercent = 77,
                         .batteryTemperatureCelsius = 31.25,
                         .hardwareACPassThrough = true,
                         .cycleCount = 321,
                         .healthPercent = 93};
    // This test writes no settings file, so the limit shown is the controller's.
    platform->chargeLimit = 80;
    platform->zeroDarkWake = true;
    // Not gated prints as "Active": the word describes the radio, not the gating.
    platform->awdlGated = false;
    platform->screens = {{.name = "Built-in Retina Display", .maxEDR = 16, .potentialEDR = 16},
                         {.name = "DELL U2720Q", .maxEDR = 1, .potentialEDR = 1}};
    // The standby figure 0.75 is another exact tie; its even neighbour is 0.8.
    platform->usbDevices = {
        {.name = "USB-C Hub", .vendor = "Anker", .isVampireDongle = true, .estimatedStandbyWatts = 0.75},
        {.name = "Keyboard", .vendor = "Apple Inc."}};
    platform->usbPower = {.powerInWatts = 45.678,
                          .adapterRatingWatts = 96,
                          .voltageIn = 20.04,
                          .currentInAmps = 2.281,
                          .adapterDescription = "pd charger",
                          .totalPowerOutWatts = 4.5,
                          .perPortOut = {{.portIndex = 1,
                                          .voltageVolts = 5.0,
                                          .currentMilliAmps = 900,
                                          .vconnPowerMilliwatts = 0,
                                          .totalPowerMilliwatts = 4500}}};

    // The comparison covers each byte, so the space after "physical" belongs to the format: the
    // E-Core tag follows it, or nothing does.
    const std::string expected = "=== CORVANE KERNEL TELEMETRY ===\n"
                                 "\n[1] SoC Clocks & Power (libIOReport Energy Model)\n"
                                 "  • E-Cores: 123.5 mW\n"
                                 "  • P-Cores: 2000.0 mW\n"
                                 "  • GPU:     0.0 mW\n"
                                 "  • ANE:     10.0 mW\n"
                                 "  • DRAM:    300.0 mW\n"
                                 "  • Total:   2.43 Watts\n"
                                 "\n[2] Memory & NAND Wear (proc_pid_rusage & vm_stat)\n"
                                 "  • RAM Usage:   50.0% (Wired: 2.5 GB, Active: 4.0 GB, Compressed: 1.5 GB)\n"
                                 "  • Swap Usage:  0.2 GB / 2.0 GB\n"
                                 "  • NAND TBW:    12.346 TB lifetime written\n"
                                 "  • Write Speed: 1.50 MB/s (~135.9 GB/day projected wear)\n"
                                 "\n[3] Top Processes (ri_phys_footprint - Dirty+Compressed+Swap)\n"
                                 "  • PID    12 | abc                        |    5.0 MB physical \n"
                                 "  • PID 34567 | a-very-long-process-name-t | 1234.5 MB physical [E-Core Pinned]\n"
                                 "  • PID     8 | Ünïcödé-Prozeß             |    0.0 MB physical \n"
                                 "  • PID     9 | exactly-twenty-six-chars-x |    0.0 MB physical \n"
                                 "  • PID    10 | sixth is never asked for   |    0.0 MB physical \n"
                                 "\n[4] Linux VMs & Docker (VZVirtioTraditionalMemoryBalloonDevice)\n"
                                 "  • [Docker Desktop] PID 4242: 2048.2 MB (reclaimable: ~513 MB)\n"
                                 "\n[5] Battery & PMU (AppleSMC CHTE/CHIE/ACLC/TB0T)\n"
                                 "  • Charge Level: 77% (Plugged in: true, Charging: false)\n"
                                 "  • Temperature:  31.2 °C (TB0T sensor)\n"
                                 "  • AC Bypass:    ACTIVE (Hardware Pass-Through)\n"
                                 "  • Charge Limit: 80%\n"
                                 "  • Health/Cycle: 93% health / 321 cycles\n"
                                 "\n[6] Sleep & Radios (network wake sources & Wi-Fi P2P)\n"
                                 "  • Zero Dark-Wake Sleep: ENABLED (network wake sources off)\n"
                                 "  • AWDL Gating:          Active (Wi-Fi P2P running)\n"
                                 "\n[7] Display & Ports (CoreDisplay EDR & IOUSBHostDevice)\n"
                                 "  • Screen: Built-in Retina Display | Max EDR: 16.0 (Potential: 16.0)\n"
                                 "  • Screen: DELL U2720Q | Max EDR: 1.0 (Potential: 1.0)\n"
                                 "  • USB Devices Connected: 2\n"
                                 "    - USB-C Hub by Anker [VAMPIRE DONGLE ~0.8W]\n"
                                 "    - Keyboard by Apple Inc.\n"
                                 "\n[8] USB Power Delivery (In & Out - AppleSmartBattery)\n"
                                 "  • USB-PD Power In:  45.68 W (20.0V @ 2.28A) from pd charger (96W)\n"
                                 "  • USB Ports Out:    4.500 W (1 port(s) delivering power)\n"
                                 "    - Port #1: 4500.0 mW (900 mA @ 5.0V, VConn: 0 mW)\n"
                                 "=======================================\n";
    EXPECT_EQ(report(), expected);
}

// The power window opens first and the power sample closes it, so the other samples overlap the window.
TEST_F(StatusReportTest, OtherSamplesAreTakenWhileThePowerWindowRuns) {
    report();
    // The list must match exactly, so a sample added to the report needs an entry here too,
    // between the first and the last, or it would fall outside the power window.
    EXPECT_THAT(platform->calls(),
                ::testing::ElementsAre(
                    "power engine obtained", "sampleSystemMemory", "sampleNANDWear", "sampleProcessFootprints(5)",
                    "detectRunningVMs", "sampleBatteryState", "checkCurrentStatus", "isZeroDarkWakeEnabled",
                    "isAWDLGated", "hasNetworkWakeSource", "hasPeerToPeerDevice", "hottestTemperatureCelsius",
                    "getScreenEDRMetrics", "detectUSBDevices", "sampleUSBPower", "sampleClusterPowerAfter(200ms)"));
}

TEST_F(StatusReportTest, ChargeLimitShownIsTheOneInForce) {
    struct Case {
        const char* what;
        std::optional<std::string> stored; // settings.ini value; none: no file
        // The limit the report must print; 85 is the controller's own value in each case.
        std::int64_t shown;
        // Whether the stored value must be handed to the platform through adoptChargeLimit,
        // exactly once.
        bool adopted;
    };
    // The valid range includes both ends, 50 and 100. A stored value outside it is ignored and not
    // moved to the nearest end: 101 shows 85, not 100.
    const Case cases[] = {
        {"nothing stored: the controller's", std::nullopt, 85, false},
        {"stored 60", "60", 60, true},
        {"lowest valid", "50", 50, true},
        {"highest valid", "100", 100, true},
        {"below the range is not applied at start-up", "45", 85, false},
        {"above the range", "101", 85, false},
        {"not a number", "sixty", 85, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's file, so the case without a stored value really finds none.
        std::filesystem::remove_all(config.root() / "corvane");
        if (c.stored)
            config.write("corvane/settings.ini", "[Defaults]\nCorvane.ChargeLimitPercent=" + *c.stored + "\n");
        // The fake lives through the whole loop, so its limit and its call list are put back
        // before each report.
        platform->chargeLimit = 85;
        platform->clearCalls();
        const std::string text = report();
        EXPECT_NE(text.find("  \u2022 Charge Limit: " + std::to_string(c.shown) + "%\n"), std::string::npos) << text;
        EXPECT_EQ(platform->callsNamed("adoptChargeLimit").size(), c.adopted ? 1u : 0u);
        EXPECT_TRUE(platform->callsNamed("setChargeLimit").empty()); // a report runs no setting command
    }
}

TEST_F(StatusReportTest, NamesAreShownWithoutControlCharacters) {
    // U+FFFD in UTF-8, the mark that stands in for each character that is not shown.
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string name;
        std::string shown;
    };
    // One mark replaces one character, not one byte: \xc2\x9b is two bytes and gives a single
    // mark. Only the escape character of a sequence is replaced, so its printable rest, such as
    // "[2J", stays. The literals break after \x7f and \x9b because a hex escape would take the
    // following "b" or "c" as another digit.
    const Case cases[] = {
        {"newline", "two\nlines", "two" + R + "lines"},
        {"clear screen", "x\x1b[2J", "x" + R + "[2J"},
        {"unterminated OSC", "\x1b]0;title", R + "]0;title"},
        {"DEL and C1",
         "a\x7f"
         "b\xc2\x9b"
         "c",
         "a" + R + "b" + R + "c"},
        {"multibyte kept", "Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5", "Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5"},
        {"right-to-left override",
         "\u202e"
         "evil.exe",
         R + "evil.exe"},
    };
    // Puts the same name in the six places where the report prints outside text: process, virtual
    // machine, screen, USB device, USB vendor and power adapter.
    const auto reportNaming = [&](const std::string& name) {
        platform->processes = {{.pid = 5, .name = name}};
        platform->vms = {{.pid = 6, .name = name}};
        platform->screens = {{.name = name, .maxEDR = 1, .potentialEDR = 1}};
        platform->usbDevices = {{.name = name, .vendor = name}};
        platform->usbPower = {.adapterDescription = name};
        return report();
    };
    // A report with an ordinary name gives the number of lines that the other names must not
    // change.
    const std::string plain = reportNaming("plain");
    const auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = reportNaming(c.name);
        // The column is padded from the cleaned name, so replacement has to come before cutting
        // and padding; otherwise the bars would not line up.
        EXPECT_NE(text.find("  \u2022 PID     5 | " + paddedOrCut(c.shown, 26) + " | "), std::string::npos) << text;
        EXPECT_NE(text.find("  \u2022 [" + c.shown + "] PID 6: "), std::string::npos);
        EXPECT_NE(text.find("  \u2022 Screen: " + c.shown + " | "), std::string::npos);
        EXPECT_NE(text.find("    - " + c.shown + " by " + c.shown + "\n"), std::string::npos);
        EXPECT_NE(text.find(" from " + c.shown + " ("), std::string::npos);
        EXPECT_EQ(text.find('\x1b'), std::string::npos);
        EXPECT_EQ(lines(text), lines(plain)); // no name adds a line
    }
}

TEST_F(StatusReportTest, EmptyListsLeaveTheirSectionsWithFixedLinesOnly) {
    // Charging while unplugged is an unlikely pair, chosen so that each flag must be printed from
    // its own field.
    platform->battery = {.isPluggedIn = false, .isCharging = true};
    platform->awdlGated = true;
    platform->usbPower = {.adapterDescription = "None"};
    const std::string text = report();
    // Returns the text from one header up to, but not including, the next. Passing "\n[4]" as the
    // end leaves out the blank line between sections.
    const auto section = [&](const std::string& header, const std::string& nextHeader) {
        const auto begin = text.find(header);
        const auto end = text.find(nextHeader);
        EXPECT_NE(begin, std::string::npos);
        return text.substr(begin, end - begin);
    };
    // An empty process list leaves the bare header, whereas an empty list of virtual machines gets
    // a line that says so.
    EXPECT_EQ(section("[3]", "\n[4]"), "[3] Top Processes (ri_phys_footprint - Dirty+Compressed+Swap)\n");
    EXPECT_EQ(section("[4]", "\n[5]"), "[4] Linux VMs & Docker (VZVirtioTraditionalMemoryBalloonDevice)\n"
                                       "  • No active Linux VMs or Docker instances.\n");
    EXPECT_EQ(section("[7]", "\n[8]"),
              "[7] Display & Ports (CoreDisplay EDR & IOUSBHostDevice)\n  • USB Devices Connected: 0\n");
    EXPECT_EQ(section("[8]", "======================================="),
              "[8] USB Power Delivery (In & Out - AppleSmartBattery)\n"
              "  • USB-PD Power In:  0.00 W (0.0V @ 0.00A) from None (0W)\n"
              "  • USB Ports Out:    0.000 W (0 port(s) delivering power)\n");
    EXPECT_NE(text.find("  • RAM Usage:   0.0% (Wired: 0.0 GB"), std::string::npos);
    EXPECT_NE(text.find("  • Charge Level: 0% (Plugged in: false, Charging: true)\n"), std::string::npos);
    EXPECT_NE(text.find("  • AC Bypass:    Inactive\n"), std::string::npos);
    EXPECT_NE(text.find("  • Zero Dark-Wake Sleep: Disabled (Default)\n"), std::string::npos);
    EXPECT_NE(text.find("  • AWDL Gating:          GATED (P2P device stopped - zero ping jitter)\n"),
              std::string::npos);
}

// Where the hardware is absent the report says so, and shows no fallback as a reading.
TEST_F(StatusReportTest, AbsentHardwareIsReportedAsAbsent) {
    struct Case {
        const char* what;
        BatteryPMUState battery;
        std::optional<double> hottest;
        std::vector<std::string> shown;
        std::vector<std::string> notShown;
    };
    // The 28.5 in the battery state was not measured, so it must not be printed. The hottest
    // sensor takes its place when there is one, with a note of where the figure comes from;
    // without a sensor the line says "not reported". With no battery at all, the charge and health
    // lines disappear too.
    const Case cases[] = {
        {"no battery, no sensor",
         {.chargePercent = 100, .batteryTemperatureCelsius = 28.5, .healthPercent = 100, .isBatteryPresent = false},
         std::nullopt,
         {"[5] Battery & PMU (AppleSMC CHTE/CHIE/ACLC/TB0T)\n  • No battery on this machine.\n\n[6]"},
         {"Charge Level", "28.5", "Charge Limit", "health"}},
        {"no battery, a CPU sensor",
         {.isBatteryPresent = false},
         47.25,
         {"  • No battery on this machine.\n  • Temperature:  47.2 °C (hottest sensor)\n"},
         {"Charge Level"}},
        {"a battery without temperature or threshold",
         {.chargePercent = 55,
          .batteryTemperatureCelsius = 28.5,
          .isTemperatureMeasured = false,
          .lacksChargeThreshold = true},
         40.0,
         {"  • Temperature:  40.0 °C (hottest sensor; the battery reports none)\n",
          "  • Charge Limit: 80% (stored; the battery has no charge threshold)\n"},
         {"28.5"}},
        {"a battery without temperature, no sensor",
         {.isTemperatureMeasured = false},
         std::nullopt,
         {"  • Temperature:  not reported\n"},
         {"28.5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both fields are set in each pass, so no battery or sensor from the case before remains.
        platform->battery = c.battery;
        platform->hottest = c.hottest;
        const std::string text = report();
        for (const auto& line : c.shown) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        for (const auto& word : c.notShown) {
            // The search is limited to the battery section, so the same word or number elsewhere
            // in the report does not fail the case.
            const auto section = text.substr(text.find("[5]"), text.find("[6]") - text.find("[5]"));
            EXPECT_EQ(section.find(word), std::string::npos) << word << "\n" << section;
        }
    }
    // These three flags affect the power and radio sections, so they are checked apart from the
    // battery table.
    platform->networkWakeSource = false;
    platform->peerToPeerDevice = false;
    platform->clusterPower.isEstimated = true;
    const std::string text = report();
    EXPECT_NE(text.find("  • Zero Dark-Wake Sleep: No network wake source on this machine\n"), std::string::npos);
    EXPECT_NE(text.find("  • AWDL Gating:          No Wi-Fi peer-to-peer device on this machine\n"), std::string::npos);
    EXPECT_NE(text.find(" Watts (estimated: no energy counters readable)\n"), std::string::npos);
}

TEST(ReportFormattingTest, ColumnsCountDisplayColumnsNotBytes) {
    struct Case {
        std::string text;
        std::string expected;
    };
    for (const Case& c :
         {Case{"", std::string(5, ' ')}, Case{"ab", "ab   "}, Case{"abcde", "abcde"}, Case{"abcdefgh", "abcde"},
          Case{"äöüßé€", "äöüßé"}, Case{"日本", "日本 "}, Case{"日本語", "日本 "}, Case{"e\u0301abcdz", "e\u0301abcd"},
          Case{"\xff\xfe"
               "abcdef",
               "\xff\xfe"
               "abc"}}) {
        EXPECT_EQ(paddedOrCut(c.text, 5), c.expected) << c.text;
    }
}

// The built command on this machine: eight sections and the closing line, exit status 0.
TEST(StatusCommandTest, RealRunHasEveryHeaderAndTheClosingLine) {
    const auto run = testing::runChild({CORVANE_EXECUTABLE, "status"}, {});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitStatus, 0);
    const std::string& text = run.output;

    std::vector<std::string> headers;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // A header has its bracket in the first column and one character inside. A line such as
        // the one for "[Docker Desktop]" starts with spaces, so it is not taken for a header.
        if (line.size() > 3 && line[0] == '[' && line[2] == ']') headers.push_back(line.substr(0, 3));
    }
    EXPECT_THAT(headers, ::testing::ElementsAre("[1]", "[2]", "[3]", "[4]", "[5]", "[6]", "[7]", "[8]"));
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ(text.rfind("=== CORVANE KERNEL TELEMETRY ===\n", 0), 0u);
    // Stops the test on a short output, since size() - 40 would wrap round to a huge position.
    ASSERT_GE(text.size(), 40u);
    EXPECT_EQ(text.substr(text.size() - 40), std::string(39, '=') + "\n");
    // The closing line takes the last 40 characters, so these are the two just before it. Two
    // newlines there would mean an empty line.
    EXPECT_NE(text.substr(text.size() - 42, 2), "\n\n"); // no empty line before it
}

// What a user sees: the limit set by one command is the one the next status reports.
TEST(StatusCommandTest, ReportsTheChargeLimitSetBefore) {
    TempTree home;
    // Points the child at a temporary home, so the user's own settings are neither read nor
    // changed. The commands share this environment, so a limit stored by one is found by the next.
    const std::map<std::string, std::string> environment{{"HOME", home.root().string()},
                                                         {"XDG_CONFIG_HOME", (home.root() / "config").string()}};
    // Runs a new status command each time and returns its charge limit line without the newline,
    // or an empty string when there is no such line.
    const auto chargeLimitLine = [&] {
        const auto run = testing::runChild({CORVANE_EXECUTABLE, "status"}, environment);
        const auto at = run.output.find("  \u2022 Charge Limit: ");
        return at == std::string::npos ? std::string() : run.output.substr(at, run.output.find('\n', at) - at);
    };
    // Decided before any command runs, so on a machine with a battery this test does not touch its
    // charge limit.
    if (testing::machineHasBattery()) GTEST_SKIP() << "this machine has a battery; the guest tests cover one";
    // No battery: the report says so and shows no limit, the command says it could not act, and the
    // limit is stored for a battery to come.
    const auto report = testing::runChild({CORVANE_EXECUTABLE, "status"}, environment).output;
    EXPECT_NE(report.find("[5] Battery & PMU (AppleSMC CHTE/CHIE/ACLC/TB0T)\n  \u2022 No battery on this machine.\n"),
              std::string::npos);
    EXPECT_EQ(chargeLimitLine(), "");
    // Text that would appear if default battery values were printed as though they had been read.
    for (const char* invented : {"Charge Level:", "On Battery", "28.5", "health /"}) {
        EXPECT_EQ(report.find(invented), std::string::npos) << invented;
    }
    const auto set = testing::runChild({CORVANE_EXECUTABLE, "charge-limit", "60"}, environment);
    EXPECT_EQ(set.output, "Failed to set charge limit: no battery.\n");
    // A separate process, so the 60 can only have come from the stored settings: the command that
    // failed to act must still have saved it.
    const auto shown = testing::runChild({CORVANE_EXECUTABLE, "charge-limit"}, environment);
    EXPECT_EQ(shown.output, "Current charge limit: 60%. Usage: Corvane charge-limit <50-100>\n");
}

// Total watts of a run of the built `status`, or none when the line is missing.
std::optional<double> statusTotalWatts() {
    const auto run = testing::runChild({CORVANE_EXECUTABLE, "status"}, {});
    const std::string key = "  \u2022 Total:   ";
    const auto at = run.output.find(key);
    if (!run.started || at == std::string::npos) return std::nullopt;
    // The conversion stops at the first character that is not part of the number, so the text "
    // Watts" after it does no harm.
    return std::stod(run.output.substr(at + key.size()));
}

// Busy and total ticks of the whole machine, from the aggregate line of /proc/stat.
std::pair<double, double> machineTicks() {
    std::ifstream stat("/proc/stat");
    std::string label;
    double field = 0, total = 0, idle = 0;
    // Takes the label at the start of the line, so that the loop reads only numbers.
    stat >> label;
    // user nice system idle iowait irq softirq steal
    for (int i = 0; i < 8 && stat >> field; ++i) {
        total += field;
        // Waiting for input or output counts as idle, along with idle itself. With ticks 30 0 10
        // 50 10 0 0 0 the total is 100, the idle part 60 and the busy part 40.
        if (i == 3 || i == 4) idle += field;
    }
    return {total - idle, total};
}

// The figure is a measurement over the command's window, so it follows the load. Other work on the
// machine can leave no room for a difference: a run at rest counts only when the machine was mostly
// idle during it, and with busy children on every processor the figure must then be higher.
TEST(StatusCommandTest, SoCPowerUnderLoadExceedsPowerAtRest) {
    // hardware_concurrency may return 0 when the count is unknown. The lower bound of 1 keeps cpus
    // - 1 from wrapping round.
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    std::string seen;
    int pairs = 0;
    // Up to eight attempts to get three pairs. An attempt on a busy machine uses up a turn but
    // adds no pair.
    for (int attempt = 0; attempt < 8 && pairs < 3; ++attempt) {
        // The two tick readings enclose the run at rest, so their difference describes the machine
        // during that run and not since it was started.
        const auto [busyBefore, totalBefore] = machineTicks();
        const auto rest = statusTotalWatts();
        const auto [busyAfter, totalAfter] = machineTicks();
        ASSERT_TRUE(rest);
        // Without any new ticks, as when /proc/stat cannot be read and both totals are 0, the
        // share is taken as 1. That avoids a division by zero and treats the attempt as busy, so
        // it is dropped.
        const double share = totalAfter > totalBefore ? (busyAfter - busyBefore) / (totalAfter - totalBefore) : 1;
        if (share > 0.75) {
            seen += "machine " + std::to_string(static_cast<int>(share * 100)) + "% busy at rest; ";
            continue;
        }
        std::optional<double> loaded;
        {
            testing::ChildProcess busy({testing::helperPath("busy_threads"), std::to_string(cpus - 1)});
            ASSERT_TRUE(busy.started());
            // Waits until the helper reports that it is running; a measurement begun earlier could
            // catch the machine still at rest.
            ASSERT_EQ(busy.readLine(), "ready");
            // Must stay inside this block, because the load ends when busy goes out of scope.
            loaded = statusTotalWatts();
        } // killed and reaped here
        ASSERT_TRUE(loaded);
        ++pairs;
        // Collects each attempt's figures, so a failed comparison or a skip shows the whole
        // history and not just the last pair.
        seen += std::to_string(*rest) + " W at rest, " + std::to_string(*loaded) + " W loaded; ";
        EXPECT_GT(*loaded, *rest) << seen;
    }
    // Skips only when no attempt found the machine at rest. A single completed pair is enough for
    // the comparison to count.
    if (pairs == 0) GTEST_SKIP() << "the machine was never at rest: " << seen;
}

} // namespace
} // namespace corvane
