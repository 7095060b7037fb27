// The VM tab on a fake engine: the empty state, the machine rows and live reclamation.
#include "UI/Views/VMBalloonView.h"
#include "fakes/EngineOnFakes.h"

#include <gmock/gmock.h>

namespace corvane::ui {
namespace {

using ::testing::ElementsAre;
using testing::EngineOnFakes;
using testing::keyed;
using testing::keysOf;
using testing::showsText;
using testing::textsOf;

// Tests put machines in platform->vms first, then call start(), then render(), because the view is
// built from the engine and not from the platform fake.
class VMBalloonViewTest : public EngineOnFakes {
protected:
    // The tree comes back by value, and the node pointers the tests look up point into it, so a
    // test keeps the result in a local for as long as it uses them.
    Node render() { return vmBalloonView(*engine); }
};

TEST_F(VMBalloonViewTest, NothingDetectedShowsTheHeaderAndTheEmptyStateOnly) {
    start();
    const Node view = render();
    for (const char* shown : {"Linux VMs & Docker Virtio Ballooning", "VZVirtioTraditionalMemoryBalloonDevice",
                              "Reclaim unused guest RAM back to macOS dynamically without rebooting the VM.",
                              "No Active Linux VMs or Docker Instances Detected",
                              "Supported engines: Docker Desktop, OrbStack, Lima, Tart, QEMU, and native Apple "
                              "Virtualization.framework VMs."}) {
        EXPECT_TRUE(showsText(view, shown)) << shown;
    }
    // Keys belong to machine rows, so an empty key list means that no row was drawn beside the
    // empty state.
    EXPECT_TRUE(keysOf(view).empty());
    EXPECT_TRUE(findAll(view, NodeKind::button).empty());
    const auto images = findAll(view, NodeKind::image);
    // Stops the test here on a wrong count, since the next line reads element 0.
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]->symbol, "shippingbox.fill");
}

struct MachineCase {
    // Becomes the suffix of the generated test's name, so it must be unique among the cases and
    // hold no spaces or punctuation.
    const char* name;
    DetectedVirtualMachine vm;
    // Every text of the row in display order. The button label is not among them and is looked up
    // separately.
    std::vector<std::string> texts;
};

class MachineRowTest : public VMBalloonViewTest, public ::testing::WithParamInterface<MachineCase> {};

TEST_P(MachineRowTest, RowShowsNameTypeFootprintAndReclaimable) {
    const auto& param = GetParam();
    platform->vms = {param.vm};
    start();
    const Node view = render();
    EXPECT_FALSE(showsText(view, "No Active Linux VMs or Docker Instances Detected"));
    // The row key is the machine's id, its name and pid joined by a dash, as in "qemu-1".
    const auto rows = keyed(view, param.vm.id());
    ASSERT_EQ(rows.size(), 1u);
    // Compares the whole list, so an extra, missing or reordered text fails as well as a wrong
    // one.
    EXPECT_EQ(textsOf(*rows[0]), param.texts);
    EXPECT_NE(findByText(*rows[0], "Reclaim RAM Live", NodeKind::button), nullptr);
}

// The footprint keeps one decimal (1536.04 gives "1536.0") and the reclaimable amount goes to the
// nearest whole number (511.6 gives 512, where cutting off would give 511). In the last case the
// escape and bell characters each turn into U+FFFD, the bytes EF BF BD, while the printable
// "]0;title" between them stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, MachineRowTest,
    ::testing::Values(
        MachineCase{
            "Rounded",
            {.pid = 812,
             .name = "qemu-system-aarch64",
             .vmType = "QEMU Emulator",
             .memoryFootprintMB = 1536.04,
             .balloonReclaimableMB = 511.6},
            {"qemu-system-aarch64", "QEMU Emulator • PID 812", "1536.0 MB", "Host Footprint", "~512 MB Reclaimable"}},
        MachineCase{"NothingReclaimable",
                    {.pid = 9, .name = "limactl", .vmType = "Lima", .memoryFootprintMB = 0, .balloonReclaimableMB = 0},
                    {"limactl", "Lima • PID 9", "0.0 MB", "Host Footprint", "~0 MB Reclaimable"}},
        MachineCase{"ControlCharactersInTheName",
                    {.pid = 3, .name = "vm\x1b]0;title\a", .vmType = "QEMU Emulator"},
                    {"vm\xEF\xBF\xBD]0;title\xEF\xBF\xBD", "QEMU Emulator • PID 3", "0.0 MB", "Host Footprint",
                     "~0 MB Reclaimable"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VMBalloonViewTest, ABalloonedMachineShowsItsGuestAndCanGetItsMemoryBack) {
    DetectedVirtualMachine ballooned{.pid = 7,
                                     .name = "qemu-system-x86",
                                     .vmType = "QEMU Virtual Machine",
                                     .memoryFootprintMB = 201,
                                     .balloonReclaimableMB = 0};
    // 148 MB is what the guest has now and 512 MB its full size, so the balloon holds 512 - 148 =
    // 364 MB.
    ballooned.balloon = DetectedVirtualMachine::Balloon{148, 512};
    DetectedVirtualMachine whole{.pid = 8, .name = "qemu-system-x86", .vmType = "QEMU Virtual Machine"};
    // At full size the balloon is 512 - 512 = 0 MB, which leaves the row without the give-back
    // button.
    whole.balloon = DetectedVirtualMachine::Balloon{512, 512};
    DetectedVirtualMachine unknownFull{.pid = 9, .name = "qemu-system-x86", .vmType = "QEMU Virtual Machine"};
    // A full size of 0 means it is not known. The row then drops the "of" part and shows a balloon
    // of 0 MB, not 0 - 300 = -300.
    unknownFull.balloon = DetectedVirtualMachine::Balloon{300, 0};
    platform->vms = {ballooned, whole, unknownFull, {.pid = 10, .name = "limactl"}};
    start();
    const Node view = render();
    const Node& row = *keyed(view, ballooned.id())[0];
    EXPECT_TRUE(showsText(row, "Guest 148 of 512 MB • balloon 364 MB"));
    const Node* giveBack = findByText(row, "Give Memory Back", NodeKind::button);
    ASSERT_NE(giveBack, nullptr);
    EXPECT_TRUE(showsText(*keyed(view, whole.id())[0], "Guest 512 of 512 MB • balloon 0 MB"));
    EXPECT_EQ(findByText(*keyed(view, whole.id())[0], "Give Memory Back", NodeKind::button), nullptr)
        << "nothing to give back";
    EXPECT_TRUE(showsText(*keyed(view, unknownFull.id())[0], "Guest 300 MB • balloon 0 MB"));
    EXPECT_FALSE(showsText(*keyed(view, "limactl-10")[0], "balloon")) << "no balloon read, none shown";

    giveBack->onPress();
    // The platform is called during the press itself, before the loop runs, and this call is the
    // only one recorded.
    EXPECT_THAT(platform->calls(), ElementsAre("triggerBalloonRelease(qemu-system-x86)"));
    // Joining first makes sure the completion is already queued when runPending() drains the loop;
    // the other way round, the status check would race with the reclamation thread.
    platform->joinReclamations();
    loop->runPending();
    EXPECT_EQ(engine->statusMessage(), "gave back qemu-system-x86");
}

TEST_F(VMBalloonViewTest, SameNameDifferentPidsAreTwoRowsAndLongNamesStayOnOneLine) {
    const std::string longName(400, 'v');
    platform->vms = {{.pid = 1, .name = "qemu"}, {.pid = 2, .name = "qemu"}, {.pid = 3, .name = longName}};
    start();
    const Node view = render();
    // The pid in the key keeps two machines of the same name apart.
    EXPECT_THAT(keysOf(view), ElementsAre("qemu-1", "qemu-2", longName + "-3"));
    // Finding the node by all 400 characters shows that the name is kept whole in the tree; one
    // line is a matter of the modifier alone.
    const Node* name = findByText(view, longName, NodeKind::text);
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->modifiers.singleLine);
}

TEST_F(VMBalloonViewTest, CompletionReachesTheEngineOnlyOnTheMainLoopThenRefreshes) {
    platform->vms = {{.pid = 44, .name = "Docker"}, {.pid = 45, .name = "tart"}};
    start();
    const Node view = render();
    const Node* reclaim = findByText(*keyed(view, "tart-45")[0], "Reclaim RAM Live", NodeKind::button);
    ASSERT_NE(reclaim, nullptr);
    reclaim->onPress();
    EXPECT_THAT(platform->calls(), ElementsAre("triggerLiveReclamation(tart)"));

    // The completion has run on its own thread; nothing reached the engine yet.
    platform->joinReclamations();
    EXPECT_EQ(engine->statusMessage(), "Ready");
    // Detection done by start() is not in this record either, so the single call counted further
    // down can only be the refresh.
    EXPECT_TRUE(platform->callsNamed("detectRunningVMs").empty());

    // Subscribing after the join and just before the drain records only the changes that the
    // completion makes.
    std::vector<EngineProperty> order;
    engine->subscribe([&](EngineProperty property) {
        // Other properties may change too; only the order of these two matters here.
        if (property == EngineProperty::statusMessage || property == EngineProperty::detectedVMs)
            order.push_back(property);
    });
    loop->runPending();
    EXPECT_EQ(engine->statusMessage(), "reclaimed tart");
    EXPECT_EQ(platform->callsNamed("detectRunningVMs").size(), 1u);
    // The message has to come before the new list, so observers hear of the result first and of
    // the refreshed machines second.
    EXPECT_THAT(order, ElementsAre(EngineProperty::statusMessage, EngineProperty::detectedVMs));
    // Reclamation removes no row.
    EXPECT_EQ(keysOf(render()).size(), 2u);
}

TEST_F(VMBalloonViewTest, PressingAgainStartsAnotherReclamation) {
    platform->vms = {{.pid = 45, .name = "tart"}};
    start();
    const Node view = render();
    const Node* reclaim = findByText(view, "Reclaim RAM Live", NodeKind::button);
    reclaim->onPress();
    // The same node is pressed twice without a new render, and the first reclamation still being
    // unfinished does not block the second.
    reclaim->onPress();
    EXPECT_EQ(platform->callsNamed("triggerLiveReclamation").size(), 2u);
    platform->joinReclamations();
    loop->runPending();
    // Each completion brings its own detection; two that wait in the loop together are not merged
    // into one.
    EXPECT_EQ(platform->callsNamed("detectRunningVMs").size(), 2u);
}

TEST_F(VMBalloonViewTest, CompletionAfterTheEngineIsGoneTouchesNothing) {
    platform->vms = {{.pid = 45, .name = "tart"}};
    start();
    Node view = render();
    findByText(view, "Reclaim RAM Live", NodeKind::button)->onPress();
    // The engine goes away between the press and the completion, while the platform and the loop
    // live on and still deliver it.
    engine.reset();
    platform->joinReclamations();
    loop->runPending();
    // A completion that still went through the engine would start a detection, so an empty record
    // shows that it was dropped.
    EXPECT_TRUE(platform->callsNamed("detectRunningVMs").empty());
}

} // namespace
} // namespace corvane::ui
