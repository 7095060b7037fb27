// The StatusNotifierItem on a private session bus, with a fake tray watcher and a host that reads
// its properties and signals the way a panel does.
#include "Platform/linux/StatusNotifierItem.h"

#include "fakes/PrivateSessionBus.h"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <utility>

namespace corvane {
namespace {

using testing::callAndWait;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::PrivateSessionBus;
using testing::spinUntil;

// Runs the tray item on a private bus, with separate connections for the item, for the host that
// queries it and for the watcher that takes its registration. A value set on the item reaches the
// host in two ways: as a property it reads back, and as a signal when the value has changed. Bus
// traffic is asynchronous, so the tests spin until a condition holds, or make a round trip so that
// earlier messages have arrived before they compare. Clicks, a tray that is absent, restarts or
// refuses, and the item's removal are covered the same way.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// A tray host's watcher: owns org.kde.StatusNotifierWatcher and records each registration.
class FakeWatcher {
public:
    // Names in order of arrival with repeats kept, so a comparison with a single element also
    // shows that the item has not registered twice by then.
    std::vector<std::string> registrations;
    // Answers each registration with an error, as a host that rejects the item would.
    bool refuses = false;

    // Exports the object before it asks for the bus name, so an item that reacts to the name finds
    // the method already there. The constructor waits until the name is owned, and a wait that
    // ends without it fails the test.
    explicit FakeWatcher(const PrivateSessionBus& bus, bool refuses = false)
        : refuses(refuses), connection_(bus.connect()) {
        // Parsed once and kept for the life of the process, so each later watcher reuses the same
        // description.
        static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            R"(<node><interface name="org.kde.StatusNotifierWatcher">
                 <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
               </interface></node>)",
            nullptr);
        // Only method calls get a handler. The interface declares no properties, so both property
        // callbacks are null.
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer data) {
                auto* watcher = static_cast<FakeWatcher*>(data);
                const gchar* service = nullptr;
                // "&s" lends a pointer into parameters instead of copying, so the text must be
                // copied while the call is being handled; emplace_back does that.
                g_variant_get(parameters, "(&s)", &service);
                // Recorded before the answer is chosen, so a refused registration is counted too.
                watcher->registrations.emplace_back(service);
                if (watcher->refuses) {
                    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                               "not taking items");
                } else {
                    // A null value is an empty reply, which fits a method that declares no output
                    // arguments.
                    g_dbus_method_invocation_return_value(invocation, nullptr);
                }
            },
            nullptr,
            nullptr,
            {}};
        // The registration id is not kept: the object stays exported until the destructor closes
        // this connection.
        g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        // Ownership is reported by a callback and not by the return value, which is only an id for
        // giving the name up. Hence the flag and the wait below.
        ownerId_ = g_bus_own_name_on_connection(
            connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer data) { static_cast<FakeWatcher*>(data)->owned_ = true; },
            nullptr, this, nullptr);
        EXPECT_TRUE(spinUntil([this] { return owned_; }));
    }
    // Leaves the bus as a host that quits would.
    ~FakeWatcher() {
        // The name is released while the connection is still open, then the connection is closed.
        // An item watching the name sees it vanish, which the restart test depends on.
        g_bus_unown_name(ownerId_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }

private:
    // Owned by the watcher: obtained in the constructor, closed and released in the destructor.
    GDBusConnection* connection_;
    unsigned ownerId_ = 0;
    bool owned_ = false;
};

class StatusNotifierItemTest : public ::testing::Test {
protected:
    PrivateSessionBus bus;
    // Both connections stay null when SetUp skips for want of a bus. TearDown still runs then, so
    // it tests each before releasing it.
    GDBusConnection* itemConnection = nullptr;
    GDBusConnection* host = nullptr;
    std::ostringstream log;
    // Each test expects the suffix 1. A number that counted items across the process would break
    // the later tests when they share one process.
    const std::string expectedName = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";

    void SetUp() override {
        if (!bus.isUp()) GTEST_SKIP() << "dbus-daemon is not installed, so no private bus can start";
        itemConnection = bus.connect();
        host = bus.connect();
    }
    void TearDown() override {
        // The item is a local of the test body, so it is already destroyed when its connection is
        // released here.
        if (host != nullptr) g_object_unref(host);
        if (itemConnection != nullptr) g_object_unref(itemConnection);
    }

    // The item writes its notices into the fixture's log, which the tests compare as text. The
    // icon directory given here must come back as the IconThemePath property.
    std::unique_ptr<StatusNotifierItem> makeItem() {
        return std::make_unique<StatusNotifierItem>(itemConnection, "/opt/corvane/icons", log);
    }

    // Asks the bus daemon and not the item, so it shows what other clients would see. A call
    // without a reply counts as not owned.
    bool nameHasOwner(const std::string& name) {
        GVariant* reply = callAndWait(host, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "NameHasOwner", g_variant_new("(s)", name.c_str()));
        // The "b" format writes a gboolean, which is as wide as an int; a C++ bool would be too
        // small to receive it.
        gboolean owned = FALSE;
        if (reply != nullptr) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned;
    }

    // All properties as the host reads them; also a round trip that lets earlier signals arrive.
    GVariant* getAll() {
        GVariant* reply = callAndWait(host, expectedName, kItemPath, "org.freedesktop.DBus.Properties", "GetAll",
                                      g_variant_new("(s)", kItemInterface));
        if (reply == nullptr) return nullptr;
        // The reply is a tuple whose one element is the property dictionary. The child is a
        // reference of its own that outlives the reply, and the caller must release it.
        GVariant* properties = g_variant_get_child_value(reply, 0);
        g_variant_unref(reply);
        return properties;
    }

    // Gives "<missing>" for an absent property and also for one that is not a string, so a wrong
    // type shows up as a failed comparison. The borrowed text is copied into the returned string,
    // so it may outlive the dictionary.
    std::string stringProperty(GVariant* properties, const char* name) {
        const gchar* value = nullptr;
        if (!g_variant_lookup(properties, name, "&s", &value)) return "<missing>";
        return value;
    }
};

TEST_F(StatusNotifierItemTest, RegistersUnderItsNameAndItsPropertiesReadBack) {
    FakeWatcher watcher(bus);
    auto item = makeItem();
    item->setIconName("corvane-bolt-shield-symbolic");
    item->setTitle(" 12.5W");
    item->setTooltip("Corvane: System Healthy | SoC: 12.5W");

    ASSERT_TRUE(spinUntil([&] { return !watcher.registrations.empty(); }));
    EXPECT_THAT(watcher.registrations, ElementsAre(expectedName));
    EXPECT_EQ(item->busName(), expectedName);
    EXPECT_TRUE(nameHasOwner(expectedName));

    GVariant* properties = getAll();
    ASSERT_NE(properties, nullptr);
    // Title stays "Corvane" although setTitle was called: that text appears as XAyatanaLabel, with
    // its leading space kept.
    const std::vector<std::pair<const char*, std::string>> strings = {
        {"Category", "Hardware"},
        {"Id", "com.corvane.app"},
        {"Title", "Corvane"},
        {"Status", "Active"},
        {"IconName", "corvane-bolt-shield-symbolic"},
        {"IconThemePath", "/opt/corvane/icons"},
        {"XAyatanaLabel", " 12.5W"},
        {"XAyatanaLabelGuide", " 99.9W"},
    };
    for (const auto& [name, expected] : strings) EXPECT_EQ(stringProperty(properties, name), expected) << name;

    // Starts as TRUE so that a lookup that writes nothing cannot satisfy the check for false.
    gboolean isMenu = TRUE;
    EXPECT_TRUE(g_variant_lookup(properties, "ItemIsMenu", "b", &isMenu));
    EXPECT_FALSE(isMenu);

    GVariant* toolTip = g_variant_lookup_value(properties, "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)"));
    ASSERT_NE(toolTip, nullptr);
    const gchar* title = nullptr;
    const gchar* description = nullptr;
    // Null skips the icon name and the pixmap list. Title and description point into toolTip, so
    // they are compared before it is released.
    g_variant_get(toolTip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, &description);
    // The metric in the title, for hosts that draw no label; the state sentence below it.
    EXPECT_STREQ(title, "Corvane 12.5W");
    EXPECT_STREQ(description, "Corvane: System Healthy | SoC: 12.5W");
    g_variant_unref(toolTip);
    g_variant_unref(properties);
    EXPECT_EQ(log.str(), "");
}

TEST_F(StatusNotifierItemTest, ChangeSignalsOnlyWhenAValueReallyChanges) {
    // No watcher runs in this test, so the item must own its name and send its signals even while
    // no tray has taken it.
    auto item = makeItem();
    item->setIconName("first-icon");
    item->setTitle(" 1.0W");
    item->setTooltip("one");
    ASSERT_TRUE(spinUntil([&] { return nameHasOwner(expectedName); }));

    std::vector<std::string> signals;
    // The member filter is null, so any signal of the item's interface is recorded. That way an
    // unexpected one fails the comparison as much as a missing one.
    const guint subscription = g_dbus_connection_signal_subscribe(
        host, nullptr, kItemInterface, nullptr, kItemPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* parameters,
           gpointer data) {
            std::string text = name;
            // Arguments are printed straight after the name, as in "NewIcon" without any and
            // "XAyatanaNewLabel(' 2.0W', ' 99.9W')" with two.
            if (g_variant_n_children(parameters) > 0) {
                gchar* printed = g_variant_print(parameters, FALSE);
                text += printed;
                g_free(printed);
            }
            static_cast<std::vector<std::string>*>(data)->push_back(text);
        },
        &signals, nullptr);
    g_variant_unref(getAll()); // the match rule is in place once this round trip is back

    // These three repeat the values set before the subscription and must send nothing. Of the five
    // calls after them, the second " 2.0W" and the second "two" must be silent as well.
    item->setIconName("first-icon");
    item->setTitle(" 1.0W");
    item->setTooltip("one");
    item->setTitle(" 2.0W");
    item->setTitle(" 2.0W");
    item->setIconName("second-icon");
    item->setTooltip("two");
    item->setTooltip("two");
    g_variant_unref(getAll());
    // A new title is a new label and a new tooltip title.
    EXPECT_THAT(signals, ElementsAre("XAyatanaNewLabel(' 2.0W', ' 99.9W')", "NewToolTip", "NewIcon", "NewToolTip"));
    // The callback holds a pointer to the local vector, so the subscription has to end before the
    // vector does.
    g_dbus_connection_signal_unsubscribe(host, subscription);
}

TEST_F(StatusNotifierItemTest, LeftRightAndContextClicksActivateWithTheirPositionAndScrollDoesNothing) {
    auto item = makeItem();
    std::vector<std::optional<ScreenPosition>> activations;
    item->setActivationHandler([&](std::optional<ScreenPosition> at) { activations.push_back(at); });
    ASSERT_TRUE(spinUntil([&] { return nameHasOwner(expectedName); }));

    // 0,0 is what a host that knows no position sends.
    const std::vector<std::tuple<const char*, GVariant*, std::vector<std::optional<ScreenPosition>>>> calls = {
        {"Activate", g_variant_new("(ii)", 800, 12), {ScreenPosition{800, 12}}},
        {"SecondaryActivate", g_variant_new("(ii)", -5, 30), {ScreenPosition{-5, 30}}},
        {"ContextMenu", g_variant_new("(ii)", 0, 0), {std::nullopt}},
        {"Activate", g_variant_new("(ii)", 0, 7), {ScreenPosition{0, 7}}},
        {"Scroll", g_variant_new("(is)", 120, "vertical"), {}},
    };
    // Only 0 in both coordinates means no position: 0,7 arrives as a position, and the negative -5
    // is passed on unchanged. Scroll must be answered without an error yet activate nothing.
    for (const auto& [method, parameters, expected] : calls) {
        SCOPED_TRACE(method);
        // Cleared for each call, so the comparison covers that call alone. The handler must have
        // run by the time the reply is back.
        activations.clear();
        std::string error;
        GVariant* reply = callAndWait(host, expectedName, kItemPath, kItemInterface, method, parameters, &error);
        EXPECT_EQ(error, "");
        if (reply != nullptr) g_variant_unref(reply);
        EXPECT_EQ(activations, expected);
    }
}

TEST_F(StatusNotifierItemTest, WaitsForATrayAndRegistersAgainWhenTheTrayRestarts) {
    auto item = makeItem();
    ASSERT_TRUE(spinUntil([&] { return !log.str().empty(); }));
    EXPECT_EQ(log.str(),
              "[Corvane] No system tray found (no StatusNotifierWatcher on the session bus); the status item "
              "appears as soon as one starts.\n");

    auto watcher = std::make_unique<FakeWatcher>(bus);
    ASSERT_TRUE(spinUntil([&] { return !watcher->registrations.empty(); }));
    EXPECT_THAT(watcher->registrations, ElementsAre(expectedName));

    for (int restart = 0; restart < 2; ++restart) {
        SCOPED_TRACE(restart);
        // The old watcher must be gone before the next is built. Assigning directly would
        // construct the new one first, and it would wait in vain for a name the old one still
        // owns.
        watcher.reset();
        watcher = std::make_unique<FakeWatcher>(bus);
        // The new watcher starts with an empty list, so an entry here can only come from a fresh
        // registration.
        ASSERT_TRUE(spinUntil([&] { return !watcher->registrations.empty(); }));
        EXPECT_THAT(watcher->registrations, ElementsAre(expectedName));
    }
    // The notice is given once, not at each restart.
    const std::string notices = log.str();
    EXPECT_EQ(std::count(notices.begin(), notices.end(), '\n'), 1);
}

TEST_F(StatusNotifierItemTest, ARefusingTraySaysWhyInOneLine) {
    FakeWatcher watcher(bus, /*refuses=*/true);
    auto item = makeItem();
    // The expected line joins GDBus's form of a remote error, the error name and the message that
    // the watcher answered with.
    ASSERT_TRUE(spinUntil([&] { return !log.str().empty(); }));
    EXPECT_THAT(watcher.registrations, ElementsAre(expectedName));
    EXPECT_EQ(log.str(), "[Corvane] The system tray did not take the status item: "
                         "GDBus.Error:org.freedesktop.DBus.Error.Failed: not taking items\n");
}

TEST_F(StatusNotifierItemTest, LeavesTheBusWhenDestroyed) {
    auto item = makeItem();
    ASSERT_TRUE(spinUntil([&] { return nameHasOwner(expectedName); }));
    item.reset();
    // Spins because the release has to travel to the bus before the daemon reports the name as
    // free.
    EXPECT_TRUE(spinUntil([&] { return !nameHasOwner(expectedName); }));
    std::string error;
    // The item's own name is gone, so the call goes to the unique name of the connection, which is
    // still open. The error must therefore be about the object: it shows that the item withdrew
    // its path and did not merely give up its name.
    GVariant* reply =
        callAndWait(host, g_dbus_connection_get_unique_name(itemConnection), kItemPath,
                    "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kItemInterface), &error);
    EXPECT_EQ(reply, nullptr);
    EXPECT_THAT(error, HasSubstr("Object does not exist"));
}

} // namespace
} // namespace corvane
