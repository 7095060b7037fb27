// `status --json`: every figure of the text report with the same value, and output that parses
// whatever names the processes chose.
#include "CLI/CommandLineInterface.h"
#include "ChildProcess.h"
#include "Engine/CorvaneEngine.h"
#include "Models/FormattedText.h"
#include "Subsystems/MemoryNANDMonitor.h"
#include "Subsystems/ThreadScheduler.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeCommandRunner.h"
#include "fakes/FakeMemoryStatistics.h"
#include "fakes/FakePlatformEngines.h"
#include "fakes/FakeProcessControl.h"
#include "fakes/FakeRegistry.h"
#include "fakes/FakeServices.h"
#include "fakes/ManualEventLoop.h"
#include "fakes/OnlyTheseProcesses.h"
#include "fakes/TempTree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <regex>
#include <sstream>

namespace corvane {
namespace {

using nlohmann::json;
using testing::FakePlatformEngines;

// Holds one fake platform that a test fills and then reads through one or more runs of the
// command. Text and JSON come from separate runs, and their figures can be compared because both
// read the same unchanged values.
class StatusJsonTest : public ::testing::Test {
protected:
    std::shared_ptr<FakePlatformEngines> platform = std::make_shared<FakePlatformEngines>();
    testing::TempTree config;

    // Builds a new set for each run. The runs share the platform and the settings file, but each
    // gets its own event loop.
    Services services() {
        return testing::fakeServices(platform,
                                     std::make_shared<FileUserDefaults>(config.root() / "corvane" / "settings.ini"),
                                     std::make_shared<testing::ManualEventLoop>());
    }
    // Runs one command line and returns what it printed. The callback that would supply the engine
    // fails the test and then aborts, because it must return a reference and has none to give.
    std::string run(Services on, const std::vector<std::string>& words) {
        CommandLineInterface cli(std::move(on), []() -> CorvaneEngine& {
            ADD_FAILURE() << "the status report started the engine";
            std::abort();
        });
        // The program name comes first, as in argv, and the words under test follow it.
        std::vector<std::string> arguments{"corvane"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        std::ostringstream out;
        EXPECT_TRUE(cli.run(arguments, out));
        return out.str();
    }

    // Gives each section something to print. Lists get two entries so that a wrong index shows,
    // and the entries differ in their optional parts: one process is pinned and one is not, one
    // USB device has a standby figure and the other has none. The second process has 1234.5 MB,
    // and the two ports add up to 4500 + 2997 = 7497 mW, so decimals are compared too.
    void fillEverySection() {
        platform->clusterPower = {.ecpuMilliwatts = 123.45,
                                  .pcpuMilliwatts = 2000,
                                  .gpuMilliwatts = 0.04,
                                  .aneMilliwatts = 10,
                                  .dramMilliwatts = 311.7};
        platform->systemMemory = {.totalRAMBytes = 16'000'000'000ULL,
                                  .activeBytes = 4'123'000'000ULL,
                                  .wiredBytes = 2'500'000'000ULL,
                                  .compressedBytes = 1'560'000'000ULL,
                                  .swapTotalBytes = 2'000'000'000ULL,
                                  .swapUsedBytes = 250'000'000ULL};
        platform->nandWear = {.cumulativeBytesWritten = 12'345'678'901'234ULL, .writeRateBytesPerSec = 1048576.0 * 1.5};
        platform->processes = {
            {.pid = 12, .name = "abc", .physicalFootprintBytes = 1048576ULL * 5},
            {.pid = 34567,
             .name = "pinned",
             .physicalFootprintBytes = 1048576ULL * 12345 / 10,
             .isBackgroundQoS = true},
        };
        platform->vms = {
            {.pid = 4242, .name = "Docker Desktop", .memoryFootprintMB = 2048.25, .balloonReclaimableMB = 512.6},
            {.pid = 77, .name = "guest", .memoryFootprintMB = 512, .balloonReclaimableMB = 100}};
        platform->battery = {.isPluggedIn = true,
                             .isCharging = false,
                             .chargePercent = 77,
                             .batteryTemperatureCelsius = 31.25,
                             .hardwareACPassThrough = true,
                             .cycleCount = 321,
                             .healthPercent = 93};
        platform->chargeLimit = 80;
        platform->zeroDarkWake = true;
        platform->awdlGated = true;
        platform->screens = {{.name = "Built-in", .maxEDR = 16, .potentialEDR = 4.5},
                             {.name = "DELL", .maxEDR = 1, .potentialEDR = 1}};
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
                                              .vconnPowerMilliwatts = 12,
                                              .totalPowerMilliwatts = 4500},
                                             {.portIndex = 3,
                                              .voltageVolts = 9.0,
                                              .currentMilliAmps = 333,
                                              .vconnPowerMilliwatts = 0,
                                              .totalPowerMilliwatts = 2997}}};
    }
};

// A JSON value as the text report prints it: numbers with the line's format, booleans and texts as they stand.
std::string asText(const json& value, const std::string& format) {
    // Booleans and texts are handled before the format is looked at, which is why their rows can
    // leave it empty.
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_string()) return value.get<std::string>();
    // Whole numbers are read as long long and printed with %lld, because %d would expect an int
    // argument.
    if (format == "%d") return formatted("%lld", value.get<long long>());
    return formatted(format.c_str(), value.get<double>());
}

// Compares each figure of the text report with its JSON member; the number of figures compared.
std::size_t compareEveryFigure(const std::string& text, const json& report) {

    // Each text line with figures: its pattern, and for each figure the JSON member and the format the
    // line prints it with. {i} counts the lines of a list in order.
    struct Row {
        // Searched for within the line, so it need not cover the whole of it. Its capture groups
        // must stand in the order of the figures; a group that only brackets optional text is
        // written (?: ) so that it takes no number.
        std::string pattern;
        // A JSON pointer and how to compare it: a printf format, empty for texts and booleans,
        // "null" for a line that reports missing hardware, or "flag: " followed by a pattern that
        // the captured text matches exactly when the boolean is true.
        std::vector<std::pair<std::string, std::string>> figures;
    };
    // The first pattern that matches takes the line, so a new row must not match lines that belong
    // to a later one. The two temperature rows differ only in the text after the number. Patterns
    // with an optional tail end in $; without it a lazy group such as the USB vendor would stop at
    // once and capture nothing.
    const std::vector<Row> rows = {
        {R"(E-Cores: (\S+) mW)", {{"/socPower/eCoresMilliwatts", "%.1f"}}},
        {R"(P-Cores: (\S+) mW)", {{"/socPower/pCoresMilliwatts", "%.1f"}}},
        {R"(GPU: +(\S+) mW)", {{"/socPower/gpuMilliwatts", "%.1f"}}},
        {R"(ANE: +(\S+) mW)", {{"/socPower/aneMilliwatts", "%.1f"}}},
        {R"(DRAM: +(\S+) mW)", {{"/socPower/dramMilliwatts", "%.1f"}}},
        {R"(Total: +(\S+) Watts( \(estimated: no energy counters readable\))?$)",
         {{"/socPower/totalWatts", "%.2f"}, {"/socPower/isEstimated", "flag: \\S"}}},
        {R"(RAM Usage: +(\S+)% \(Wired: (\S+) GB, Active: (\S+) GB, Compressed: (\S+) GB\))",
         {{"/memoryAndNAND/ramUsedPercent", "%.1f"},
          {"/memoryAndNAND/wiredGB", "%.1f"},
          {"/memoryAndNAND/activeGB", "%.1f"},
          {"/memoryAndNAND/compressedGB", "%.1f"}}},
        {R"(Swap Usage: +(\S+) GB / (\S+) GB)",
         {{"/memoryAndNAND/swapUsedGB", "%.1f"}, {"/memoryAndNAND/swapTotalGB", "%.1f"}}},
        {R"(NAND TBW: +(\S+) TB lifetime)", {{"/memoryAndNAND/nandLifetimeWrittenTB", "%.3f"}}},
        {R"(Write Speed: (\S+) MB/s \(~(\S+) GB/day)",
         {{"/memoryAndNAND/writeSpeedMBPerSec", "%.2f"}, {"/memoryAndNAND/projectedWearGBPerDay", "%.1f"}}},
        {R"(PID +(\d+) \| (.*?) +\| +(\S+) MB physical (\[E-Core Pinned\])?)",
         {{"/topProcesses/{i}/pid", "%d"},
          {"/topProcesses/{i}/name", ""},
          {"/topProcesses/{i}/physicalFootprintMB", "%.1f"},
          {"/topProcesses/{i}/isECorePinned", "flag: Pinned"}}},
        {R"(\[(.*)\] PID (\d+): (\S+) MB \(reclaimable: ~(\S+) MB\))",
         {{"/virtualMachines/{i}/name", ""},
          {"/virtualMachines/{i}/pid", "%d"},
          {"/virtualMachines/{i}/memoryFootprintMB", "%.1f"},
          {"/virtualMachines/{i}/balloonReclaimableMB", "%.0f"}}},
        {R"(Charge Level: (\d+)% \(Plugged in: (\w+), Charging: (\w+)\))",
         {{"/batteryAndPMU/battery/chargePercent", "%d"},
          {"/batteryAndPMU/battery/isPluggedIn", ""},
          {"/batteryAndPMU/battery/isCharging", ""}}},
        {R"(No battery on this machine\.)", {{"/batteryAndPMU/battery", "null"}}},
        {R"(Temperature: +(\S+) °C \(TB0T sensor\))", {{"/batteryAndPMU/battery/temperatureCelsius", "%.1f"}}},
        {R"(Temperature: +(\S+) °C \(hottest sensor)", {{"/batteryAndPMU/hottestSensorCelsius", "%.1f"}}},
        {R"(AC Bypass: +(.*))", {{"/batteryAndPMU/battery/isACBypassActive", "flag: ACTIVE"}}},
        {R"(Charge Limit: (\d+)%( \(stored; the battery has no charge threshold\))?$)",
         {{"/batteryAndPMU/battery/chargeLimitPercent", "%d"},
          {"/batteryAndPMU/battery/hasChargeThreshold", "flag: ^$"}}},
        {R"(Health/Cycle: (\d+)% health / (\d+) cycles)",
         {{"/batteryAndPMU/battery/healthPercent", "%d"}, {"/batteryAndPMU/battery/cycleCount", "%d"}}},
        {R"(Zero Dark-Wake Sleep: (.*))", {{"/sleepAndRadios/isZeroDarkWakeEnabled", "flag: ENABLED"}}},
        {R"(AWDL Gating: +(.*))", {{"/sleepAndRadios/isAWDLGated", "flag: GATED"}}},
        {R"(Screen: (.*) \| Max EDR: (\S+) \(Potential: (\S+)\))",
         {{"/displayAndPorts/screens/{i}/name", ""},
          {"/displayAndPorts/screens/{i}/maxEDR", "%.1f"},
          {"/displayAndPorts/screens/{i}/potentialEDR", "%.1f"}}},
        {R"(USB Devices Connected: (\d+))", {{"/displayAndPorts/usbDevicesConnected", "%d"}}},
        {R"(^    - (.*) by (.*?)(?: \[VAMPIRE DONGLE ~(\S+)W\])?$)",
         {{"/displayAndPorts/usbDevices/{i}/name", ""},
          {"/displayAndPorts/usbDevices/{i}/vendor", ""},
          {"/displayAndPorts/usbDevices/{i}/estimatedStandbyWatts", "%.1f"}}},
        {R"(USB-PD Power In: +(\S+) W \((\S+)V @ (\S+)A\) from (.*) \((\d+)W\))",
         {{"/usbPowerDelivery/powerInWatts", "%.2f"},
          {"/usbPowerDelivery/voltageInVolts", "%.1f"},
          {"/usbPowerDelivery/currentInAmps", "%.2f"},
          {"/usbPowerDelivery/adapterDescription", ""},
          {"/usbPowerDelivery/adapterRatingWatts", "%d"}}},
        {R"(USB Ports Out: +(\S+) W \((\d+) port)",
         {{"/usbPowerDelivery/portsOutWatts", "%.3f"}, {"/usbPowerDelivery/portsDelivering", "%d"}}},
        {R"(Port #(\d+): (\S+) mW \((\S+) mA @ (\S+)V, VConn: (\S+) mW\))",
         {{"/usbPowerDelivery/portsOut/{i}/portIndex", "%d"},
          {"/usbPowerDelivery/portsOut/{i}/totalPowerMilliwatts", "%.1f"},
          {"/usbPowerDelivery/portsOut/{i}/currentMilliAmps", "%.0f"},
          {"/usbPowerDelivery/portsOut/{i}/voltageVolts", "%.1f"},
          {"/usbPowerDelivery/portsOut/{i}/vconnPowerMilliwatts", "%.0f"}}},
    };
    // One counter for each row, so every kind of list line is numbered from 0 on its own: the
    // first screen is index 0 however many processes came before it.
    std::vector<int> seen(rows.size(), 0);
    std::istringstream lines(text);
    std::size_t compared = 0;
    for (std::string line; std::getline(lines, line);) {
        bool matched = false;
        for (std::size_t r = 0; r < rows.size() && !matched; ++r) {
            std::smatch found;
            if (!std::regex_search(line, found, std::regex(rows[r].pattern))) continue;
            matched = true;
            // Uses the count and then raises it, so the first matching line reads element 0 and
            // the next one element 1.
            const std::string index = std::to_string(seen[r]++);
            for (std::size_t f = 0; f < rows[r].figures.size(); ++f) {
                // Takes a copy of the pair, since the pointer is edited below and the row is
                // needed again for the next line of the list.
                auto [pointer, format] = rows[r].figures[f];
                // The three characters of {i} give way to the index: on the second process line
                // /topProcesses/{i}/pid becomes /topProcesses/1/pid.
                if (auto at = pointer.find("{i}"); at != std::string::npos) pointer.replace(at, 3, index);
                // Throws if the member does not exist, so a figure missing from the JSON fails the
                // test. A member that is null is found and handled below.
                const json value = report.at(json::json_pointer(pointer));
                // Group 0 is the whole match, so figure f is group f + 1. An optional group that
                // took no part gives an empty string, and so does the battery row, whose pattern
                // has no group at all.
                const std::string shown = found[static_cast<int>(f) + 1].str();
                SCOPED_TRACE(line + " <-> " + pointer + " = " + value.dump());
                if (format == "null") {
                    EXPECT_TRUE(value.is_null()); // the line says the hardware is absent
                } else if (format.starts_with("flag: ") && value.is_null()) {
                    EXPECT_TRUE(shown.starts_with("No ")); // "No ... on this machine"
                } else if (format.starts_with("flag: ")) {
                    // True exactly when the shown text matches the flag's pattern.
                    EXPECT_EQ(value.get<bool>(), std::regex_search(shown, std::regex(format.substr(6))));
                } else if (value.is_null()) {
                    // For example, a USB device without a standby figure has null in the JSON and
                    // no bracket at the end of its text line.
                    EXPECT_EQ(shown, ""); // a figure the line leaves out
                } else {
                    EXPECT_EQ(asText(value, format), shown);
                }
                // Nulls and flags count as well. The callers check the total, because a line that
                // vanished from the text report would otherwise go unnoticed.
                ++compared;
            }
        }
        // No line with a figure escapes the comparison (section numbers aside).
        if (!matched && !std::regex_search(line, std::regex(R"(^\[\d\] )"))) {
            // A digit in an unmatched line means that the report prints a figure no row knows.
            // Whoever adds such a line to the report must add a row here and adjust the expected
            // totals.
            EXPECT_FALSE(std::regex_search(line, std::regex("[0-9]"))) << "not compared: " << line;
        }
    }
    // Sections are counted in the JSON itself, so a new one without any figure in the text is
    // noticed too.
    EXPECT_EQ(report.size(), 8u) << "one member per section";
    return compared;
}

TEST_F(StatusJsonTest, EveryFigureOfTheTextReportHasTheSameValueInTheJson) {
    fillEverySection();
    const std::string text = run(services(), {"status"});
    // The 73 are 16 for power and memory, 8 each for processes and virtual machines, 9 for the
    // battery, 2 for sleep and radios, 13 for screens and USB devices, and 17 for USB power.
    EXPECT_EQ(compareEveryFigure(text, json::parse(run(services(), {"status", "--json"}))), 73u) << text;
}

TEST_F(StatusJsonTest, AbsentHardwareIsNullAndTheTextSaysSo) {
    fillEverySection();
    platform->clusterPower.isEstimated = true;
    // Replaces the whole battery, so the charge and health values set before are gone as well.
    platform->battery = {.isBatteryPresent = false};
    platform->hottest = 47.5;
    // Without these two devices the settings have no meaning, so the JSON must hold null and not
    // false, although both were switched on above.
    platform->networkWakeSource = false;
    platform->peerToPeerDevice = false;
    const std::string text = run(services(), {"status"});
    const json report = json::parse(run(services(), {"status", "--json"}));
    // Seven fewer than with all hardware: the nine battery figures go, while the line saying there
    // is no battery and the hottest sensor line add one each.
    EXPECT_EQ(compareEveryFigure(text, report), 66u) << text;
    EXPECT_TRUE(report.at("batteryAndPMU").at("battery").is_null());
    EXPECT_EQ(report.at("batteryAndPMU").at("hottestSensorCelsius"), 47.5);
    EXPECT_TRUE(report.at("sleepAndRadios").at("isZeroDarkWakeEnabled").is_null());
    EXPECT_TRUE(report.at("sleepAndRadios").at("isAWDLGated").is_null());
    EXPECT_EQ(report.at("socPower").at("isEstimated"), true);

    // A battery that is present but has no temperature reading. Only that member may become null;
    // the battery object and its charge level must remain.
    platform->battery = {.chargePercent = 50, .isBatteryPresent = true, .isTemperatureMeasured = false};
    platform->hottest.reset();
    const json unmeasured = json::parse(run(services(), {"status", "--json"}));
    EXPECT_TRUE(unmeasured.at("batteryAndPMU").at("battery").at("temperatureCelsius").is_null());
    EXPECT_TRUE(unmeasured.at("batteryAndPMU").at("hottestSensorCelsius").is_null());
    EXPECT_EQ(unmeasured.at("batteryAndPMU").at("battery").at("chargePercent"), 50);
}

TEST_F(StatusJsonTest, EmptyListsAreEmptyArrays) {
    // The platform is left as it was created, with nothing in its lists. The words are in upper
    // case to show that command and option are accepted in either case.
    const json report = json::parse(run(services(), {"STATUS", "--JSON"}));
    // A reader can loop over an empty array without a special case, which null or a missing member
    // would not allow.
    EXPECT_EQ(report.at("topProcesses"), json::array());
    EXPECT_EQ(report.at("virtualMachines"), json::array());
    EXPECT_EQ(report.at("displayAndPorts").at("screens"), json::array());
    EXPECT_EQ(report.at("displayAndPorts").at("usbDevicesConnected"), 0);
    EXPECT_EQ(report.at("usbPowerDelivery").at("portsOut"), json::array());
}

TEST_F(StatusJsonTest, AnyOtherArgumentGivesTheTextReport) {
    fillEverySection();
    const std::string text = run(services(), {"status"});
    // The option must match as a whole: a longer word that begins with --json does not select
    // JSON, and neither does the word without its dashes.
    EXPECT_EQ(run(services(), {"status", "--jsonx"}), text);
    EXPECT_EQ(run(services(), {"status", "json"}), text);
}

// One process or device name and the text it must turn into. The two differ only where the bytes
// are not valid UTF-8.
struct HostileName {
    const char* what;
    std::string bytes;
    std::string parsed; // what a JSON reader gets back
};

// Each invalid byte becomes one U+FFFD: ff, fe and the c3 that lacks its second byte give three of
// them. DEL and U+009B are valid UTF-8 and come back unchanged. Some literals are split because a
// b right after an escape such as \xfe would be read as another hex digit.
const HostileName kHostileNames[] = {
    {"terminal escapes", "x\x1b[2J\x1b]0;t\x07", "x\x1b[2J\x1b]0;t\x07"},
    {"newline and tab", "a\nb\tc", "a\nb\tc"},
    {"quotes and backslash", "\"q'\\", "\"q'\\"},
    {"invalid UTF-8",
     "a\xff\xfe"
     "b\xc3",
     "a\xEF\xBF\xBD\xEF\xBF\xBD"
     "b\xEF\xBF\xBD"},
    {"DEL and C1",
     "a\x7f"
     "b\xc2\x9b",
     "a\x7f"
     "b\xc2\x9b"},
};

TEST_F(StatusJsonTest, HostileNamesParseAndComeBackAsTheyWere) {
    for (const auto& c : kHostileNames) {
        SCOPED_TRACE(c.what);
        // The same bytes go into each kind of name the report prints, since a single field written
        // without escaping is enough to break the whole document.
        platform->processes = {{.pid = 5, .name = c.bytes, .physicalFootprintBytes = 20 << 20}};
        platform->vms = {{.pid = 6, .name = c.bytes}};
        platform->screens = {{.name = c.bytes}};
        platform->usbDevices = {{.name = c.bytes, .vendor = c.bytes}};
        platform->usbPower = {.adapterDescription = c.bytes};
        const std::string output = run(services(), {"status", "--json"});
        json report;
        // Stops here if parsing fails, because the checks below would have nothing to read; the
        // raw output is shown with the failure.
        ASSERT_NO_THROW(report = json::parse(output)) << output;
        // Looks at the raw output, because after parsing an escaped ESC is the same byte again and
        // the difference could no longer be seen.
        EXPECT_EQ(output.find('\x1b'), std::string::npos) << "a control character reached the output unescaped";
        EXPECT_EQ(report.at("topProcesses").at(0).at("name"), c.parsed);
        EXPECT_EQ(report.at("virtualMachines").at(0).at("name"), c.parsed);
        EXPECT_EQ(report.at("displayAndPorts").at("screens").at(0).at("name"), c.parsed);
        EXPECT_EQ(report.at("displayAndPorts").at("usbDevices").at(0).at("vendor"), c.parsed);
        EXPECT_EQ(report.at("usbPowerDelivery").at("adapterDescription"), c.parsed);
    }
}

// Writes each byte as two hex digits, so ESC and [ become 1b5b. The bytes are read as unsigned
// char; a negative char would be widened to an int and 0xff could print as ffffffff.
std::string hex(const std::string& bytes) {
    std::string text;
    for (unsigned char byte : bytes) text += formatted("%02x", byte);
    return text;
}

// A real child names itself; the real process reader lists it and the output still parses, with jq too.
TEST_F(StatusJsonTest, ChildWithAHostileNameParsesFromTheRealProcessTable) {
    // Ten bytes that combine an escape sequence, both kinds of quote, an invalid UTF-8 byte, a
    // newline and a backslash.
    const std::string name = "\x1b[2J\"q'\xff\n\\"; // within the kernel's 15 bytes
    // The name is passed in hex, so the argument itself is plain text whatever bytes the name
    // contains.
    testing::ChildProcess child({std::string(CORVANE_TEST_HELPER_DIR) + "/named_memory", hex(name), "24"});
    ASSERT_TRUE(child.started());
    // Waits for the child to report before anything reads it; until then its name and memory may
    // not be in place.
    ASSERT_EQ(child.readLine(), "ready");
    // Narrows the process table to the child, so other processes on the machine cannot change the
    // result.
    auto table = std::make_shared<testing::OnlyTheseProcesses>(std::vector<Pid>{child.pid()});
    // Declared before the monitor that is given it, so it is destroyed after it.
    ThreadSchedulerEngine scheduler(std::make_shared<testing::FakeProcessControl>());
    MemoryNANDMonitorEngine memory(std::make_shared<testing::FakeMemoryStatistics>(), table,
                                   std::make_shared<testing::FakeRegistry>(), nullptr,
                                   std::make_shared<testing::FakeClock>(), scheduler);
    Services on = services();
    // Replaces only the memory service; the other sections still come from the fakes. The lambda
    // refers to the local monitor, which must therefore outlive the run.
    on.memory = [&memory]() -> MemoryNANDMonitor& { return memory; };
    const std::string output = run(on, {"status", "--json"});
    const json report = json::parse(output);
    // Checked before the elements are read, since at(0) throws on an empty array and would hide
    // the output that explains the failure.
    ASSERT_EQ(report.at("topProcesses").size(), 1u) << output;
    EXPECT_EQ(report.at("topProcesses").at(0).at("pid"), child.pid());
    // The invalid byte comes back as U+FFFD; the other nine bytes are unchanged.
    EXPECT_EQ(report.at("topProcesses").at(0).at("name"), "\x1b[2J\"q'\xEF\xBF\xBD\n\\");
    // A lower bound only: the process also uses memory of its own on top of the 24 it was asked
    // for.
    EXPECT_GE(report.at("topProcesses").at(0).at("physicalFootprintMB").get<double>(), 24.0);

    testing::TempTree files;
    // Writes the bytes exactly as the command printed them, so that jq judges the original text
    // and not a copy written out again by the JSON library used above.
    files.write("report.json", output);
    const auto jq =
        testing::runChild({"/usr/bin/jq", "-r", ".topProcesses[0].pid", (files.root() / "report.json").string()});
    // Keeps a missing jq apart from a document that jq rejects, which would show in the exit
    // status below.
    ASSERT_TRUE(jq.started) << "jq (Debian package jq) is missing";
    EXPECT_EQ(jq.exitStatus, 0);
    // jq ends its result with a newline, so the expected text has one too.
    EXPECT_EQ(jq.output, std::to_string(child.pid()) + "\n");
}

} // namespace
} // namespace corvane
