/*
 * Shows a status icon in the system tray by exporting an object on D-Bus and announcing it to the
 * tray's watcher. Two events, in either order, must come first: the item owns its bus name and a
 * watcher is present; both lead to registerWithWatcher. The setters store a value and emit a
 * signal, and the host then reads properties back through getProperty. Clicks arrive in methodCall
 * and go to the activation handler. GLib delivers the callbacks on the main context of the thread
 * that built the item, so a main loop must run there.
 */
#include "Platform/linux/StatusNotifierItem.h"

#include <gio/gio.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace corvane {

namespace {

constexpr const char* kObjectPath = "/StatusNotifierItem";
// Must equal the interface name in the XML below, because interfaceInfo looks the description up
// by it.
constexpr const char* kInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
    <signal name="XAyatanaNewLabel">
      <arg name="label" type="s"/>
      <arg name="guide" type="s"/>
    </signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* interfaceInfo() {
    // Parsed once; the node info lives as long as the process.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // The result points into the node info and is not a copy, which is why the node must never be
    // freed.
    return g_dbus_node_info_lookup_interface(node, kInterface);
}

// The tooltip's title carries the menu-bar metric ("Corvane 3.8W"), so a host that draws no label
// beside the icon still shows it on hover; the sentence about the system's state follows it.
GVariant* toolTipValue(const std::string& label, const std::string& text) {
    const auto first = label.find_first_not_of(' ');
    const auto last = label.find_last_not_of(' ');
    // Only spaces are trimmed: "  3.8W " gives "Corvane 3.8W", and a label that is empty or all
    // spaces gives plain "Corvane".
    const std::string title =
        first == std::string::npos ? "Corvane" : "Corvane " + label.substr(first, last - first + 1);
    GVariant* noPixmaps = g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    return g_variant_new("(s@a(iiay)ss)", "", noPixmaps, title.c_str(), text.c_str());
}

GVariant* pixmapsValue(const std::vector<IconPixmap>& pixmaps) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (const IconPixmap& pixmap : pixmaps) {
        // The bytes are copied into the variant, so the item's pixmaps may change while a reply is
        // still on its way.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", pixmap.width, pixmap.height, bytes);
    }
    return g_variant_builder_end(&builder);
}

} // namespace

// Plain functions for GLib's C interface. Each gets the item through its data pointer and, being
// nested in the class, may use its private members.
struct StatusNotifierItem::Callbacks {
    static void methodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* item = static_cast<StatusNotifierItem*>(data);
        const std::string name = method;
        // Must be handled before the arguments are unpacked: Scroll carries a number and a text,
        // which do not match the two numbers expected below.
        if (name == "Scroll") {
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        // Activate, SecondaryActivate and ContextMenu: a left or right click alike.
        gint32 x = 0;
        gint32 y = 0;
        g_variant_get(parameters, "(ii)", &x, &y);
        // Answered before the handler runs, so the host does not wait for it. This gives the
        // invocation away together with the parameters it holds, so x and y have to be read first.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Hosts that know no position send 0,0.
        const auto at = x == 0 && y == 0 ? std::nullopt : std::optional<ScreenPosition>(ScreenPosition{x, y});
        if (item->onActivate_) item->onActivate_(at);
    }

    static GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError** error, gpointer data) {
        auto* item = static_cast<StatusNotifierItem*>(data);
        const std::string name = property;
        if (name == "Category") return g_variant_new_string("Hardware");
        if (name == "Id") return g_variant_new_string("com.corvane.app");
        if (name == "Title") return g_variant_new_string("Corvane");
        if (name == "Status") return g_variant_new_string("Active");
        if (name == "IconName") return g_variant_new_string(item->iconName_.c_str());
        if (name == "IconThemePath") return g_variant_new_string(item->iconThemePath_.c_str());
        if (name == "IconPixmap") return pixmapsValue(item->iconPixmaps_);
        if (name == "ToolTip") return toolTipValue(item->title_, item->tooltip_);
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        // The same title also feeds the tooltip above, which is why setTitle announces both.
        if (name == "XAyatanaLabel") return g_variant_new_string(item->title_.c_str());
        if (name == "XAyatanaLabelGuide") return g_variant_new_string(kLabelGuide);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
        return nullptr;
    }

    static void nameAcquired(GDBusConnection*, const gchar*, gpointer data) {
        auto* item = static_cast<StatusNotifierItem*>(data);
        item->nameOwned_ = true;
        item->registerWithWatcher();
    }

    static void nameLost(GDBusConnection*, const gchar* name, gpointer data) {
        auto* item = static_cast<StatusNotifierItem*>(data);
        // GLib calls this both when a held name is lost and when the name could not be taken at
        // all. Only the second case is logged.
        const bool wasOwned = item->nameOwned_;
        item->nameOwned_ = false;
        // Forgetting the watcher lets the item register again if the name is acquired once more.
        item->registeredWith_.clear();
        if (!wasOwned) {
            item->log_ << "[Corvane] Could not take the bus name " << name << "; the status item is not shown."
                       << std::endl;
        }
    }

    static void watcherAppeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
        auto* item = static_cast<StatusNotifierItem*>(data);
        // This is the watcher's unique bus name, such as ":1.42". A restarted watcher gets a
        // different one, so the item registers with it anew.
        item->watcherOwner_ = owner;
        item->registerWithWatcher();
    }

    static void watcherVanished(GDBusConnection*, const gchar*, gpointer data) {
        auto* item = static_cast<StatusNotifierItem*>(data);
        // GLib also calls this soon after the watch begins if no watcher is running, so a desktop
        // without a tray gets the message below.
        item->watcherOwner_.clear();
        item->registeredWith_.clear();
        // Said once: a tray host that restarts later comes back on its own.
        if (!item->toldNoTray_) {
            item->toldNoTray_ = true;
            item->log_ << "[Corvane] No system tray found (no StatusNotifierWatcher on the session bus); "
                          "the status item appears as soon as one starts."
                       << std::endl;
        }
    }

    // Travels with one registration call. It holds its own reference to the cancellable, which can
    // therefore still be asked after the item has been destroyed.
    struct PendingCall {
        StatusNotifierItem* item;
        GCancellable* cancellable;
        std::string watcher; // the owner the call went to
    };

    static void registered(GObject* source, GAsyncResult* result, gpointer data) {
        // Takes ownership, so the record is freed on both ways out of this function.
        std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // Once cancelled the item may be gone: touch nothing of it.
        const bool itemGone = g_cancellable_is_cancelled(pending->cancellable);
        g_object_unref(pending->cancellable);
        if (reply != nullptr) {
            g_variant_unref(reply);
            return;
        }
        // A watcher that went away meanwhile is no refusal: its successor gets its own call.
        StatusNotifierItem* item = pending->item;
        // itemGone has to be tested first, since reading watcherOwner_ would touch a destroyed
        // item. Clearing registeredWith_ lets a later event try the same watcher again.
        if (!itemGone && pending->watcher == item->watcherOwner_) {
            item->registeredWith_.clear();
            item->log_ << "[Corvane] The system tray did not take the status item: " << error->message << std::endl;
        }
        g_error_free(error);
    }
};

StatusNotifierItem::StatusNotifierItem(GDBusConnection* connection, std::string iconThemePath, std::ostream& log)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))), cancellable_(g_cancellable_new()), log_(log),
      busName_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"),
      iconThemePath_(std::move(iconThemePath)) {
    static const GDBusInterfaceVTable vtable = {Callbacks::methodCall, Callbacks::getProperty, nullptr, {}};
    GError* error = nullptr;
    // Exported before the name is requested, so a host that learns of the name finds the object
    // already answering.
    objectId_ =
        g_dbus_connection_register_object(connection_, kObjectPath, interfaceInfo(), &vtable, this, nullptr, &error);
    if (objectId_ == 0) {
        log_ << "[Corvane] Could not export the status item on the session bus: " << error->message << std::endl;
        g_error_free(error);
        return;
    }
    // If another connection holds the name, the request fails at once instead of queueing, and
    // nameLost reports it.
    ownerId_ = g_bus_own_name_on_connection(connection_, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                            Callbacks::nameAcquired, Callbacks::nameLost, this, nullptr);
    watcherId_ = g_bus_watch_name_on_connection(connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                Callbacks::watcherAppeared, Callbacks::watcherVanished, this, nullptr);
}

StatusNotifierItem::~StatusNotifierItem() {
    // Comes first, so that a registration reply still under way finds the cancellable cancelled
    // and leaves the item alone. The checks below skip steps the constructor did not reach.
    g_cancellable_cancel(cancellable_);
    if (watcherId_ != 0) g_bus_unwatch_name(watcherId_);
    if (ownerId_ != 0) g_bus_unown_name(ownerId_);
    if (objectId_ != 0) g_dbus_connection_unregister_object(connection_, objectId_);
    // The release must reach the bus before the process ends, or the host keeps a dead item.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    g_object_unref(cancellable_);
    g_object_unref(connection_);
}

void StatusNotifierItem::registerWithWatcher() {
    // nameAcquired and watcherAppeared both call this; whichever comes second gets through. The
    // last test keeps the item from registering twice with one watcher.
    if (!nameOwned_ || watcherOwner_.empty() || registeredWith_ == watcherOwner_) return;
    // Set before the reply is in, so another event meanwhile sends no second call. A refusal
    // clears it again in registered().
    registeredWith_ = watcherOwner_;
    // Sent to the owner we saw, so a reply from a watcher that has since gone cannot be mistaken.
    g_dbus_connection_call(connection_, watcherOwner_.c_str(), kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                           Callbacks::registered,
                           new Callbacks::PendingCall{this, G_CANCELLABLE(g_object_ref(cancellable_)), watcherOwner_});
}

void StatusNotifierItem::emitSignal(const char* name, GVariant* arguments) {
    // The null destination sends the signal to whoever listens on the bus, not to one host.
    g_dbus_connection_emit_signal(connection_, nullptr, kObjectPath, kInterface, name, arguments, nullptr);
}

void StatusNotifierItem::setIconName(const std::string& iconName) {
    // An unchanged value sends nothing, so callers can set it on every refresh without making the
    // host read and redraw the icon.
    if (iconName == iconName_) return;
    iconName_ = iconName;
    emitSignal("NewIcon");
}

void StatusNotifierItem::setIconPixmaps(std::vector<IconPixmap> pixmaps) {
    if (pixmaps == iconPixmaps_) return;
    // Stored before the signal goes out, because the signal carries no data and the host answers
    // it by reading the property.
    iconPixmaps_ = std::move(pixmaps);
    emitSignal("NewIcon");
}

void StatusNotifierItem::setTitle(const std::string& title) {
    if (title == title_) return;
    title_ = title;
    emitSignal("XAyatanaNewLabel", g_variant_new("(ss)", title_.c_str(), kLabelGuide));
    // The tooltip's heading is built from the title, so it changes along with the label.
    emitSignal("NewToolTip");
}

void StatusNotifierItem::setTooltip(const std::string& tooltip) {
    if (tooltip == tooltip_) return;
    tooltip_ = tooltip;
    emitSignal("NewToolTip");
}

// Replaces the earlier handler; with an empty one, clicks are still answered on the bus but lead
// to nothing.
void StatusNotifierItem::setActivationHandler(ActivationHandler handler) { onActivate_ = std::move(handler); }

// On the session bus, the same connection the agent's application registered on.
std::unique_ptr<StatusItem> makeSystemStatusItem(std::string iconThemePath, std::ostream& log) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        log << "[Corvane] Cannot reach the session bus (" << error->message << "), so no status item is shown."
            << std::endl;
        g_error_free(error);
        // A null item is the caller's sign to go on without a tray icon; the reason has already
        // been logged.
        return nullptr;
    }
    auto item = std::make_unique<StatusNotifierItem>(bus, std::move(iconThemePath), log);
    // Gives back only the reference from g_bus_get_sync; the item took its own in the constructor
    // and keeps the connection alive.
    g_object_unref(bus);
    return item;
}

} // namespace corvane
