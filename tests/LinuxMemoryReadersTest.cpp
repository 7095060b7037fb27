/*
 * Checks the readers of memory figures, disk write counters and per-process usage against text in
 * the form the kernel gives it, including cut off, garbled and overflowing text. Parsers are
 * called directly on strings where one line or file is enough; the readers get a temporary root
 * instead of /proc or /sys. Several tests keep one reader and rewrite its files between calls,
 * which shows that figures are read afresh. For the process table, listPids is called after each
 * change of meminfo and before processUsage, whose source depends on the swap figures there.
 */
#include "Platform/linux/LinuxBlockStorage.h"
#include "Platform/linux/LinuxMemoryStatistics.h"
#include "Platform/linux/LinuxProcessTable.h"
#include "Platform/linux/LinuxRegistry.h"

#include "fakes/TempTree.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::testing;

// Figures in meminfo are in kB and the counts in pages, so each is divided by 4 for the 4096-byte
// page. The page size is passed in, which keeps the results the same on hosts with larger pages.
TEST(LinuxMemoryStatistics, MeminfoFigures) {
    TempTree tree;
    tree.write("proc/meminfo", "MemTotal:       16000000 kB\n"
                               "MemFree:         4000000 kB\n"
                               "Active:          3000000 kB\n"
                               "Inactive:        2000000 kB\n"
                               "Unevictable:       10000 kB\n"
                               "SUnreclaim:        20000 kB\n"
                               "KernelStack:        4000 kB\n"
                               "PageTables:         6000 kB\n"
                               "SwapTotal:       1000000 kB\n"
                               "SwapFree:         250000 kB\n"
                               "Zswap:              8000 kB\n"
                               "Garbage line\n"
                               "Active: 1 kB\n"
                               "HugePages_Total:       0\n");
    LinuxMemoryStatistics stats(tree.root() / "proc", tree.root() / "sys", 4096);
    EXPECT_EQ(stats.pageSize(), 4096u);
    EXPECT_EQ(stats.memorySize(), 16000000ULL * 1024);
    auto counts = stats.vmPageCounts();
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->freeCount, 4000000u / 4);
    EXPECT_EQ(counts->activeCount, 3000000u / 4); // a repeated key keeps the first value
    EXPECT_EQ(counts->inactiveCount, 2000000u / 4);
    // Wired memory is a sum of four lines: Unevictable 10000, SUnreclaim 20000, KernelStack 4000
    // and PageTables 6000 make 40000 kB, or 10000 pages.
    EXPECT_EQ(counts->wireCount, 40000u / 4);
    EXPECT_EQ(counts->compressorPageCount, 8000u / 4);
    auto swap = stats.swapUsage();
    ASSERT_TRUE(swap);
    EXPECT_EQ(swap->totalBytes, 1000000u * 1024);
    // Used swap is derived as total minus free: 1000000 − 250000 = 750000 kB.
    EXPECT_EQ(swap->usedBytes, 750000u * 1024);

    // One read serves all figures, the same as asking each.
    const MemorySnapshot snapshot = stats.snapshot();
    EXPECT_EQ(snapshot.pageSize, 4096u);
    EXPECT_EQ(snapshot.memorySize, 16000000ULL * 1024);
    ASSERT_TRUE(snapshot.pageCounts && snapshot.swap);
    EXPECT_EQ(snapshot.pageCounts->activeCount, counts->activeCount);
    EXPECT_EQ(snapshot.pageCounts->wireCount, counts->wireCount);
    EXPECT_EQ(snapshot.pageCounts->compressorPageCount, counts->compressorPageCount);
    EXPECT_EQ(snapshot.swap->usedBytes, swap->usedBytes);
}

TEST(LinuxMemoryStatistics, ZramAndBrokenFiles) {
    TempTree tree;
    tree.write("proc/meminfo", "MemTotal: 8000 kB\nSwapTotal: 100 kB\nSwapFree: 400 kB\nZswap: 0 kB\n");
    tree.write("sys/block/zram0/mm_stat", "  4096000   1024000  2000000 0 0 0 0 0\n");
    tree.write("sys/block/zram1/mm_stat", "garbled\n");
    tree.write("sys/block/sda/mm_stat", "1 999999999 1\n");
    LinuxMemoryStatistics stats(tree.root() / "proc", tree.root() / "sys", 4096);
    // The second mm_stat field, the compressed size in bytes, is the one used: 1024000 / 4096 =
    // 250 pages. The garbled zram1 adds nothing and spoils nothing, and sda is passed over because
    // it is no zram device.
    EXPECT_EQ(stats.vmPageCounts()->compressorPageCount, 1024000u / 4096);
    EXPECT_EQ(stats.swapUsage()->usedBytes, 0u); // free above total: a torn read, not a wrapped number

    struct Case {
        const char* label;
        std::string meminfo;
    };
    // The garbled text has control characters, a line with an empty key and a value that is no
    // number. Each figure has to come back empty, since a 0 would look like a real measurement.
    const std::vector<Case> broken = {{"empty", ""}, {"garbled", "\x01\x02::\n: 5 kB\nMemTotal: lots kB\n"}};
    for (const auto& c : broken) {
        SCOPED_TRACE(c.label);
        tree.write("proc/meminfo", c.meminfo);
        EXPECT_FALSE(stats.memorySize());
        EXPECT_FALSE(stats.vmPageCounts());
        EXPECT_FALSE(stats.swapUsage());
        // Unaffected by the broken file because it comes from the constructor.
        EXPECT_EQ(stats.pageSize(), 4096u);
        const MemorySnapshot snapshot = stats.snapshot();
        EXPECT_FALSE(snapshot.memorySize || snapshot.pageCounts || snapshot.swap);
        EXPECT_EQ(snapshot.pageSize, 4096u);
    }
    // The first value is beyond 64 bits by itself. The second is 2^54, which fits until it is
    // multiplied by 1024 and reaches 2^64. The sound Active line still yields page counts, with
    // the free count left at 0.
    tree.write("proc/meminfo", "MemTotal: 99999999999999999999 kB\nMemFree: 18014398509481984 kB\nActive: 1 kB\n");
    EXPECT_FALSE(stats.memorySize()) << "overflowing values are left out";
    EXPECT_EQ(stats.vmPageCounts()->freeCount, 0u);
    // With default arguments the reader uses the real machine, which must report a memory size.
    EXPECT_TRUE(LinuxMemoryStatistics().memorySize());
}

// The seventh field counts written sectors of 512 bytes whatever the disk's own sector size. Seven
// fields are enough and later ones are ignored, but six, or a seventh that is not a plain number,
// give no value. The large case is 2^54 × 512 = 2^63, one more than a signed 64-bit integer holds.
TEST(LinuxBlockStorage, StatLines) {
    struct Case {
        const char* line;
        std::optional<std::uint64_t> bytes;
    };
    const std::vector<Case> cases = {
        {"  1000  20  30000  400  5000  60  7000  800  0  900  1000  0 0 0 0 0 0", 7000u * 512},
        {"1 2 3 4 5 6 7", 7u * 512},
        {"1 2 3 4 5 6", std::nullopt},
        {"1 2 3 4 5 6\n7 8 9", std::nullopt}, // the fields end with the first line
        {"1 2 3 4 5 6 x 8", std::nullopt},
        {"1 2 3 4 5 6 -7 8", std::nullopt},
        {"1 2 3 4 5 6 18014398509481984 8", std::nullopt}, // × 512 does not fit a signed registry integer
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parseBlockStatBytesWritten(c.line), c.bytes);
    }
}

TEST(LinuxBlockStorage, WholeDisksBackedByADevice) {
    TempTree tree;
    const std::string stat = "1 2 3 4 5 6 100 8 9 10 11\n";
    for (const char* name : {"sda", "nvme0n1", "loop0", "ram0", "zram0", "dm-0", "md127", "sdb", "sdc"}) {
        tree.write(std::string("block/") + name + "/stat", stat);
        // The loop, ram, zram, dm and md entries do get a device folder, so only their names can
        // rule them out. For sdb it is the other way round: a good name but no device.
        if (std::string(name) != "sdb") tree.mkdir(std::string("block/") + name + "/device");
    }
    // Too few fields: the disk stays in the list, but without properties, so a caller can tell an
    // unreadable counter from a missing disk.
    tree.write("block/sdc/stat", "truncated 1 2\n");
    const auto entries = readBlockStorageDrivers(tree.root());
    ASSERT_EQ(entries.size(), 3u);
    // Entries are in name order, not in the order the folders were made.
    EXPECT_EQ(entries[0].name, "nvme0n1");
    EXPECT_EQ(entries[1].name, "sda");
    EXPECT_EQ(entries[2].name, "sdc");
    EXPECT_FALSE(entries[2].properties);
    const auto& statistics = *findProperty(*entries[1].properties, "Statistics")->asDictionary();
    EXPECT_EQ(findProperty(statistics, "Bytes (Write)")->asInteger(), 100 * 512);
    EXPECT_TRUE(readBlockStorageDrivers(tree.root() / "missing").empty());

    // The registry keeps its list of disks between samples, but each sample reads the counters afresh,
    // including a disk whose counters vanish or come back.
    LinuxRegistry registry(tree.root());
    EXPECT_EQ(registry.matchingServices("IOBlockStorageDriver")->size(), 3u);
    tree.write("block/sda/stat", "1 2 3 4 5 6 300 8 9 10 11\n");
    tree.write("block/sdc/stat", "1 2 3 4 5 6 7 8 9 10 11\n");
    const auto again = registry.matchingServices("IOBlockStorageDriver");
    ASSERT_EQ(again->size(), 3u);
    // The same registry object has to return 300 sectors now, not the 100 that the file held at
    // its first call.
    EXPECT_EQ(findProperty(*findProperty(*(*again)[1].properties, "Statistics")->asDictionary(), "Bytes (Write)")
                  ->asInteger(),
              300 * 512);
    EXPECT_TRUE((*again)[2].properties);
}

// This overload takes the disk names from the caller and does not look for a device folder, which
// neither disk has here. The map belongs to the caller and carries the kept files from one call to
// the next; each call also trims it to the names given.
TEST(LinuxBlockStorage, KeptStatFilesFollowTheListedDisks) {
    TempTree tree;
    tree.write("block/sda/stat", "1 2 3 4 5 6 100 8 9 10 11\nsecond line\n");
    tree.write("block/sdb/stat", "1 2 3 4 5 6 200 8 9 10 11\n");
    std::map<std::string, std::unique_ptr<KeptOpenFile>> kept;
    // Only for entries whose counters could be read: the properties are dereferenced unchecked.
    const auto written = [](const RegistryEntry& entry) {
        return findProperty(*findProperty(*entry.properties, "Statistics")->asDictionary(), "Bytes (Write)")
            ->asInteger();
    };
    auto entries = readBlockStorageDrivers(tree.root(), {"sda", "sdb"}, kept);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(written(entries[0]), 100 * 512);
    EXPECT_EQ(written(entries[1]), 200 * 512);
    EXPECT_EQ(kept.size(), 2u);

    tree.write("block/sda/stat", "1 2 3 4 5 6 400 8 9 10 11\n");
    // The file for sda is already in the map, so this shows that a kept file gives the new 400 and
    // not what the first call read from it.
    entries = readBlockStorageDrivers(tree.root(), {"sda"}, kept);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(written(entries[0]), 400 * 512);
    EXPECT_EQ(kept.size(), 1u) << "the file of a disk no longer listed is dropped";
    EXPECT_EQ(kept.count("sda"), 1u);
}

// Footprint is RssAnon plus VmSwap, so the usual case gives 200 + 50 = 250 kB and leaves RssFile
// out; resident is VmRSS alone. Missing or garbled lines count as 0. A number cut off before its
// unit is still taken as kB, hence 2 × 1024. In the overflow case the sum stops at (2^54 − 1) ×
// 1024, the largest whole number of kB that fits in 64 bits.
TEST(LinuxProcessTable, StatusAndStatParsing) {
    struct Case {
        const char* label;
        std::string status;
        std::uint64_t footprint;
        std::uint64_t resident;
    };
    const std::vector<Case> cases = {
        {"usual", "Name:\tx\nVmRSS:\t 300 kB\nRssAnon:\t 200 kB\nRssFile: 100 kB\nVmSwap:\t 50 kB\n", 250 * 1024,
         300 * 1024},
        {"kernel thread", "Name:\tkworker\nState:\tI (idle)\n", 0, 0},
        {"truncated mid-line", "VmRSS:\t 300 kB\nRssAnon:\t 2", 2 * 1024, 300 * 1024},
        {"garbled values", "VmRSS: lots kB\nRssAnon: -5 kB\nVmSwap: 1e9 kB\n", 0, 0},
        {"overflowing values saturate", "RssAnon: 18014398509481983 kB\nVmSwap: 18014398509481983 kB\n",
         18014398509481983ULL * 1024, 0},
        {"empty", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto usage = parseProcStatusUsage(c.status);
        EXPECT_EQ(usage.physicalFootprintBytes, c.footprint);
        EXPECT_EQ(usage.residentBytes, c.resident);
    }
    // The process name may itself contain spaces and closing brackets, so fields are counted from
    // the last bracket; the tenth one after it is the major fault count, 42 here. Too few fields,
    // or no brackets, give no value.
    EXPECT_EQ(parseMajorFaults("9 (a) b) c) S 1 1 1 0 -1 0 10 0 42 0 1 1"), 42u);
    EXPECT_EQ(parseMajorFaults("9 (name) S 1 1"), std::nullopt);
    EXPECT_EQ(parseMajorFaults("9 name S 1 1 1 0 -1 0 10 0 42"), std::nullopt);
}

TEST(LinuxProcessTable, StatmServesWhileNoSwapIsInUse) {
    TempTree tree;
    // statm counts in pages of the running machine, so the expected figures use its real page
    // size.
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // Differs on purpose from statm, so the footprint reveals the file it came from: 1 kB from
    // status, 300 resident − 100 shared = 200 pages from statm.
    tree.write("8/status", "VmRSS:\t 1 kB\nRssAnon:\t 1 kB\n");
    tree.write("8/statm", "5000 300 100 10 0 200 0\n");
    tree.write("8/stat", "8 (w) S 1 1 1 0 -1 0 10 0 3 0 1 1\n");
    tree.write("9/status", "VmRSS:\t 8 kB\n");
    tree.write("9/statm", "1 2\n"); // malformed: nothing resident
    LinuxProcessTable table(tree.root());
    // statm says nothing about swapped-out memory, so it can serve only while total minus free
    // swap is 0. With 100 − 60 = 40 kB in use, or no SwapFree line to tell, the status file is
    // needed.
    struct Case {
        const char* meminfo;
        std::uint64_t footprint;
    };
    const std::vector<Case> cases = {
        {"SwapTotal: 0 kB\nSwapFree: 0 kB\n", 200 * page},
        {"SwapTotal: 100 kB\nSwapFree: 100 kB\n", 200 * page},
        {"SwapTotal: 100 kB\nSwapFree: 60 kB\n", 1024}, // swap in use: status
        {"SwapTotal: 100 kB\n", 1024},                  // unknown: status
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meminfo);
        tree.write("meminfo", c.meminfo);
        ASSERT_TRUE(table.listPids());
        const auto usage = table.processUsage(8);
        ASSERT_TRUE(usage);
        EXPECT_EQ(usage->physicalFootprintBytes, c.footprint);
        EXPECT_EQ(usage->pageins, 3u);
    }
    tree.write("meminfo", "SwapTotal: 0 kB\nSwapFree: 0 kB\n");
    // Called for its effect on the table: the meminfo just written has to be taken in before the
    // next usage is read.
    table.listPids();
    EXPECT_EQ(table.processUsage(9)->physicalFootprintBytes, 0u);
    EXPECT_EQ(table.processUsage(8)->residentBytes, 300 * page);
    EXPECT_FALSE(parseProcStatmUsage("10 5 6 0 0 0 0", 4096)) << "shared above resident";
    // The resident count is the largest 64-bit number, so turning pages into bytes would overflow
    // and nothing is returned.
    EXPECT_FALSE(parseProcStatmUsage("10 18446744073709551615 0", 4096));
}
