#pragma once
// The status item on a Linux desktop: a StatusNotifierItem of our own on the session bus, with
// the label extension that tray hosts draw beside the icon. It registers with the tray host's
// watcher, and again whenever the watcher restarts.

#include "Platform/StatusItem.h"

#include <ostream>
#include <string>

typedef struct _GCancellable GCancellable;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace corvane {

class StatusNotifierItem final : public StatusItem {
public:
    // The widest title the item shows; hosts size the label to it, so the width stays fixed.
    static constexpr const char* kLabelGuide = " 99.9W";

    // Exports the item on `connection` (a message-bus connection, referenced) and owns its name.
    // `iconThemePath` is the folder holding our own icons; `log` gets the one-line notices.
    StatusNotifierItem(GDBusConnection* connection, std::string iconThemePath, std::ostream& log);
    // Leaves the bus: the host drops the item.
    ~StatusNotifierItem() override;
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    void setIconName(const std::string& iconName) override;
    void setTitle(const std::string& title) override;
    void setTooltip(const std::string& tooltip) override;
    void setIconPixmaps(std::vector<IconPixmap> pixmaps) override;
    void setActivationHandler(ActivationHandler handler) override;

    // "org.kde.StatusNotifierItem-<pid>-1".
    const std::string& busName() const { return busName_; }

    // For the bus callbacks.
    struct Callbacks;

private:
    void registerWithWatcher();
    // `arguments` (floating, taken) for a signal that carries any.
    void emitSignal(const char* name, GVariant* arguments = nullptr);

    GDBusConnection* connection_;
    GCancellable* cancellable_;
    std::ostream& log_;
    std::string busName_;
    std::string iconThemePath_;
    std::string iconName_;
    std::vector<IconPixmap> iconPixmaps_;
    std::string title_;
    std::string tooltip_;
    ActivationHandler onActivate_;

    unsigned objectId_ = 0;
    unsigned ownerId_ = 0;
    unsigned watcherId_ = 0;
    bool nameOwned_ = false;
    std::string watcherOwner_;   // unique name of the watcher on the bus; empty when none
    std::string registeredWith_; // the watcher owner we last registered with
    bool toldNoTray_ = false;
};

} // namespace corvane
