#pragma once
// A desktop panel on the session bus: it owns the StatusNotifierWatcher name, takes the icons' registrations
// and speaks to an icon as a panel would. It answers and calls on the thread that made it, turning that
// thread's default main context while it waits.

#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace fakes {

// The value as GLib prints it; takes the value.
inline std::string printed(GVariant* value) {
  if (!value) return "(none)";
  gchar* text = g_variant_print(value, false);
  std::string out = text;
  g_free(text);
  g_variant_unref(value);
  return out;
}

class Panel {
 public:
  Panel() {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_TRUE(connection_) << (error ? error->message : "");
    static const char* xml =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "</interface></node>";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
            GDBusMethodInvocation* invocation, gpointer data) {
          const char* service;
          g_variant_get(params, "(&s)", &service);
          static_cast<Panel*>(data)->registered.emplace_back(service);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    object_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", info_->interfaces[0],
                                                &vtable, this, nullptr, nullptr);
    subscription_ = g_dbus_connection_signal_subscribe(
        connection_, nullptr, "org.kde.StatusNotifierItem", "NewIcon", "/StatusNotifierItem", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer data) {
          ++static_cast<Panel*>(data)->new_icons;
        },
        this, nullptr);
  }
  // Gone from the bus entirely, so nothing reaches a panel that no longer exists.
  ~Panel() {
    if (owner_) g_bus_unown_name(owner_);
    g_dbus_connection_signal_unsubscribe(connection_, subscription_);
    g_dbus_connection_unregister_object(connection_, object_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_dbus_node_info_unref(info_);
    g_object_unref(connection_);
  }

  void own_watcher() {
    owner_ = g_bus_own_name_on_connection(connection_, "org.kde.StatusNotifierWatcher",
                                          G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
  }
  void drop_watcher() {
    g_bus_unown_name(owner_);
    owner_ = 0;
  }

  // An asynchronous call, with the loop turning meanwhile: the icon answers from this same thread.
  GVariant* call(const std::string& dest, const char* path, const char* iface, const char* method,
                 GVariant* args, std::string* error_text = nullptr) {
    struct Pending {
      GVariant* result = nullptr;
      std::string error;
      bool done = false;
    } pending;
    g_dbus_connection_call(
        connection_, dest.c_str(), path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          GError* error = nullptr;
          p->result = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (error) p->error = error->message;
          g_clear_error(&error);
          p->done = true;
        },
        &pending);
    while (!pending.done) g_main_context_iteration(g_main_context_get_thread_default(), true);
    if (error_text) *error_text = pending.error;
    return pending.result;
  }

  GVariant* property(const std::string& dest, const char* name) {
    GVariant* reply = call(dest, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return nullptr;
    GVariant* value;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  // A property of the icon as text, the way GLib prints values.
  std::string property_text(const std::string& dest, const char* name) {
    return printed(property(dest, name));
  }

  bool has_owner(const std::string& name) {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", name.c_str()));
    gboolean owned = false;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

  std::vector<std::string> registered;
  int new_icons = 0;

 private:
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint owner_ = 0;
  guint object_ = 0;
  guint subscription_ = 0;
};

// Turns this thread's main context until `done` holds. Some conditions are asked of the bus rather than
// announced on it, so the loop never blocks on an event that may not come.
template <typename F>
void turn_until(F done) {
  while (!done())
    if (!g_main_context_iteration(g_main_context_get_thread_default(), false)) g_usleep(1000);
}

}  // namespace fakes
