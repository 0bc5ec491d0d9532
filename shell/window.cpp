// The window itself: its widgets and web view, its keys, where its page may navigate, and the GTK loop that
// holds the windows.

#include "shell/window.hpp"

#include <cstdlib>
#include <utility>

#include "shell/trace.hpp"
#include "shell/window_private.hpp"

// After GTK's own headers, which say which of these there are.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace shell {
namespace {

constexpr const char* kStartupIdVariable = "DESKTOP_STARTUP_ID";

unsigned virtual_key(GdkEventKey* e) {
  guint base = e->keyval;
  gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(gdk_display_get_default()),
                                      e->hardware_keycode, static_cast<GdkModifierType>(0), e->group, &base,
                                      nullptr, nullptr, nullptr);
  if (base == 0) base = e->keyval;
  base = gdk_keyval_to_upper(base);
  if (base >= GDK_KEY_A && base <= GDK_KEY_Z) return 'A' + (base - GDK_KEY_A);
  if (base >= GDK_KEY_0 && base <= GDK_KEY_9) return '0' + (base - GDK_KEY_0);
  if (base >= GDK_KEY_F1 && base <= GDK_KEY_F24) return 0x70 + (base - GDK_KEY_F1);
  return 0;
}

gboolean on_key(GtkWidget*, GdkEventKey* e, gpointer data) {
  return guarded([&]() -> gboolean {
    auto& w = *static_cast<Window*>(data);
    const bool down = e->type == GDK_KEY_PRESS;
    const KeyStroke stroke{down, e->hardware_keycode ? e->hardware_keycode : e->keyval | 0x80000000u,
                           WindowAccess::from_display(w, reinterpret_cast<GdkEvent*>(e))};
    const KeyState::Seen seen = WindowAccess::key_state(w).note(stroke);
    if (seen == KeyState::Seen::echo) return FALSE;
    KeyEvent k;
    k.keyval = e->keyval;
    k.key = virtual_key(e);
    k.ctrl = e->state & GDK_CONTROL_MASK;
    k.alt = e->state & GDK_MOD1_MASK;
    k.shift = e->state & GDK_SHIFT_MASK;
    const bool system = k.alt && !k.ctrl;
    k.kind = down ? (system ? KeyEvent::Kind::system_key_down : KeyEvent::Kind::key_down)
                  : (system ? KeyEvent::Kind::system_key_up : KeyEvent::Kind::key_up);
    k.repeat = seen == KeyState::Seen::repeat;
    auto& handler = WindowAccess::keys(w);
    return handler && handler(k) ? TRUE : FALSE;
  });
}

// The desktop's start-up notification id, out of the environment. GTK takes it out itself as the display
// opens, but other threads read the environment by then, and a read while it changes can miss a variable.
std::string take_startup_id() {
  const char* id = std::getenv(kStartupIdVariable);
  if (!id) return {};
  std::string taken = id;
  ::unsetenv(kStartupIdVariable);
  return taken;
}

// What GTK does with the id once the display is open: the window it maps first ends the desktop's start-up
// notice.
void hand_startup_id(GdkDisplay* display, const std::string& id) {
  if (!g_utf8_validate(id.c_str(), -1, nullptr)) return;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_startup_notification_id(display, id.c_str());
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) gdk_wayland_display_set_startup_notification_id(display, id.c_str());
#endif
}

// Every event GDK takes from the display's queue passes through here on its way to GTK's dispatch; an event a
// widget hands to that dispatch itself, as the web view does with the keys its page did not use, does not.
void on_display_event(GdkEvent* event, gpointer data) {
  const GdkEvent*& current = WindowAccess::display_event(*static_cast<GtkLoop*>(data));
  const GdkEvent* outer = std::exchange(current, event);
  gtk_main_do_event(event);
  current = outer;
}

// A grab elsewhere (a menu this window opened, a modal box) takes the keys' releases: a key held now is
// pressed afresh next time, not repeated.
void on_grab_notify(GtkWidget*, gboolean unshadowed, gpointer data) {
  guarded([&] {
    if (!unshadowed) WindowAccess::key_state(*static_cast<Window*>(data)).forget_held();
  });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  return guarded([&]() -> gboolean {
    const auto& origin = static_cast<GtkLoop*>(data)->config().origin;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view u = uri ? uri : "";
    const bool ours =
        u == origin || (u.starts_with(origin) &&
                        (u[origin.size()] == '/' || u[origin.size()] == '?' || u[origin.size()] == '#'));
    if (ours || u == "about:blank") return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  });
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

}  // namespace

// Window

Window::~Window() {
  if (window_) gtk_widget_destroy(window_);
}

void Window::set_menu_bar(GtkWidget* bar) {
  if (!bar || gtk_widget_get_parent(bar)) return;
  gtk_box_pack_start(GTK_BOX(box_), bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
}

void Window::show() {
  trace_start("show");
  gtk_widget_show(window_);
}
void Window::hide() {
  gtk_widget_hide(window_);
}
void Window::unminimize() {
  gtk_window_deiconify(GTK_WINDOW(window_));
}
void Window::focus() {
  gtk_window_present(GTK_WINDOW(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

std::expected<void, std::string> Window::begin_resize_drag(Edge edge) {
  static const GdkWindowEdge gdk_edges[] = {GDK_WINDOW_EDGE_EAST,       GDK_WINDOW_EDGE_NORTH,
                                            GDK_WINDOW_EDGE_NORTH_EAST, GDK_WINDOW_EDGE_NORTH_WEST,
                                            GDK_WINDOW_EDGE_SOUTH,      GDK_WINDOW_EDGE_SOUTH_EAST,
                                            GDK_WINDOW_EDGE_SOUTH_WEST, GDK_WINDOW_EDGE_WEST};
  if (!gtk_widget_get_visible(window_)) return std::unexpected("the window is not shown");
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::unexpected("there is no pointer to drag with");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_resize_drag(GTK_WINDOW(window_), gdk_edges[static_cast<int>(edge)], 1, x, y,
                               gtk_get_current_event_time());
  return {};
}

// GtkLoop

GtkLoop::GtkLoop(WebConfig config)
    : config_(std::move(config)), key_(invocation_key()), startup_id_(take_startup_id()) {
  bridge_ = bridge_script(key_, config_.origin + std::string(kInvokePath));
}

GtkLoop::~GtkLoop() {
  if (opened_) gdk_event_handler_set([](GdkEvent* e, gpointer) { gtk_main_do_event(e); }, nullptr, nullptr);
  windows_.clear();
  for (auto& [dir, ctx] : contexts_) g_object_unref(ctx);
  if (main_) g_main_loop_unref(main_);
}

std::expected<void, std::string> GtkLoop::open_display() {
  if (opened_) return {};
  // The desktop knows the program by its identifier: GLib's program name, read as GTK starts, and the class
  // of every window.
  if (!config_.identifier.empty()) g_set_prgname(config_.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    // Says what a user can change: the variable the display is taken from, and what it names now.
    const char* named = std::getenv("DISPLAY");
    const std::string which = named && *named ? " \"" + std::string(named) + "\"" : "";
    return std::unexpected("cannot open the display" + which + ": set DISPLAY to the X display to use");
  }
  trace_start("display");
  gdk_event_handler_set(on_display_event, this, nullptr);
  if (!startup_id_.empty()) hand_startup_id(gdk_display_get_default(), startup_id_);
  if (!config_.identifier.empty()) gdk_set_program_class(config_.identifier.c_str());
  opened_ = true;
  if (config_.icon_size > 0 &&
      config_.icon_rgba.size() == static_cast<std::size_t>(config_.icon_size * config_.icon_size * 4)) {
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_data(config_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, config_.icon_size,
                                 config_.icon_size, config_.icon_size * 4, nullptr, nullptr);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  return {};
}

void GtkLoop::run() {
  // A plain GLib loop: it runs before GTK has started, and without it when no display is ever opened.
  if (!quit_) {
    main_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(main_);
  }
  // Answers given just before the end (the exit command's own) still go out to the page: their bytes travel
  // to the web process on the loop, so it runs a little longer.
  GMainLoop* drain = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(
      150, [](gpointer l) { return g_main_loop_quit(static_cast<GMainLoop*>(l)), G_SOURCE_REMOVE; }, drain);
  g_main_loop_run(drain);
  g_main_loop_unref(drain);
}

void GtkLoop::stop() {
  quit_ = true;
  if (main_) g_main_loop_quit(main_);
}

void GtkLoop::post(std::move_only_function<void()> fn) {
  posted_.post(std::move(fn));
}

std::shared_ptr<Window> GtkLoop::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> GtkLoop::windows() const {
  std::vector<std::shared_ptr<Window>> out;
  for (auto& [label, w] : windows_) out.push_back(w);
  return out;
}

std::shared_ptr<Window> GtkLoop::window_of(WebKitWebView* view) const {
  for (auto& [label, w] : windows_)
    if (w->webview() == view) return w;
  return nullptr;
}

std::expected<std::shared_ptr<Window>, std::string> GtkLoop::create_window(WindowSpec spec) {
  if (!opened_) return std::unexpected("the display is not open");
  if (spec.label.empty()) return std::unexpected("a window needs a label");
  if (windows_.contains(spec.label))
    return std::unexpected("a window labelled " + spec.label + " already exists");
  trace_start("window");
  std::shared_ptr<Window> w(new Window(*this, spec.label));
  WebKitWebContext* ctx = context_for(spec.data_dir);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allow = config_.origin + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_user_agent(settings, user_agent(settings, config_.user_agent_platform).c_str());
  if (std::getenv("SHELL_CONSOLE_TO_STDOUT"))
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  const bool automated = config_.automation && ctx == automation_context_;
  w->view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", content,
                                   "settings", settings, "is-controlled-by-automation", automated, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  trace_start("view");
  g_signal_connect(w->view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(w->view_, "create", G_CALLBACK(on_create), this);
  if (automated) end_with_session(w->view_, *this);
  // The page's load starts first: its web process comes up while the rest of the window is built.
  std::string page = spec.page;
  if (!page.empty() && page.front() == '/') page.erase(0, 1);
  webkit_web_view_load_uri(w->view_, (config_.origin + "/" + page).c_str());
  trace_start("load");

  w->window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window_), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w->window_), 800, 600);
  w->box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(w->box_), GTK_WIDGET(w->view_), TRUE, TRUE, 0);
  gtk_widget_set_size_request(GTK_WIDGET(w->view_), spec.min_width, spec.min_height);
  gtk_container_add(GTK_CONTAINER(w->window_), w->box_);

  Window* raw = w.get();
  g_signal_connect(w->window_, "key-press-event", G_CALLBACK(on_key), raw);
  g_signal_connect(w->window_, "key-release-event", G_CALLBACK(on_key), raw);
  g_signal_connect(w->window_, "grab-notify", G_CALLBACK(on_grab_notify), raw);
  connect_window_events(*w);

  gtk_widget_show_all(w->box_);
  gtk_widget_realize(w->window_);
  if (spec.visible) gtk_widget_show(w->window_);
  trace_start("window built");
  windows_.emplace(spec.label, w);
  return w;
}

void GtkLoop::set_theme(std::optional<bool> dark) {
  theme_ = dark;
  // GTK's settings load its whole theme when first asked for: read only once a theme is set, after the page's
  // load has started, not as the display opens.
  GtkSettings* settings = gtk_settings_get_default();
  gboolean was = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &was, nullptr);
  if (!gtk_dark_) gtk_dark_ = was != FALSE;
  const bool now = theme_.value_or(system_dark_.value_or(*gtk_dark_));
  // Setting the value reloads GTK's whole theme, for tens of milliseconds, even when it is the same.
  if ((was != FALSE) != now)
    g_object_set(settings, "gtk-application-prefer-dark-theme", now ? TRUE : FALSE, nullptr);
}

void GtkLoop::set_system_dark(std::optional<bool> dark) {
  system_dark_ = dark;
  set_theme(theme_);
}

void system_dark_set(App& app, std::optional<bool> dark) {
  if (auto* loop = dynamic_cast<GtkLoop*>(&app.loop())) loop->set_system_dark(dark);
}

std::expected<std::shared_ptr<Window>, std::string> window_create(App& app, WindowSpec spec) {
  auto* loop = dynamic_cast<GtkLoop*>(&app.loop());
  if (!loop) return std::unexpected("this application has no windowing loop");
  return loop->create_window(std::move(spec));
}

}  // namespace shell
