// The shell's built-in operations that a page may call once its access list allows them.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "kestle/excerpt.hpp"
#include "shell/window_private.hpp"

namespace shell {

namespace {

using Result = std::expected<Json, std::string>;

// GTK's integer ratio between the window's logical pixels and device pixels; every physical value
// in this file is a logical one multiplied or divided by it.
double scale_of(Window& w) {
  return gtk_widget_get_scale_factor(w.native());
}

// X11 keeps a window's position and size in 16 bits: a move past this ends the program through its error
// handler.
constexpr int kX11Max = 32767;

// The box around every monitor of the display, in logical pixels. A window larger than it shows nothing
// more, and the pixels of a far larger one take the main loop many seconds to make.
GdkRectangle display_box() {
  // The start value is the whole 16-bit X11 range, so the box is left at that range when there is
  // no display or no monitor.
  GdkRectangle box{0, 0, kX11Max, kX11Max};
  GdkDisplay* d = gdk_display_get_default();
  const int n = d ? gdk_display_get_n_monitors(d) : 0;
  for (int i = 0; i < n; ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(d, i), &g);
    // The first monitor replaces the start box rather than joining it, so the result is only the
    // union of monitors: (0,0,1920,1080) and (1920,0,1280,1024) give (0,0,3200,1080).
    if (i == 0)
      box = g;
    else
      gdk_rectangle_union(&box, &g, &box);
  }
  return box;
}

// A number from the page, kept inside what the window system can take.
std::expected<int, std::string> coordinate(const Json& v, double factor) {
  // Only JSON numbers pass; a numeric string such as "12" is refused.
  if (!v.is_number()) return std::unexpected("a coordinate is not a number");
  const double d = v.get<double>() * factor;
  // A NaN or infinity fails isfinite, and the 1e6 bound keeps the value well inside int before the
  // cast.
  if (!std::isfinite(d) || std::fabs(d) > 1e6) return std::unexpected("a coordinate is out of range");
  // lround rounds halves away from zero: 100.5 becomes 101, and -100.5 becomes -101.
  return static_cast<int>(std::lround(d));
}

// {"Logical": {a, b}} or {"Physical": {a, b}}, turned into the window system's own (logical) pixels.
std::expected<std::pair<int, int>, std::string> logical_pair(Window& w, const Json& value, const char* a,
                                                             const char* b) {
  // Exactly one member is allowed, so an object that carries both Logical and Physical is refused.
  if (!value.is_object() || value.size() != 1) return std::unexpected("expected {Logical} or {Physical}");
  double factor;
  const Json* inner;
  if (value.contains("Logical")) {
    factor = 1.0;
    inner = &value["Logical"];
  } else if (value.contains("Physical")) {
    // Physical values are divided by the scale: {"Physical":{"x":300,"y":101}} at scale 2 gives
    // (150, 51), since 50.5 rounds up.
    factor = 1.0 / scale_of(w);
    inner = &value["Physical"];
  } else {
    return std::unexpected("expected {Logical} or {Physical}");
  }
  // Both named members must exist; any other members of the inner object are ignored.
  if (!inner->is_object() || !inner->contains(a) || !inner->contains(b))
    return std::unexpected(std::string("expected ") + a + " and " + b);
  auto x = coordinate((*inner)[a], factor);
  if (!x) return std::unexpected(x.error());
  auto y = coordinate((*inner)[b], factor);
  if (!y) return std::unexpected(y.error());
  return std::pair{*x, *y};
}

// A window that has no GdkWindow yet reports no state flags, so is_minimized and is_fullscreen
// answer false.
GdkWindowState state_of(Window& w) {
  GdkWindow* gw = gtk_widget_get_window(w.native());
  return gw ? gdk_window_get_state(gw) : static_cast<GdkWindowState>(0);
}

// Adds the natural height of every visible child of the window's box except the web view; this is
// the height that inner_position, inner_size and set_size treat as lying above the page.
int menu_bar_height(Window& w) {
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(w.native()));
  int h = 0;
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  for (GList* c = children; c; c = c->next) {
    auto* child = GTK_WIDGET(c->data);
    if (child == GTK_WIDGET(w.webview()) || !gtk_widget_get_visible(child)) continue;
    int min = 0, nat = 0;
    gtk_widget_get_preferred_height(child, &min, &nat);
    h += nat;
  }
  // The list from gtk_container_get_children is new and must be freed; the widgets in it are not
  // owned here.
  g_list_free(children);
  return h;
}

Json monitor_record(GdkMonitor* m) {
  if (!m) return nullptr;
  // GDK geometry is in logical pixels, and each value is multiplied by this monitor's own scale:
  // 1280×720 at scale 2 is reported as 2560×1440.
  const int s = gdk_monitor_get_scale_factor(m);
  GdkRectangle g, wa;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &wa);
  const char* model = gdk_monitor_get_model(m);
  Json r;
  // A monitor without a model string is named by the empty text.
  r["name"] = model ? model : "";
  r["scaleFactor"] = s;
  r["position"] = {{"x", g.x * s}, {"y", g.y * s}};
  r["size"] = {{"width", g.width * s}, {"height", g.height * s}};
  r["workArea"] = {{"position", {{"x", wa.x * s}, {"y", wa.y * s}}},
                   {"size", {{"width", wa.width * s}, {"height", wa.height * s}}}};
  return r;
}

GdkMonitor* primary_monitor() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return nullptr;
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  // Without a marked primary monitor (a bare X server), the first one is it.
  return m ? m : gdk_display_get_monitor(d, 0);
}

bool prefers_dark() {
  gboolean dark = FALSE;
  // The first of the two checks: the GTK setting that asks for the dark variant.
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  gchar* theme = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme, nullptr);
  // The second check: a theme name ending in "-dark", compared case-sensitively, so "-Dark" does
  // not count.
  const bool dark_name = theme && std::string_view(theme).ends_with("-dark");
  // g_object_get hands back a copy of the string, which is freed here.
  g_free(theme);
  return dark || dark_name;
}

std::expected<std::optional<bool>, std::string> theme_of(const Json& value) {
  // Null means no chosen theme and is passed on as nullopt; any value other than "dark", "light"
  // or null is refused.
  if (value.is_null()) return std::nullopt;
  if (value == "dark") return true;
  if (value == "light") return false;
  return std::unexpected("a theme is light, dark or null");
}

std::expected<std::string, std::string> base_directory(const Json& d) {
  if (!d.is_number_integer()) return std::unexpected("directory is not a number");
  const char* p = nullptr;
  std::string owned;
  // Codes map directly to GLib lookups; 4 and 5 both give the user data directory, and any code
  // not listed fails.
  switch (d.get<int>()) {
    case 1:
      p = g_get_user_special_dir(G_USER_DIRECTORY_MUSIC);
      break;
    case 2:
      p = g_get_user_cache_dir();
      break;
    case 3:
      p = g_get_user_config_dir();
      break;
    case 4:
    case 5:
      p = g_get_user_data_dir();
      break;
    case 6:
      p = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
      break;
    case 7:
      p = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      break;
    case 8:
      p = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
      break;
    case 9:
      p = g_get_user_special_dir(G_USER_DIRECTORY_PUBLIC_SHARE);
      break;
    case 10:
      p = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS);
      break;
    case 12:
      p = g_get_tmp_dir();
      break;
    case 18:
      p = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
      break;
    case 21:
      p = g_get_home_dir();
      break;
    case 22:
      p = g_get_user_runtime_dir();
      break;
    case 23:
      p = g_get_user_special_dir(G_USER_DIRECTORY_TEMPLATES);
      break;
    default:
      return std::unexpected("unknown path");
  }
  // g_get_user_special_dir can return NULL when that directory is not set up, and this fails the
  // same way as an unknown code.
  if (!p) return std::unexpected("unknown path");
  return std::string(p);
}

Result path_operation(std::string_view op, const Json& args) {
  namespace fs = std::filesystem;
  // A missing member and a non-string member both give "<key> is not a text".
  auto text = [&](const char* key) -> std::expected<std::string, std::string> {
    if (!args.contains(key) || !args[key].is_string())
      return std::unexpected(std::string(key) + " is not a text");
    return args[key].get<std::string>();
  };
  if (op == "resolve_directory") {
    // A missing directory reaches base_directory as null, which fails as "directory is not a
    // number".
    auto base = base_directory(args.value("directory", Json()));
    if (!base) return std::unexpected(base.error());
    fs::path p(*base);
    // std::filesystem's /= replaces the path when the right side is absolute: base "/home/u" with
    // path "/etc" gives "/etc".
    if (args.contains("path") && args["path"].is_string()) p /= args["path"].get<std::string>();
    return p.string();
  }
  if (op == "join" || op == "resolve") {
    if (!args.contains("paths") || !args["paths"].is_array()) return std::unexpected("paths is not a list");
    // resolve starts from the process's current directory and join starts from nothing. Only
    // resolve is normalized: ["a","..","b"] joins to "a/../b" but resolves to "<cwd>/b".
    fs::path p = op == "resolve" ? fs::current_path() : fs::path();
    for (const auto& part : args["paths"]) {
      if (!part.is_string()) return std::unexpected("paths holds something that is not a text");
      p /= part.get<std::string>();
    }
    return (op == "resolve" ? p.lexically_normal() : p).string();
  }
  auto path = text("path");
  if (!path) return std::unexpected(path.error());
  const fs::path p(*path);
  if (op == "basename") {
    std::string base = p.filename().string();
    if (args.contains("ext") && args["ext"].is_string()) {
      const auto ext = args["ext"].get<std::string>();
      // The suffix is removed only when the file name ends with it: "a.tar.gz" with ext ".gz"
      // gives "a.tar", and an ext equal to the whole name leaves "".
      if (base.ends_with(ext)) base.resize(base.size() - ext.size());
    }
    return base;
  }
  // parent_path of "a" is "", and of "/a/b/" is "/a/b", because the file name part of that path is
  // empty.
  if (op == "dirname") return p.parent_path().string();
  if (op == "extname") {
    if (!p.has_extension()) return std::unexpected("the path has no extension");
    // extension() includes its dot, which substr(1) drops: "a.tar.gz" gives "gz". A dot-file such
    // as ".bashrc" has no extension and so fails.
    return p.extension().string().substr(1);
  }
  if (op == "is_absolute") return p.is_absolute();
  if (op == "normalize") return p.lexically_normal().string();
  return std::unexpected("plugin:path|" + kestle::excerpt(op) + " is not supported by this shell");
}

}  // namespace

// Routes one built-in call by its name: the area between the prefix and '|' picks app, event, path
// or window, and the text after '|' picks the operation.
Answer builtin_operation(GtkLoop& loop, Window& caller, std::string_view name, const Json& args) {
  const auto bar = name.find('|');
  // The first 7 characters are skipped as the prefix, so name must be at least that long.
  // "plugin:window|title" gives area "window" and op "title"; a name without '|' gives an empty
  // area and is unsupported.
  const std::string_view area = name.substr(7, bar == std::string_view::npos ? 0 : bar - 7);
  const std::string_view op = bar == std::string_view::npos ? std::string_view() : name.substr(bar + 1);
  const auto& cfg = loop.config();
  auto unsupported = [&] { return Answer::fail(kestle::excerpt(name) + " is not supported by this shell"); };
  // Turns a path Result into an answer: a value becomes ok and an error text becomes fail.
  auto from = [](Result r) { return r ? Answer::ok(std::move(*r)) : Answer::fail(std::move(r.error())); };

  if (area == "app") {
    if (op == "version") return Answer::ok(cfg.version);
    if (op == "name") return Answer::ok(cfg.name);
    if (op == "identifier") return Answer::ok(cfg.identifier);
    if (op == "shell_version") return Answer::ok(std::string(kShellVersion));
    if (op == "supports_multiple_windows") return Answer::ok(true);
    return unsupported();
  }

  // Event operations get the calling window, not a labelled target.
  if (area == "event") return event_operation(loop, caller, op, args);
  if (area == "path") return from(path_operation(op, args));
  if (area != "window") return unsupported();

  // Window operations name their window by label; the monitor queries need none.
  std::shared_ptr<Window> target;
  // A given label must name a live window, or the call fails. Without a label the caller is the
  // target, so a bad label fails even the monitor queries.
  if (args.contains("label")) {
    if (!args["label"].is_string()) return Answer::fail("label is not a text");
    target = loop.window(args["label"].get<std::string>());
    if (!target) return Answer::fail("window not found");
  } else {
    target = caller.shared_from_this();
  }
  Window& w = *target;
  GtkWindow* gw = GTK_WINDOW(w.native());
  const double scale = scale_of(w);
  // A missing value is null, which theme_of accepts as "no theme" and logical_pair refuses.
  const Json value = args.value("value", Json());

  if (op == "available_monitors") {
    Json list = Json::array();
    if (GdkDisplay* d = gdk_display_get_default())
      for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
        list.push_back(monitor_record(gdk_display_get_monitor(d, i)));
    return Answer::ok(std::move(list));
  }
  if (op == "primary_monitor") return Answer::ok(monitor_record(primary_monitor()));
  // A window not yet realized has no GdkWindow, so the primary monitor is reported instead.
  if (op == "current_monitor") {
    GdkWindow* native = gtk_widget_get_window(w.native());
    GdkDisplay* d = gdk_display_get_default();
    return Answer::ok(
        monitor_record(native && d ? gdk_display_get_monitor_at_window(d, native) : primary_monitor()));
  }
  if (op == "monitor_from_point") {
    // Each number is multiplied by the scale and rounded, then divided back with truncation: 300.7
    // at scale 2 becomes 601, then the point 300.
    auto x = coordinate(args.value("x", Json()), scale), y = coordinate(args.value("y", Json()), scale);
    if (!x || !y) return Answer::fail("x and y are numbers");
    GdkDisplay* d = gdk_display_get_default();
    return Answer::ok(monitor_record(
        d ? gdk_display_get_monitor_at_point(d, static_cast<int>(*x / scale), static_cast<int>(*y / scale))
          : nullptr));
  }
  if (op == "scale_factor") return Answer::ok(scale);
  if (op == "is_visible") return Answer::ok(static_cast<bool>(gtk_widget_get_visible(w.native())));
  if (op == "is_minimized") return Answer::ok((state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (op == "is_maximized") return Answer::ok(static_cast<bool>(gtk_window_is_maximized(gw)));
  if (op == "is_fullscreen") return Answer::ok((state_of(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (op == "is_focused") return Answer::ok(static_cast<bool>(gtk_window_is_active(gw)));
  if (op == "is_decorated") return Answer::ok(static_cast<bool>(gtk_window_get_decorated(gw)));
  // Maximizable is answered by the resizable flag; the next two lines answer fixed values that are
  // not read from GTK.
  if (op == "is_resizable" || op == "is_maximizable")
    return Answer::ok(static_cast<bool>(gtk_window_get_resizable(gw)));
  if (op == "is_minimizable" || op == "is_closable" || op == "is_enabled") return Answer::ok(true);
  if (op == "is_always_on_top") return Answer::ok(false);
  if (op == "title") return Answer::ok(std::string(gtk_window_get_title(gw) ? gtk_window_get_title(gw) : ""));
  if (op == "theme") return Answer::ok(prefers_dark() ? "dark" : "light");
  if (op == "outer_position" || op == "inner_position") {
    int x = 0, y = 0;
    gtk_window_get_position(gw, &x, &y);
    // inner_position is outer_position moved down by the bar height: a window at (100,50) with a
    // 30-pixel bar at scale 2 answers (200,160).
    if (op == "inner_position") y += menu_bar_height(w);
    return Answer::ok(Json{{"x", std::lround(x * scale)}, {"y", std::lround(y * scale)}});
  }
  if (op == "inner_size") {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(w.webview()), &a);
    // An unrealized web view, or one with an allocation width of at most 1, has not been laid out.
    // A window of 800×600 with a 30-pixel bar then answers 800×570 at scale 1.
    if (!gtk_widget_get_realized(GTK_WIDGET(w.webview())) || a.width <= 1) {
      // Hidden since its making: the size it will get when shown.
      int ww = 0, hh = 0;
      gtk_window_get_size(gw, &ww, &hh);
      a.width = ww;
      a.height = hh - menu_bar_height(w);
    }
    return Answer::ok(
        Json{{"width", std::lround(a.width * scale)}, {"height", std::lround(a.height * scale)}});
  }
  if (op == "outer_size") {
    int ww = 0, hh = 0;
    gtk_window_get_size(gw, &ww, &hh);
    return Answer::ok(Json{{"width", std::lround(ww * scale)}, {"height", std::lround(hh * scale)}});
  }
  if (op == "cursor_position") {
    GdkDisplay* d = gdk_display_get_default();
    GdkDevice* p = d ? gdk_seat_get_pointer(gdk_display_get_default_seat(d)) : nullptr;
    if (!p) return Answer::fail("there is no pointer");
    int x = 0, y = 0;
    gdk_device_get_position(p, nullptr, &x, &y);
    // Unlike the other positions these are not rounded, so at a fractional scale they could reach
    // the page as non-integers.
    return Answer::ok(Json{{"x", x * scale}, {"y", y * scale}});
  }
  if (op == "set_position") {
    auto pos = logical_pair(w, value, "x", "y");
    if (!pos) return Answer::fail(pos.error());
    // Kept where the window, all of it, is still inside what X11 holds.
    int ww = 0, hh = 0;
    gtk_window_get_size(gw, &ww, &hh);
    // Each corner stays in X11's range: with a width of 800, an x of 40000 becomes 31967, and
    // −40000 becomes −32767.
    gtk_window_move(gw, std::clamp(pos->first, -kX11Max, kX11Max - ww),
                    std::clamp(pos->second, -kX11Max, kX11Max - hh));
    return Answer::ok(nullptr);
  }
  if (op == "set_size") {
    // The size of the page's area: the menu bar above it is added.
    auto size = logical_pair(w, value, "width", "height");
    if (!size) return Answer::fail(size.error());
    // The check follows conversion and rounding, so a physical width of 1 at scale 2 (0.5, which
    // rounds to 1) passes and a logical 0 fails.
    if (size->first < 1 || size->second < 1) return Answer::fail("a size is at least 1 by 1");
    // No larger than the display: what lies past it could never be seen.
    const auto box = display_box();
    // The bar's height is added before the cap: in a 1920×1080 box, a request of 2000×1070 with a
    // 30-pixel bar becomes 1920×1080.
    gtk_window_resize(gw, std::min(size->first, box.width),
                      std::min(size->second + menu_bar_height(w), box.height));
    return Answer::ok(nullptr);
  }
  if (op == "maximize") {
    gtk_window_maximize(gw);
    return Answer::ok(nullptr);
  }
  if (op == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(gw))
      gtk_window_unmaximize(gw);
    else
      gtk_window_maximize(gw);
    return Answer::ok(nullptr);
  }
  if (op == "show") {
    w.show();
    return Answer::ok(nullptr);
  }
  if (op == "set_theme") {
    auto dark = theme_of(value);
    if (!dark) return Answer::fail(dark.error());
    // The choice goes to the loop, not to the target window; null passes on as nullopt.
    loop.set_theme(*dark);
    return Answer::ok(nullptr);
  }
  if (op == "get_all_windows") {
    Json labels = Json::array();
    // Labels come in the order the loop's window list holds them.
    for (auto& each : loop.windows()) labels.push_back(each->label());
    return Answer::ok(std::move(labels));
  }
  return unsupported();
}

}  // namespace shell
