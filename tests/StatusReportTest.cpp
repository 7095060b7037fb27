// The status report, byte for byte, from a fake platform; and its shape on this machine.
#include "CLI/CommandLineInterface.h"
#include "CLI/ReportFormatting.h"
#include "ChildProcess.h"
#include "fakes/FakePlatformEngines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace corvane {
namespace {

using testing::FakePlatformEngines;

class StatusReportTest : public ::testing::Test {
protected:
    std::shared_ptr<FakePlatformEngines> platform = std::make_shared<FakePlatformEngines>();
    void SetUp() override { installSharedPlatformEngines(platform); }
    void TearDown() override { installSharedPlatformEngines(nullptr); }

    std::string report() {
        std::ostringstream out;
        CommandLineInterface::printStatus(out);
        return out.str();
    }
};

TEST_F(StatusReportTest, FullReportMatchesTheGoldenText) {
    platform->clusterPower = {.ecpuMilliwatts = 123.45, .pcpuMilliwatts = 2000, .gpuMilliwatts = 0.04,
                              .aneMilliwatts = 10, .dramMilliwatts = 300};
    platform->systemMemory = {.totalRAMBytes = 16'000'000'000ULL, .activeBytes = 4'000'000'000ULL,
                              .wiredBytes = 2'500'000'000ULL, .compressedBytes = 1'500'000'000ULL,
                              .swapTotalBytes = 2'000'000'000ULL, .swapUsedBytes = 250'000'000ULL};
    platform->nandWear = {.cumulativeBytesWritten = 12'345'678'901'234ULL, .writeRateBytesPerSec = 1048576.0 * 1.5};
    platform->processes = {
        {.pid = 12, .name = "abc", .physicalFootprintBytes = 1048576ULL * 5},
        {.pid = 34567, .name = "a-very-long-process-name-that-is-cut", .physicalFootprintBytes = 1048576ULL * 12345 / 10,
         .isBackgroundQoS = true},
        {.pid = 8, .name = "Ünïcödé-Prozeß", .physicalFootprintBytes = 0},
        {.pid = 9, .name = "exactly-twenty-six-chars-x"},
        {.pid = 10, .name = "sixth is never asked for"},
        {.pid = 11, .name = "sixth"},
    };
    platform->vms = {{.pid = 4242, .name = "Docker Desktop", .memoryFootprintMB = 2048.25, .balloonReclaimableMB = 512.6}};
    platform->battery = {.isPluggedIn = true, .isCharging = false, .chargePercent = 77,
                         .batteryTemperatureCelsius = 31.25, .hardwareACPassThrough = true, .cycleCount = 321,
                         .healthPercent = 93};
    platform->chargeLimit = 80;
    platform->zeroDarkWake = true;
    platform->awdlGated = false;
    platform->screens = {{.name = "Built-in Retina Display", .maxEDR = 16, .potentialEDR = 16}, {.name = "DELL U2720Q", .maxEDR = 1, .potentialEDR = 1}};
    platform->usbDevices = {{.name = "USB-C Hub", .vendor = "Anker", .isVampireDongle = true, .estimatedStandbyWatts = 0.75},
                            {.name = "Keyboard", .vendor = "Apple Inc."}};
    platform->usbPower = {.powerInWatts = 45.678, .adapterRatingWatts = 96, .voltageIn = 20.04, .currentInAmps = 2.281,
                          .adapterDescription = "pd charger", .totalPowerOutWatts = 4.5,
                          .perPortOut = {{.portIndex = 1, .voltageVolts = 5.0, .currentMilliAmps = 900, .vconnPowerMilliwatts = 0, .totalPowerMilliwatts = 4500}}};

    const std::string expected =
        "=== CORVANE KERNEL TELEMETRY ===\n"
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
        "\n[6] Sleep & Radios (IOPMrootDomain & awdl0)\n"
        "  • Zero Dark-Wake Sleep: ENABLED (tcpkeepalive 0)\n"
        "  • AWDL Gating:          Active (AirDrop active)\n"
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

TEST_F(StatusReportTest, SamplesAndPrintsInterleavedInTheReportsOrder) {
    report();
    EXPECT_THAT(platform->calls(),
                ::testing::ElementsAre("sampleClusterPower", "sampleSystemMemory", "sampleNANDWear",
                                       "sampleProcessFootprints(5)", "detectRunningVMs", "sampleBatteryState",
                                       "checkCurrentStatus", "isZeroDarkWakeEnabled", "isAWDLGated",
                                       "getScreenEDRMetrics", "detectUSBDevices", "sampleUSBPower"));
}

TEST_F(StatusReportTest, EmptyListsLeaveTheirSectionsWithFixedLinesOnly) {
    platform->battery = {.isPluggedIn = false, .isCharging = true};
    platform->awdlGated = true;
    platform->usbPower = {.adapterDescription = "None"};
    const std::string text = report();
    const auto section = [&](const std::string& header, const std::string& nextHeader) {
        const auto begin = text.find(header);
        const auto end = text.find(nextHeader);
        EXPECT_NE(begin, std::string::npos);
        return text.substr(begin, end - begin);
    };
    EXPECT_EQ(section("[3]", "\n[4]"), "[3] Top Processes (ri_phys_footprint - Dirty+Compressed+Swap)\n");
    EXPECT_EQ(section("[4]", "\n[5]"),
              "[4] Linux VMs & Docker (VZVirtioTraditionalMemoryBalloonDevice)\n"
              "  • No active Linux VMs or Docker instances.\n");
    EXPECT_EQ(section("[7]", "\n[8]"), "[7] Display & Ports (CoreDisplay EDR & IOUSBHostDevice)\n  • USB Devices Connected: 0\n");
    EXPECT_EQ(section("[8]", "======================================="),
              "[8] USB Power Delivery (In & Out - AppleSmartBattery)\n"
              "  • USB-PD Power In:  0.00 W (0.0V @ 0.00A) from None (0W)\n"
              "  • USB Ports Out:    0.000 W (0 port(s) delivering power)\n");
    EXPECT_NE(text.find("  • RAM Usage:   0.0% (Wired: 0.0 GB"), std::string::npos);
    EXPECT_NE(text.find("  • Charge Level: 0% (Plugged in: false, Charging: true)\n"), std::string::npos);
    EXPECT_NE(text.find("  • AC Bypass:    Inactive\n"), std::string::npos);
    EXPECT_NE(text.find("  • Zero Dark-Wake Sleep: Disabled (Default)\n"), std::string::npos);
    EXPECT_NE(text.find("  • AWDL Gating:          GATED (awdl0 down - zero ping jitter)\n"), std::string::npos);
}

TEST(ReportFormattingTest, ColumnsCountCharactersNotBytes) {
    struct Case {
        std::string text;
        std::string expected;
    };
    for (const Case& c : {Case{"", std::string(5, ' ')}, Case{"ab", "ab   "}, Case{"abcde", "abcde"},
                          Case{"abcdefgh", "abcde"}, Case{"äöüßé€", "äöüßé"}, Case{"日本", "日本   "},
                          Case{"\xff\xfe" "abcdef", "\xff\xfe" "abc"}}) {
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
        if (line.size() > 3 && line[0] == '[' && line[2] == ']') headers.push_back(line.substr(0, 3));
    }
    EXPECT_THAT(headers, ::testing::ElementsAre("[1]", "[2]", "[3]", "[4]", "[5]", "[6]", "[7]", "[8]"));
    EXPECT_EQ(text.rfind("=== CORVANE KERNEL TELEMETRY ===\n", 0), 0u);
    ASSERT_GE(text.size(), 40u);
    EXPECT_EQ(text.substr(text.size() - 40), std::string(39, '=') + "\n");
    EXPECT_NE(text.substr(text.size() - 42, 2), "\n\n"); // no empty line before it
}

} // namespace
} // namespace corvane
