/*
 * Reads the desktop portal's color-scheme setting over the session bus and watches it for changes.
 * portal_light makes a blocking ReadOne call and falls back to Read when the portal does not know
 * that method. It then unwraps the reply through light_of, which maps 1 to dark (0) and 2 to light
 * (1). PortalWatch::open subscribes to SettingChanged for the appearance namespace. Its
 * Subscription holds the bus reference, the signal id and the callback, and its destructor
 * unsubscribes before it releases the bus.
 */
#include "platform/appearance.hpp"

#include <string>

#include <gio/gio.h>

namespace platform::appearance {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr int kTimeoutMs =
    2000;  // start-up reads this; a portal that hangs must not hold the program for long

// Takes ownership of value and unrefs it on every path. Any scheme other than 1 or 2, including 0
// for no preference, gives nothing.
std::optional<std::uint32_t> light_of(GVariant* value) {
  // Older portals wrap the value in one more variant.
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  std::optional<std::uint32_t> light;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    const std::uint32_t scheme = g_variant_get_uint32(value);
    if (scheme == 1) light = 0;  // prefer dark
    if (scheme == 2) light = 1;  // prefer light
  }
  if (value) g_variant_unref(value);
  return light;
}

// Returns the reply's first child with its own reference, or null with error set. Because the
// expected reply type is "(v)", a reply of any other shape makes the call fail.
GVariant* read(GDBusConnection* bus, const char* method, GError** error) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kPortal, kPath, kSettings, method, g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, error);
  if (!reply) return nullptr;
  GVariant* value = g_variant_get_child_value(reply, 0);
  g_variant_unref(reply);
  return value;
}

}  // namespace

std::optional<std::uint32_t> portal_light() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::nullopt;
  GError* error = nullptr;
  GVariant* value = read(bus, "ReadOne", &error);
  // g_error_matches gives false on a null error, so a read that failed for any other reason is not
  // retried.
  if (!value && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
    g_clear_error(&error);
    value = read(bus, "Read", &error);  // portals before version 2
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return light_of(value);
}

struct PortalWatch::Subscription {
  GDBusConnection* bus = nullptr;
  guint id = 0;
  std::function<void()> changed;
  ~Subscription() {
    if (id) g_dbus_connection_signal_unsubscribe(bus, id);
    if (bus) g_object_unref(bus);
  }
};

std::unique_ptr<PortalWatch> PortalWatch::open(std::function<void()> changed) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return nullptr;
  std::unique_ptr<PortalWatch> watch(new PortalWatch);
  watch->subscription_ = std::make_unique<Subscription>();
  // The callback receives a pointer into the heap-held Subscription, which lives as long as the
  // watch, so the pointer stays valid until the destructor unsubscribes.
  Subscription& s = *watch->subscription_;
  s.bus = bus;
  s.changed = std::move(changed);
  s.id = g_dbus_connection_signal_subscribe(
      bus, kPortal, kSettings, "SettingChanged", kPath, kNamespace, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
          gpointer data) {
        const char *ns = nullptr, *key = nullptr;
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
        g_variant_get(params, "(&s&sv)", &ns, &key, nullptr);
        // The subscription's arg0 filter already selects the namespace, so only the key is checked
        // here. Exceptions from changed are swallowed because they cannot cross the C callback.
        if (g_strcmp0(key, kKey) != 0) return;
        try {
          static_cast<Subscription*>(data)->changed();
        } catch (...) {
        }
      },
      &s, nullptr);
  return watch;
}

PortalWatch::~PortalWatch() = default;

}  // namespace platform::appearance
