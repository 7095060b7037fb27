// Finding containers' memory groups on fixture cgroup trees of both versions.
#include "Platform/linux/LinuxContainerCgroups.h"

#include "fakes/TempTree.h"

#include <gtest/gtest.h>

using namespace corvane;
using corvane::testing::TempTree;

namespace {
// Repeats one character 64 times, the length of a full container id. A different digit per group
// shows in a failed comparison which group was missed or wrongly found. The last case pins the
// limits: 63 characters, or 64 of the non-hexadecimal letter g, are not taken as an id.
const std::string id(char digit) { return std::string(64, digit); }
} // namespace

TEST(LinuxContainerCgroups, ContainerGroupsOfDockerAndPodmanOnBothVersions) {
    struct Case {
        const char* what;
        // Selects the layout to build: version 2 has one tree for every controller, version 1 a
        // separate tree for memory.
        bool unified;
        std::vector<std::string> groups; // folders made, each with its control file
        // Compared as a whole list, so the order counts too: paths are sorted, not in the order
        // the folders were made.
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"docker's own parent and systemd scopes, v1",
         false,
         {"docker/" + id('a'), "system.slice/docker-" + id('b') + ".scope", "system.slice/cron.service",
          "corvane-test/" + id('c'), "docker/" + id('a') + "/inner"},
         {"corvane-test/" + id('c'), "docker/" + id('a'), "system.slice/docker-" + id('b') + ".scope"}},
        {"podman under a user's slice, v2",
         true,
         {"user.slice/user-1000.slice/user@1000.service/user.slice/libpod-" + id('d') + ".scope",
          "machine.slice/libpod-conmon-" + id('e') + ".scope", "system.slice/docker-" + id('f') + ".scope"},
         {"system.slice/docker-" + id('f') + ".scope",
          "user.slice/user-1000.slice/user@1000.service/user.slice/libpod-" + id('d') + ".scope"}},
        {"podman managing its own groups, v1",
         false,
         {"libpod_parent/libpod-" + id('7'), "libpod_parent/conmon", "libpod_parent/libpod-" + id('8') + "-extra",
          "libpod_parent/docker-" + id('6')},
         {"libpod_parent/libpod-" + id('7')}},
        {"names that are not container ids",
         false,
         {"docker/" + std::string(63, 'a'), "docker/" + std::string(64, 'g'), "docker-" + id('1') + ".service"},
         {}},
    };
    for (const Case& c : cases) {
        TempTree tree;
        const std::string base = c.unified ? "cgroup/" : "cgroup/memory/";
        // This file at the root is what marks a version 2 tree, so it is written for those cases
        // only.
        if (c.unified) tree.write("cgroup/cgroup.controllers", "memory\n");
        for (const auto& group : c.groups) {
            tree.write(base + group + (c.unified ? "/memory.reclaim" : "/memory.force_empty"), "");
        }
        // Without its control file a folder is no memory group.
        tree.write(base + "docker/" + id('9') + "/cgroup.procs", "");
        std::vector<std::string> found;
        for (const auto& group : LinuxContainerCgroups(tree.root() / "cgroup").containerGroups()) {
            // Cuts off the temporary root, which differs on each run, so that the rest can be
            // compared with the table.
            found.push_back(group.lexically_relative(tree.root() / base).string());
        }
        EXPECT_EQ(found, c.expected) << c.what;
    }
}

// On version 1 the control takes a plain "0"; on version 2 it takes a number of bytes. The files
// here are ordinary ones, so what was written can be read back, but the statistics do not react to
// it and the sum of freed bytes stays 0.
TEST(LinuxContainerCgroups, TrimWritesEachGroupsControlAndSumsWhatFell) {
    TempTree tree;
    tree.write("cgroup/memory/docker/" + id('a') + "/memory.force_empty", "");
    tree.write("cgroup/memory/docker/" + id('a') + "/memory.stat", "cache 4096\ntotal_cache 8192\n");
    const auto trim = LinuxContainerCgroups(tree.root() / "cgroup").trimPageCache();
    EXPECT_TRUE(trim.ok()) << trim.failure;
    EXPECT_EQ(trim.containers, 1);
    EXPECT_EQ(trim.freedBytes, 0u) << "a fixture's figures do not fall";
    EXPECT_EQ(tree.read("cgroup/memory/docker/" + id('a') + "/memory.force_empty"), "0");

    TempTree v2;
    v2.write("cgroup/cgroup.controllers", "memory\n");
    v2.write("cgroup/system.slice/docker-" + id('b') + ".scope/memory.reclaim", "");
    v2.write("cgroup/system.slice/docker-" + id('b') + ".scope/memory.stat", "anon 1\nfile 1048576\n");
    EXPECT_TRUE(LinuxContainerCgroups(v2.root() / "cgroup").trimPageCache().ok());
    // The amount asked for is the "file" figure of memory.stat, not "anon", and swappiness=0 keeps
    // the reclaim from swapping out anonymous memory.
    EXPECT_EQ(v2.read("cgroup/system.slice/docker-" + id('b') + ".scope/memory.reclaim"), "1048576 swappiness=0");

    TempTree empty;
    // A tree without groups is reported as a failure with a reason, not as a success that freed
    // nothing.
    EXPECT_EQ(LinuxContainerCgroups(empty.root() / "cgroup").trimPageCache().failure,
              "no running container's memory group was found");
}
