/*
 * Reads and sets the power profile through the daemon on D-Bus, with the firmware's platform
 * profile as the second choice. Each call joins the bus anew, makes one blocking Properties call
 * and releases its connection. read() turns to the firmware whenever the daemon gives no profile,
 * while set() does so only when the daemon is absent. Profiles go by the daemon's names outside;
 * daemonProfileName() and firmwareProfileFor() translate from and to the firmware's words.
 */
#include "Platform/linux/LinuxPowerProfiles.h"

#include "Platform/linux/SysfsValues.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <sstream>

namespace corvane {

namespace {

constexpr const char* kBusName = "net.hadess.PowerProfiles";
constexpr const char* kObjectPath = "/net/hadess/PowerProfiles";
// The calling thread can be blocked this long by one call to the daemon.
constexpr int kCallTimeoutMs = 5000;

// daemonAbsent decides whether set() may go on to the firmware; text is the message returned when
// it may not.
struct BusError {
    bool daemonAbsent = false;
    std::string text;
};

// The caller owns one reference to the result and must release it. An explicit address needs both
// flags, since the connection then has to authenticate and register with the bus itself.
GDBusConnection* connect(const std::string& address, BusError& error) {
    GError* gerror = nullptr;
    GDBusConnection* connection =
        address.empty() ? g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &gerror)
                        : g_dbus_connection_new_for_address_sync(
                              address.c_str(),
                              static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                              nullptr, nullptr, &gerror);
    if (connection == nullptr) {
        // No bus counts as no daemon, so set() can still reach the firmware.
        error = {true, gerror ? gerror->message : "no system bus"};
        if (gerror) g_error_free(gerror);
    }
    return connection;
}

// One Properties call to the daemon; the reply, or none with why.
GVariant* callProperties(GDBusConnection* connection, const char* method, GVariant* parameters, BusError& error) {
    GError* gerror = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection, kBusName, kObjectPath, "org.freedesktop.DBus.Properties", method,
                                    parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &gerror);
    if (reply == nullptr) {
        // These three mean that nobody serves the name or the object. A timeout or a denial leaves
        // absent false, as a daemon may well be there.
        const bool absent = g_error_matches(gerror, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                            g_error_matches(gerror, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                            g_error_matches(gerror, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
        const bool denied = g_error_matches(gerror, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
                            g_error_matches(gerror, G_DBUS_ERROR, G_DBUS_ERROR_AUTH_FAILED);
        // Removes the D-Bus error name that GLib puts in front of a remote message, leaving the
        // readable part.
        if (gerror) g_dbus_error_strip_remote_error(gerror);
        error = {absent, denied ? std::string("not authorised") : std::string(gerror ? gerror->message : "no reply")};
        if (gerror) g_error_free(gerror);
    }
    return reply;
}

std::optional<std::string> daemonActiveProfile(const std::string& address, BusError& error) {
    GDBusConnection* connection = connect(address, error);
    if (connection == nullptr) return std::nullopt;
    // The new variant is floating and the call takes it over, so there is nothing to release here.
    GVariant* reply = callProperties(connection, "Get", g_variant_new("(ss)", kBusName, "ActiveProfile"), error);
    g_object_unref(connection);
    if (reply == nullptr) return std::nullopt;
    GVariant* boxed = nullptr;
    // Hands out a reference of its own to the inner value, so boxed and reply are released
    // separately.
    g_variant_get(reply, "(v)", &boxed);
    std::optional<std::string> profile;
    if (boxed != nullptr && g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING)) {
        // The string belongs to boxed; the assignment copies it before boxed is released.
        profile = g_variant_get_string(boxed, nullptr);
    }
    if (boxed) g_variant_unref(boxed);
    g_variant_unref(reply);
    return profile;
}

} // namespace

// Several firmware words fold into one name, so the way back in firmwareProfileFor() has to choose
// among them.
std::string daemonProfileName(const std::string& firmwareProfile) {
    if (firmwareProfile == "low-power" || firmwareProfile == "quiet" || firmwareProfile == "cool") return "power-saver";
    return firmwareProfile;
}

std::optional<std::string> firmwareProfileFor(const std::string& profile, const std::string& choices) {
    std::vector<std::string> offered;
    std::istringstream words(choices);
    for (std::string word; words >> word;) offered.push_back(word);
    auto has = [&offered](const std::string& word) {
        return std::find(offered.begin(), offered.end(), word) != offered.end();
    };
    // In order of preference: "power-saver" with choices "quiet balanced performance" gives
    // "quiet", as "low-power" is not offered. An unknown profile leaves the list empty and gives
    // none.
    std::vector<std::string> candidates;
    if (profile == "power-saver")
        candidates = {"low-power", "quiet", "cool"};
    else if (profile == "balanced")
        candidates = {"balanced", "balanced-performance"};
    else if (profile == "performance")
        candidates = {"performance"};
    for (const auto& candidate : candidates) {
        if (has(candidate)) return candidate;
    }
    return std::nullopt;
}

LinuxPowerProfiles::LinuxPowerProfiles(std::shared_ptr<PrivilegedActions> actions, std::filesystem::path sysRoot,
                                       std::string busAddress)
    : actions_(std::move(actions)), root_(std::move(sysRoot)), busAddress_(std::move(busAddress)) {}

PowerProfileState LinuxPowerProfiles::read() {
    BusError error;
    if (auto profile = daemonActiveProfile(busAddress_, error)) return {PowerProfileSource::daemon, *profile};
    if (auto firmware = readSysfsText(root_ / "firmware/acpi/platform_profile"); firmware && !firmware->empty()) {
        return {PowerProfileSource::firmware, daemonProfileName(*firmware)};
    }
    // Neither source answered: the state keeps its defaults.
    return {};
}

OperationResult LinuxPowerProfiles::set(const std::string& profile) {
    BusError error;
    if (GDBusConnection* connection = connect(busAddress_, error)) {
        GVariant* reply = callProperties(
            connection, "Set", g_variant_new("(ssv)", kBusName, "ActiveProfile", g_variant_new_string(profile.c_str())),
            error);
        g_object_unref(connection);
        if (reply != nullptr) {
            g_variant_unref(reply);
            return {true, ""};
        }
        // A daemon that is there and refuses has the last word; writing to the firmware now would
        // change the profile behind its back.
        if (!error.daemonAbsent) return {false, error.text};
    }
    const auto choices = readSysfsText(root_ / "firmware/acpi/platform_profile_choices");
    if (!choices) return {false, "no power profile daemon and no platform profile"};
    // Chosen from what the firmware lists, so the privileged action is asked for a word the
    // platform offers.
    const auto firmware = firmwareProfileFor(profile, *choices);
    if (!firmware) return {false, "the platform offers no " + profile + " profile"};
    if (!actions_) return {false, "no privileged actions"};
    return actions_->perform({"platform-profile", *firmware});
}

} // namespace corvane
