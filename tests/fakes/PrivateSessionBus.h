#pragma once
// A dbus-daemon of the test's own (GTestDBus), connections to it, and helpers that wait on the
// default main context, where GDBus delivers replies and calls.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace corvane::testing {

class PrivateSessionBus {
public:
    PrivateSessionBus() {
        if (gchar* daemon = g_find_program_in_path("dbus-daemon")) {
            g_free(daemon);
            bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
            g_test_dbus_up(bus_);
        }
    }
    ~PrivateSessionBus() {
        if (bus_ == nullptr) return;
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool isUp() const { return bus_ != nullptr; }

    // A new message-bus connection; the caller unrefs it.
    GDBusConnection* connect() const {
        GError* error = nullptr;
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            g_test_dbus_get_bus_address(bus_),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (connection == nullptr) {
            ADD_FAILURE() << "cannot connect to the private bus: " << error->message;
            g_error_free(error);
        }
        return connection;
    }

private:
    GTestDBus* bus_ = nullptr;
};

// Runs the default main context until `done` holds; false if it did not within the guard time.
inline bool spinUntil(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        g_main_context_iteration(nullptr, FALSE);
        if (!done()) g_usleep(1000);
    }
    return true;
}

// One method call, answered while the default context runs (so objects on it can reply).
// Returns the reply (caller unrefs) or null, with the error's text in `errorText`.
inline GVariant* callAndWait(GDBusConnection* connection, const std::string& destination, const std::string& path,
                             const std::string& interface, const std::string& method, GVariant* parameters,
                             std::string* errorText = nullptr) {
    struct Outcome {
        bool done = false;
        GVariant* reply = nullptr;
        std::string error;
    };
    // Left behind if no reply comes, so a late one writes into live memory.
    auto* outcome = new Outcome;
    g_dbus_connection_call(
        connection, destination.c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Outcome*>(data);
            GError* error = nullptr;
            out->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (error != nullptr) {
                out->error = error->message;
                g_error_free(error);
            }
            out->done = true;
        },
        outcome);
    if (!spinUntil([&] { return outcome->done; })) {
        ADD_FAILURE() << method << " got no reply";
        return nullptr;
    }
    if (errorText != nullptr) *errorText = outcome->error;
    GVariant* reply = outcome->reply;
    delete outcome;
    return reply;
}

} // namespace corvane::testing
