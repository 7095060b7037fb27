/*
 * Sends each notification as an asynchronous Notify call on the session bus, connecting on the
 * first show() if no connection was given. The reply comes later to a callback, which needs the
 * GLib main context of the calling thread to be running. A failed connection and a failed reply
 * share one flag, so at most one failure line is logged per object.
 */
#include "Platform/linux/FreedesktopNotifications.h"

#include <gio/gio.h>

#include <iostream>

namespace corvane {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// State for one call, owned and freed by its callback. It shares the flag but holds a bare pointer
// to the log, so the stream must outlive every call in flight, even once the notifier is gone.
struct PendingCall {
    std::shared_ptr<std::atomic<bool>> failureSaid;
    std::ostream* log;
};

void onNotifyDone(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) {
        g_variant_unref(reply);
        return;
    }
    // No notification service (or one that refuses): said once, not at every alert.
    if (!call->failureSaid->exchange(true)) {
        *call->log << "[Notifications] The desktop's notification service did not answer ("
                   << (error != nullptr ? error->message : "no reason given") << "); notifications are not shown."
                   << std::endl;
    }
    if (error != nullptr) g_error_free(error);
}

} // namespace

FreedesktopNotifications::FreedesktopNotifications(GDBusConnection* connection, std::ostream& log)
    : connection_(connection != nullptr ? G_DBUS_CONNECTION(g_object_ref(connection)) : nullptr), log_(log) {}

FreedesktopNotifications::~FreedesktopNotifications() {
    if (connection_ != nullptr) g_object_unref(connection_);
}

void FreedesktopNotifications::show(const std::string& summary, const std::string& body) {
    if (connection_ == nullptr) {
        GError* error = nullptr;
        // This blocks until the bus answers. On failure connection_ stays null, so the next show()
        // tries again. On success the reference is ours, as with a connection passed in, and the
        // destructor releases either.
        connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (connection_ == nullptr) {
            if (!failureSaid_->exchange(true)) {
                log_ << "[Notifications] No session bus (" << (error != nullptr ? error->message : "no reason given")
                     << "); notifications are not shown." << std::endl;
            }
            if (error != nullptr) g_error_free(error);
            return;
        }
    }
    // Texts must be valid UTF-8 on the bus; the server treats the body as simple markup, so it is escaped.
    gchar* validSummary = g_utf8_make_valid(summary.c_str(), static_cast<gssize>(summary.size()));
    gchar* validBody = g_utf8_make_valid(body.c_str(), static_cast<gssize>(body.size()));
    // Repair has to come first, because escaping expects valid UTF-8.
    gchar* escapedBody = g_markup_escape_text(validBody, -1);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("com.corvane.app"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
    // g_variant_new copies the strings and consumes both builders, so the texts can be freed right
    // after. Id 0 asks for a new notification instead of replacing one; -1 leaves the display time
    // to the server.
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", "Corvane", 0u, "com.corvane.app", validSummary, escapedBody,
                                         &actions, &hints, -1);
    g_free(validSummary);
    g_free(validBody);
    g_free(escapedBody);
    // The call takes over the floating parameters. Without a reply in 10 s the callback runs with
    // an error.
    g_dbus_connection_call(connection_, kService, kPath, kService, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, onNotifyDone, new PendingCall{failureSaid_, &log_});
}

std::unique_ptr<DesktopNotifications> makeSystemDesktopNotifications(std::ostream& log) {
    return std::make_unique<FreedesktopNotifications>(nullptr, log);
}

} // namespace corvane
