/*
 * Puts tray icons on the session bus as a StatusNotifierItem object with a dbusmenu object beside
 * it. Tray::create checks the options and then start() registers both objects, passing the Tray as
 * user data. It also owns a bus name unique to the process and, once the name is held, watches for
 * the panel's watcher and registers with it each time it appears. Incoming calls reach the static
 * callbacks in TrayBus, which answer at once and queue the program's handlers on the main loop
 * through defer. A queued handler finds its Tray again by id in the trays() map, which owns every
 * Tray.
 */
#include "shell/tray.hpp"

#include <map>

#include <gio/gio.h>
#include <unistd.h>

#include "shell/tray_menu.hpp"

namespace shell {

namespace {

// These are the paths the two objects are registered at; item_property hands kMenuPath to the
// panel as the item's Menu property.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// The watcher's well-known name is also used as its interface name in register_with_watcher.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// start() takes interfaces[0] as the item interface and interfaces[1] as dbusmenu, so the two
// interfaces must stay in this order.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// The XML is parsed on the first call and the result is kept for the life of the process, shared
// by every Tray.
GDBusNodeInfo* introspection() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// The map owns each Tray, and erasing an entry destroys that Tray along with its Bus. create adds
// a Tray only after it has fully started.
std::map<std::string, std::unique_ptr<Tray>>& trays() {
  static std::map<std::string, std::unique_ptr<Tray>> all;
  return all;
}

// Handlers run from the main loop after the D-Bus call has been answered, and find the icon again by its id:
// a handler may well remove the icon (an Exit item), which must not happen under the call that is still
// running.
struct Deferred {
  std::string tray;
  std::function<void(Tray&)> run;
};

// The Deferred is allocated on the heap and freed by the destroy notify. Because the callback
// returns G_SOURCE_REMOVE, it runs exactly once at default priority.
void defer(const std::string& tray, std::function<void(Tray&)> run) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* d = static_cast<Deferred*>(data);
        try {
          // If no icon has the id any more, for example because an earlier deferred handler
          // removed it, the work is dropped. Any exception the handler throws is discarded here
          // rather than let out through the GLib callback.
          if (Tray* t = tray_find(d->tray)) d->run(*t);
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
      },
      new Deferred{tray, std::move(run)}, +[](gpointer data) { delete static_cast<Deferred*>(data); });
}

// This builds the a(iiay) list the panel reads. It holds one entry for an image with a positive
// size (a 16x16 image gives 16, 16 and 1024 bytes) and an empty list otherwise. The result is
// floating, so it can be returned from a property getter or embedded with @.
GVariant* pixmaps(const std::optional<Image>& image) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (image && image->width > 0 && image->height > 0) {
    const auto argb = argb32_big_endian(*image);
    g_variant_builder_add(&builder, "(ii@ay)", image->width, image->height,
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  }
  return g_variant_builder_end(&builder);
}

}  // namespace

// Everything tied to the session bus lives here. An id of 0 means that step was never done, so the
// destructor undoes only what start() reached.
struct Tray::Bus {
  GDBusConnection* connection = nullptr;
  guint item_object = 0;
  guint menu_object = 0;
  guint owner = 0;
  guint watch = 0;
  // This is set on the first name-acquired callback, so the watch on the watcher is set up only
  // once.
  bool named = false;
  // These point into options_.menu items, so the menu must stay untouched while the nodes are in
  // use.
  std::vector<MenuNode> nodes;  // the menu for dbusmenu
  // The cancellable is handed to the registration call, so a call still pending when the Tray goes
  // is cancelled.
  GCancellable* cancel = g_cancellable_new();

  // Teardown runs in a fixed order. It cancels the pending call, stops the watch and gives up the
  // name, then unregisters both objects. The flush pushes these out before the connection
  // reference is dropped.
  ~Bus() {
    g_cancellable_cancel(cancel);
    if (watch) g_bus_unwatch_name(watch);
    if (owner) g_bus_unown_name(owner);
    if (connection) {
      if (item_object) g_dbus_connection_unregister_object(connection, item_object);
      if (menu_object) g_dbus_connection_unregister_object(connection, menu_object);
      g_dbus_connection_flush_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_object_unref(cancel);
  }
};

// These are the vtable callbacks, made friends of Tray so they can reach bus_ and options_. The
// data argument is always the Tray that start() registered.
struct TrayBus {
  static void menu_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto& tray = *static_cast<Tray*>(data);
    // The click arrives while the dbusmenu call is still being answered, so it is only queued. The
    // item id is copied into the queued closure.
    dbusmenu_call(tray.bus_->nodes, method, params, invocation, [&tray](const std::string& id) {
      defer(tray.id(), [id](Tray& t) {
        if (t.options_.on_menu) t.options_.on_menu(id);
      });
    });
  }

  static void item_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto& tray = *static_cast<Tray*>(data);
    // Activate maps to the left button and SecondaryActivate to the middle one. Kind and state
    // keep their defaults, click and up.
    if (g_strcmp0(method, "Activate") == 0 || g_strcmp0(method, "SecondaryActivate") == 0) {
      TrayEvent ev;
      g_variant_get(params, "(ii)", &ev.x, &ev.y);
      ev.button = g_strcmp0(method, "Activate") == 0 ? TrayEvent::Button::left : TrayEvent::Button::middle;
      defer(tray.id(), [ev](Tray& t) {
        if (t.options_.on_event) t.options_.on_event(ev);
      });
    }
    // ContextMenu: the panel shows the menu itself from dbusmenu. Scroll means nothing here.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Properties are read from the current options_, so a panel that reads IconPixmap again after
  // NewIcon gets the new image. Names it does not know yield null.
  static GVariant* item_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                 GError**, gpointer data) {
    auto& tray = *static_cast<Tray*>(data);
    const TrayOptions& o = tray.options_;
    if (g_strcmp0(name, "Category") == 0) return g_variant_new_string("ApplicationStatus");
    if (g_strcmp0(name, "Id") == 0) return g_variant_new_string(o.id.c_str());
    if (g_strcmp0(name, "Title") == 0) return g_variant_new_string(o.tooltip.c_str());
    if (g_strcmp0(name, "Status") == 0) return g_variant_new_string("Active");
    if (g_strcmp0(name, "WindowId") == 0) return g_variant_new_int32(0);
    if (g_strcmp0(name, "IconPixmap") == 0) return pixmaps(o.image);
    if (g_strcmp0(name, "OverlayIconPixmap") == 0 || g_strcmp0(name, "AttentionIconPixmap") == 0)
      return pixmaps(std::nullopt);
    // The tooltip text goes in the third field. The icon name, pixmaps and description are left
    // empty.
    if (g_strcmp0(name, "ToolTip") == 0)
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps(std::nullopt), o.tooltip.c_str(), "");
    if (g_strcmp0(name, "ItemIsMenu") == 0) return g_variant_new_boolean(o.menu_on_left_click);
    if (g_strcmp0(name, "Menu") == 0) return g_variant_new_object_path(kMenuPath);
    // This covers IconName, OverlayIconName, AttentionIconName and AttentionMovieName, which all
    // answer as empty strings, as IconThemePath does.
    if (g_str_has_suffix(name, "Name") || g_strcmp0(name, "IconThemePath") == 0)
      return g_variant_new_string("");
    return nullptr;
  }
};

// The constructor is private; only create builds a Tray, so each Tray is owned by the trays() map.
Tray::Tray(TrayOptions options) : options_(std::move(options)) {}

Tray::~Tray() = default;

// All checks run before anything is built; a second icon with id "a" fails here with nothing
// touched. If set_image or start fails, the unique_ptr destroys the Tray and any Bus start made,
// and the map stays unchanged.
std::expected<Tray*, std::string> Tray::create(TrayOptions options) {
  if (options.id.empty()) return std::unexpected("tray: an icon needs an id");
  if (trays().contains(options.id)) return std::unexpected("tray: there is already an icon " + options.id);
  if (auto ok = menu_check(options.menu); !ok) return std::unexpected(ok.error());
  // The image is taken out of the options, which leaves options_.image empty, so it goes through
  // set_image's size check. It runs before start, so bus_ is still null and no NewIcon is sent.
  auto image = std::move(options.image);
  std::unique_ptr<Tray> tray(new Tray(std::move(options)));
  if (auto ok = tray->set_image(std::move(image)); !ok) return std::unexpected(ok.error());
  if (auto ok = tray->start(); !ok) return std::unexpected(ok.error());
  Tray* raw = tray.get();
  // The returned pointer stays valid until tray_remove erases this entry.
  trays().emplace(raw->id(), std::move(tray));
  return raw;
}

// This builds the menu nodes, then connects to the session bus. Without a bus it still succeeds:
// the Bus has no connection and bus_name_ stays empty. Only a failed object registration is an
// error.
std::expected<void, std::string> Tray::start() {
  bus_ = std::make_unique<Bus>();
  bus_->nodes = dbusmenu_nodes(options_.menu);

  GError* error = nullptr;
  bus_->connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus_->connection) {
    g_clear_error(&error);  // no session bus: the icon lives on, unseen
    return {};
  }
  // The vtables are shared by every Tray; each Tray's own state arrives through the user data,
  // this.
  static const GDBusInterfaceVTable item_vtable = {TrayBus::item_call, TrayBus::item_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable = {TrayBus::menu_call, dbusmenu_property, nullptr, {}};
  GDBusNodeInfo* info = introspection();
  bus_->item_object = g_dbus_connection_register_object(bus_->connection, kItemPath, info->interfaces[0],
                                                        &item_vtable, this, nullptr, &error);
  // The menu object is registered only after the item object succeeds. A failed item leaves
  // menu_object at 0, so the single check below covers both failures.
  if (bus_->item_object)
    bus_->menu_object = g_dbus_connection_register_object(bus_->connection, kMenuPath, info->interfaces[1],
                                                          &menu_vtable, this, nullptr, &error);
  if (!bus_->menu_object) {
    std::string text = "tray: could not put the icon on the bus: ";
    // This fallback text is used when no GError was filled in.
    text += error ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected(text);
  }

  // The counter, joined with the process id, keeps each icon's name unique, for example
  // "org.kde.StatusNotifierItem-4242-1" and then "-4242-2" for the next icon.
  static int made = 0;
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++made);
  // The name is acquired asynchronously. The callback runs later from the main loop with this as
  // data; no lost-name handler is given.
  bus_->owner = g_bus_own_name_on_connection(
      bus_->connection, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection* connection, const char*, gpointer data) {
        // Named now: follow the watcher, and register with it whenever it is (again) there.
        auto* tray = static_cast<Tray*>(data);
        if (tray->bus_->named) return;
        tray->bus_->named = true;
        // The appeared callback fires whenever the watcher gains an owner, at once if it already
        // has one and again after it comes back, so each time the icon registers anew.
        tray->bus_->watch = g_bus_watch_name_on_connection(
            connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            +[](GDBusConnection*, const char*, const char*, gpointer d) {
              static_cast<Tray*>(d)->register_with_watcher();
            },
            nullptr, tray, nullptr);
      },
      nullptr, this, nullptr);
  return {};
}

// The registration is fire-and-forget, with no reply callback. NO_AUTO_START keeps the bus from
// starting a watcher, -1 uses the default timeout, and the Bus's cancellable aborts the call when
// the Tray goes.
void Tray::register_with_watcher() {
  g_dbus_connection_call(bus_->connection, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, bus_->cancel, nullptr, nullptr);
}

// An empty optional is accepted and clears the image. A given image needs exactly width*height*4
// bytes: 2x3 needs 24.
std::expected<void, std::string> Tray::set_image(std::optional<Image> image) {
  if (image && (image->width <= 0 || image->height <= 0 ||
                image->rgba.size() != static_cast<std::size_t>(image->width) * image->height * 4))
    return std::unexpected("tray: the image's size doesn't match its pixels");
  options_.image = std::move(image);
  // NewIcon is sent only once the item object is on the bus. Before start() bus_ is null, and
  // without a bus item_object is 0.
  if (bus_ && bus_->item_object) {
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(bus_->connection, nullptr, kItemPath, "org.kde.StatusNotifierItem",
                                       "NewIcon", nullptr, &error)) {
      std::string text = std::string("tray: could not announce the new image: ") + error->message;
      g_clear_error(&error);
      return std::unexpected(text);
    }
  }
  return {};
}

Tray* tray_find(const std::string& id) {
  auto it = trays().find(id);
  return it == trays().end() ? nullptr : it->second.get();
}

// Erasing destroys the Tray, whose Bus takes the objects and the name off the bus. Handlers still
// queued for this id then find nothing and do nothing.
bool tray_remove(const std::string& id) {
  return trays().erase(id) > 0;
}

}  // namespace shell
