// The page-cache purge's Linux paths on fixture trees: drop_caches as root, the helper, and
// memory.reclaim on the user's own cgroup v2.
#include "Platform/linux/LinuxPageCachePurge.h"

#include "fakes/TempTree.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace corvane;
using corvane::testing::TempTree;

namespace {

std::string meminfo(int cachedKb) { return "MemTotal: 1000000 kB\nCached:  " + std::to_string(cachedKb) + " kB\n"; }

// Points the purge at the fixture's folders, so no test touches the machine's own drop_caches or
// cgroups.
PurgeRoots rootsOf(const TempTree& tree) { return {tree.root() / "proc", tree.root() / "cgroup"}; }

// The real user id is needed because the code under test looks for the slice of the user running
// it.
const std::string uid = std::to_string(::getuid());
const std::string manager = "user.slice/user-" + uid + ".slice/user@" + uid + ".service";

} // namespace

// As root the kernel file is written directly. The value "1" drops clean page cache only, while 2
// or 3 would also drop dentries and inodes. The figure before the purge is the Cached line turned
// into bytes: 3000 × 1024 kB is 3000 << 20.
TEST(LinuxPageCachePurge, AsRootDropsThePageCacheOnly) {
    TempTree tree;
    tree.write("proc/meminfo", meminfo(3000 * 1024));
    tree.write("proc/sys/vm/drop_caches", "");
    LinuxPageCachePurge purge(
        true, [] { return std::optional<OperationResult>(); }, rootsOf(tree));
    const auto outcome = purge.purge();
    EXPECT_TRUE(outcome.ok()) << outcome.failure;
    EXPECT_EQ(tree.read("proc/sys/vm/drop_caches"), "1");
    EXPECT_EQ(outcome.cachedBeforeBytes, 3000ull << 20);

    // Here drop_caches does not exist, and the purge must report that with its path and the
    // system's reason, not create the file. A null helper is enough, since the root path does not
    // call it.
    TempTree readOnly;
    readOnly.write("proc/meminfo", meminfo(1));
    const auto refused = LinuxPageCachePurge(true, nullptr, rootsOf(readOnly)).purge();
    EXPECT_EQ(refused.failure,
              "cannot write " + (readOnly.root() / "proc/sys/vm/drop_caches").string() + ": No such file or directory");
}

// The process sits in term.scope, and both it and app.slice above it can be reclaimed, while the
// manager above them has no control file. The highest usable group is therefore app.slice, and its
// "file" figure of 7340032 bytes is the amount requested.
TEST(LinuxPageCachePurge, AsAUserTheHelperFirstThenTheOwnCgroup) {
    TempTree tree;
    tree.write("proc/meminfo", meminfo(500));
    tree.write("cgroup/cgroup.controllers", "memory\n");
    tree.write("cgroup/" + manager + "/app.slice/term.scope/memory.reclaim", "");
    tree.write("cgroup/" + manager + "/app.slice/memory.reclaim", "");
    tree.write("cgroup/" + manager + "/app.slice/memory.stat", "anon 100\nfile 7340032\nkernel 5\n");
    tree.write("proc/self/cgroup", "0::/" + manager + "/app.slice/term.scope\n");

    int helperCalls = 0;
    // Makes a helper with a fixed answer that counts its calls. An empty answer means that no
    // helper is installed; a result with false means that it refused.
    auto helper = [&helperCalls](std::optional<OperationResult> answer) {
        return [&helperCalls, answer] {
            ++helperCalls;
            return answer;
        };
    };
    // The helper did it: the cgroup is left alone.
    EXPECT_TRUE(LinuxPageCachePurge(false, helper(OperationResult{true, ""}), rootsOf(tree)).purge().ok());
    EXPECT_EQ(helperCalls, 1);
    EXPECT_EQ(tree.read("cgroup/" + manager + "/app.slice/memory.reclaim"), "");

    // Not installed, or refused: the highest group of its own branch this user may reclaim.
    for (auto answer :
         {std::optional<OperationResult>(), std::optional<OperationResult>(OperationResult{false, "not authorised"})}) {
        // Clears what the previous round wrote, which would otherwise let this round pass without
        // a write.
        tree.write("cgroup/" + manager + "/app.slice/memory.reclaim", "");
        const auto outcome = LinuxPageCachePurge(false, helper(answer), rootsOf(tree)).purge();
        EXPECT_TRUE(outcome.ok()) << outcome.failure;
        EXPECT_EQ(tree.read("cgroup/" + manager + "/app.slice/memory.reclaim"), "7340032 swappiness=0");
        // Reclaim on a group covers its descendants, so the scope below must not be written as
        // well.
        EXPECT_EQ(tree.read("cgroup/" + manager + "/app.slice/term.scope/memory.reclaim"), "");
    }
}

TEST(LinuxPageCachePurge, WhichCgroupsAUserMayReclaim) {
    struct Case {
        const char* what;
        std::vector<std::string> reclaimFiles; // under cgroup/
        std::string membership;
        bool unifiedBesideV1;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"highest writable on its own branch",
         {manager + "/memory.reclaim", manager + "/app.slice/memory.reclaim"},
         "0::/" + manager + "/app.slice\n",
         false,
         {manager}},
        {"a login session's scope: the user's manager instead",
         {manager + "/memory.reclaim"},
         "0::/user.slice/user-" + uid + ".slice/session-3.scope\n",
         false,
         {manager}},
        {"the manager's own files not ours: each of its groups",
         {manager + "/app.slice/memory.reclaim", manager + "/session.slice/memory.reclaim"},
         "0::/user.slice/user-" + uid + ".slice/session-3.scope\n",
         false,
         {manager + "/app.slice", manager + "/session.slice"}},
        {"the unified folder beside version 1",
         {manager + "/memory.reclaim"},
         "12:memory:/x\n0::/" + manager + "\n",
         true,
         {manager}},
        {"no memory controller anywhere", {}, "0::/" + manager + "\n", false, {}},
    };
    for (const Case& c : cases) {
        TempTree tree;
        // In the mixed layout version 1 controllers fill the root and the version 2 tree sits in a
        // folder named unified, where the reader has to look.
        const std::string base = c.unifiedBesideV1 ? "cgroup/unified/" : "cgroup/";
        tree.write(base + "cgroup.controllers", "memory\n");
        if (c.unifiedBesideV1) tree.write("cgroup/memory/memory.force_empty", "");
        for (const auto& file : c.reclaimFiles) tree.write(base + file, "");
        tree.write("proc/self/cgroup", c.membership);
        std::vector<std::string> found;
        for (const auto& group : LinuxPageCachePurge(false, nullptr, rootsOf(tree)).ownReclaimableCgroups()) {
            found.push_back(group.lexically_relative(tree.root() / base).string());
        }
        EXPECT_EQ(found, c.expected) << c.what;
        // With no group to reclaim and no helper, the purge itself must fail with a reason the
        // user can act on.
        if (c.expected.empty()) {
            const auto outcome = LinuxPageCachePurge(false, nullptr, rootsOf(tree)).purge();
            EXPECT_EQ(outcome.failure, "dropping the system's page cache needs root, and no cgroup v2 memory group of "
                                       "this user's can be reclaimed here")
                << c.what;
        }
    }
}
