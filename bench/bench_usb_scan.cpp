// The USB device scan against its own I/O floor: the same sysfs files read raw, no parsing or
// classification. Reported as the ratio scan / raw reads, both measured in this run.
#include "Platform/linux/LinuxRegistry.h"
#include "Platform/linux/SysfsValues.h"
#include "Platform/linux/TextFiles.h"
#include "Subsystems/DisplayPortManager.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

using namespace corvane;

namespace {

// A throwaway directory shaped like sysfs's USB tree: 4 buses with 16 ports each give 64 device
// directories, each beside one empty interface directory. The destructor deletes it all.
struct Tree {
    std::filesystem::path root;
    Tree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable string.
        root = ::mkdtemp(pattern.data());
        const char* products[] = {"USB2.0 Hub", "USB 10/100/1000 LAN", "USB3.0 Card Reader", "Magic Keyboard"};
        for (int bus = 1; bus <= 4; ++bus) {
            for (int port = 1; port <= 16; ++port) {
                const auto dir = root / "bus/usb/devices" / (std::to_string(bus) + "-" + std::to_string(port));
                std::filesystem::create_directories(dir);
                // Port 1 gets the LAN adapter and port 4 wraps round to the hub, so each bus holds
                // four of each product.
                std::ofstream(dir / "product") << products[port % 4] << "\n";
                std::ofstream(dir / "manufacturer") << "Vendor " << port << "\n";
                std::ofstream(dir / "speed") << "480\n";
                // The interface directory, such as 1-1:1.0, sits beside its device 1-1, not inside
                // it.
                std::filesystem::create_directories(dir.string() + ":1.0");
            }
        }
    }
    ~Tree() { std::filesystem::remove_all(root); }
};

// Returns the total length of the lines read, giving the caller a result to keep so the reads
// can't be optimised away.
std::size_t rawReads(const std::filesystem::path& root) {
    std::size_t bytes = 0;
    const auto base = root / "bus/usb/devices";
    for (const std::string& name : sortedEntryNames(base)) {
        if (name.find(':') != std::string::npos) continue; // interfaces hold none of these files
        for (const char* file : {"product", "manufacturer", "speed"}) {
            if (auto text = readFirstLine(base / name / file)) bytes += text->size();
        }
    }
    return bytes;
}

// The tree is declared before the engine, so its files outlast the registry reading them.
void BM_USBScanVersusRawReads(benchmark::State& state) {
    Tree tree;
    DisplayPortManagerEngine engine(std::make_shared<LinuxRegistry>(tree.root), nullptr);
    using Clock = std::chrono::steady_clock;
    Clock::duration scan{}, raw{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(engine.detectUSBDevices());
        // t1 both ends the scan and starts the raw reads, so each iteration times the two back to
        // back.
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(rawReads(tree.root));
        auto t2 = Clock::now();
        scan += t1 - t0;
        raw += t2 - t1;
    }
    // Both totals cover the same iterations, so the count cancels out of the ratio.
    state.counters["scan_over_raw_reads"] =
        std::chrono::duration<double>(scan).count() / std::chrono::duration<double>(raw).count();
}
BENCHMARK(BM_USBScanVersusRawReads)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
