/*
 * Checks that KeptOpenFile gives current text for two kinds of file that need opposite handling.
 * An ordinary file can be rewritten or replaced under the same path, so it is opened again for a
 * read and no descriptor stays behind. A file under /proc keeps its descriptor and still yields
 * new text, which the tests prove by growing this process's memory between two reads. The last
 * test adds the instances shared by path and the reuse of a recent text.
 */
#include "Platform/linux/KeptOpenFile.h"
#include "Platform/linux/LinuxProcessTable.h"

#include "fakes/TempTree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <vector>

using namespace corvane;
using corvane::testing::TempTree;

TEST(KeptOpenFile, AnOrdinaryFileIsOpenedAnewAtEachRead) {
    TempTree tree;
    tree.write("value", "first\n");
    KeptOpenFile file(tree.root() / "value");
    EXPECT_EQ(file.read(), "first\n");
    EXPECT_FALSE(file.keepsDescriptor());

    tree.write("value", "second, longer\n"); // rewritten
    EXPECT_EQ(file.read(), "second, longer\n");
    tree.write("other", "replaced\n");
    std::filesystem::rename(tree.root() / "other", tree.root() / "value"); // replaced by another file
    EXPECT_EQ(file.read(), "replaced\n");
    std::filesystem::remove(tree.root() / "value");
    // A file that has gone gives no text rather than an empty one, both for an instance that read
    // it earlier and for a new one.
    EXPECT_FALSE(file.read());
    EXPECT_FALSE(KeptOpenFile(tree.root() / "missing").read());
}

TEST(KeptOpenFile, CutsAtTheLimitAndReadsPastItsBuffer) {
    TempTree tree;
    // The default limit must be at least these 10000 bytes; the explicit 5000 then cuts the same
    // file to its first half.
    const std::string big(10000, 'x');
    tree.write("big", big);
    EXPECT_EQ(KeptOpenFile(tree.root() / "big").read(), big);
    EXPECT_EQ(KeptOpenFile(tree.root() / "big", 5000).read(), big.substr(0, 5000));
}

// /proc/self/stat through the kept descriptor: each read is generated afresh, so memory this process
// touches between two reads shows in its resident size.
TEST(KeptOpenFile, AKernelFileKeepsItsDescriptorAndReadsFreshText) {
    KeptOpenFile file("/proc/self/stat");
    const auto before = file.read();
    ASSERT_TRUE(before);
    EXPECT_TRUE(file.keepsDescriptor());
    const auto residentBefore = parseProcessStat(*before)->residentPages;
    ASSERT_TRUE(residentBefore);

    std::vector<char> touched(64 << 20);
    // One write per 4096 bytes reaches 16384 steps across the 64 MiB, so the pages are really
    // resident and not just reserved.
    for (std::size_t i = 0; i < touched.size(); i += 4096) touched[i] = 1;
    const auto after = file.read();
    ASSERT_TRUE(after);
    EXPECT_TRUE(file.keepsDescriptor());
    const auto residentAfter = parseProcessStat(*after)->residentPages;
    ASSERT_TRUE(residentAfter);
    // The margin is a quarter of the 16384 pages touched, counting 4 KiB pages, which leaves room
    // for other memory being released meanwhile. The check after it still uses the buffer, so its
    // writes count.
    EXPECT_GT(*residentAfter, *residentBefore + 4096) << "64 MiB touched between the reads";
    EXPECT_EQ(touched[4096], 1);
}

TEST(KeptOpenFile, SharedInstancesAndRecentReads) {
    const auto stat = KeptOpenFile::shared("/proc/self/stat");
    EXPECT_EQ(KeptOpenFile::shared("/proc/self/stat"), stat) << "one instance per path";
    EXPECT_NE(KeptOpenFile::shared("/proc/self/statm"), stat);

    // A kernel file's recent text is handed out again; with no age allowed it is read afresh.
    const auto first = stat->readRecent(std::chrono::hours(1));
    ASSERT_TRUE(first);
    std::vector<char> touched(64 << 20, 1);
    // The memory has grown since the first read, so identical text can only be the remembered one.
    EXPECT_EQ(stat->readRecent(std::chrono::hours(1)), first);
    // No age is below zero, so a limit of -1 ms rules out even a text read within the same clock
    // tick.
    const auto fresh = stat->readRecent(std::chrono::milliseconds(-1));
    ASSERT_TRUE(fresh);
    EXPECT_GT(*parseProcessStat(*fresh)->residentPages, *parseProcessStat(*first)->residentPages + 4096);
    EXPECT_EQ(touched[1], 1);

    // An ordinary file is never served from a past read.
    TempTree tree;
    tree.write("value", "first\n");
    const auto file = KeptOpenFile::shared(tree.root() / "value");
    EXPECT_EQ(file->readRecent(std::chrono::hours(1)), "first\n");
    tree.write("value", "second\n");
    EXPECT_EQ(file->readRecent(std::chrono::hours(1)), "second\n");
}
