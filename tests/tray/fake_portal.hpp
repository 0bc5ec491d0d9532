/*
 * Serves a fake settings portal on the session bus from a thread of its own, answering only the
 * color-scheme setting. The constructor starts the thread and waits until serve() has built its
 * main context, loop and connection, registered the object and asked for the portal's name. The
 * destructor makes that loop quit and joins the thread, which then tears everything down.
 * set_scheme and emit are called from the test's thread: the scheme is an atomic that the portal
 * thread reads on each method call, and the signal is sent on the shared connection.
 */
#pragma once
// A desktop settings portal on the session bus, serving org.freedesktop.appearance color-scheme from a thread
// of its own (so the code under test may call it synchronously from any thread, the test's included).

#include <atomic>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

#include <gio/gio.h>

namespace fakes {

class FakePortal {
 public:
  // `scheme`: 0 no preference, 1 prefer dark, 2 prefer light. `read_one`: whether the portal has ReadOne
  // (version 2) or only Read, which wraps the value in one more variant.
  explicit FakePortal(std::uint32_t scheme, bool read_one = true) : scheme_(scheme), read_one_(read_one) {
    std::promise<void> ready;
    auto started = ready.get_future();
    // The promise is taken by reference. This is fine because the constructor waits below until
    // serve() has set it.
    thread_ = std::thread([this, &ready] { serve(ready); });
    // Once this wait ends, context_, loop_ and connection_ are set, so emit() and the destructor
    // can use them.
    started.wait();
  }
  ~FakePortal() {
    // The quit is queued onto the portal's own context and runs on that thread. join then waits
    // for serve() to finish its teardown.
    g_main_context_invoke(
        context_,
        +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }

  // Changes the value and announces it as the portal does.
  void set_scheme(std::uint32_t scheme) {
    scheme_ = scheme;
    // The stored value changes before the signal goes out, so a listener that reads the setting
    // after the signal sees the new scheme.
    emit("org.freedesktop.appearance", "color-scheme", scheme);
  }
  // Announces a change of some other setting.
  void emit(const char* ns, const char* key, std::uint32_t value) {
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", ns, key, g_variant_new_uint32(value)), nullptr);
    // The flush makes the signal leave before emit returns, so a test can wait for its effect
    // right away.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

 private:
  void serve(std::promise<void>& ready) {
    context_ = g_main_context_new();
    // Method calls on the connection are dispatched on the context that is thread-default when the
    // connection is made, which is this thread's context.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, false);
    connection_ = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    std::string xml =
        "<node><interface name='org.freedesktop.portal.Settings'>"
        "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='v' direction='out'/></method>";
    if (read_one_)
      xml +=
          "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
          "<arg type='v' direction='out'/></method>";
    xml += "</interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
            GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FakePortal*>(data);
          const char *ns, *key;
          g_variant_get(params, "(&s&s)", &ns, &key);
          if (g_strcmp0(ns, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0)
            return g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.portal.Error.NotFound", "no such setting");
          // Each call reads the current scheme.
          GVariant* value = g_variant_new_uint32(self->scheme_);
          // Read adds one more variant layer: Read answers v(v(u)), while ReadOne answers v(u).
          if (g_strcmp0(method, "Read") == 0) value = g_variant_new_variant(value);
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        },
        nullptr,
        nullptr,
        {}};
    g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop", info->interfaces[0],
                                      &vtable, this, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    // The name has been requested, so the code under test can reach the portal as soon as the
    // constructor returns.
    ready.set_value();
    g_main_loop_run(loop_);
    // The teardown runs on the portal thread after the loop ends. The connection is closed before
    // the context it used is popped and released.
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Written from the test thread and read by the handler on the portal thread.
  std::atomic<std::uint32_t> scheme_;
  bool read_one_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
};

}  // namespace fakes
