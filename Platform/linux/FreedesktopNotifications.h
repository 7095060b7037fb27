#pragma once
// Notifications through org.freedesktop.Notifications on the session bus (GDBus).

#include "Platform/DesktopNotifications.h"

#include <atomic>
#include <memory>
#include <ostream>

typedef struct _GDBusConnection GDBusConnection;

namespace corvane {

class FreedesktopNotifications final : public DesktopNotifications {
public:
    // `connection` is the session bus; none is taken on first use.
    FreedesktopNotifications(GDBusConnection* connection, std::ostream& log);
    ~FreedesktopNotifications() override;
    FreedesktopNotifications(const FreedesktopNotifications&) = delete;
    FreedesktopNotifications& operator=(const FreedesktopNotifications&) = delete;

    void show(const std::string& summary, const std::string& body) override;

private:
    GDBusConnection* connection_ = nullptr;
    std::ostream& log_;
    // Shared with calls still in flight, which may finish after we are gone.
    std::shared_ptr<std::atomic<bool>> failureSaid_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace corvane
