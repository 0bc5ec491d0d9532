#include "shell/window.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/panic.hpp"

namespace shell {

std::string bridge_script(std::string_view key, std::string_view endpoint);

// Reaches the private parts of Window for the C callbacks and the built-in operations.
struct WindowAccess {
  static GtkLoop& loop(Window& w) { return w.loop_; }
  static std::vector<Window::Listener>& listeners(Window& w) { return w.listeners_; }
  static std::uint64_t next_listener(GtkLoop& l) { return l.next_listener_++; }
  static GtkWidget* box(Window& w) { return w.box_; }
  static std::optional<bool>& theme(Window& w) { return w.theme_; }
  static KeyHandler& keys(Window& w) { return w.key_handler_; }
  static std::set<unsigned>& keys_down(Window& w) { return w.keys_down_; }
  static void track(Window& w, bool moved_only);
  static App* app(GtkLoop& l) { return l.app_; }
  static void serve(GtkLoop& l, WebKitURISchemeRequest* r) { l.serve(r); }
};

namespace {

std::string random_key() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0)
      got += static_cast<std::size_t>(n);
    else if (errno != EINTR)
      fatal("no random bytes for the invocation key");
  }
  static const char* hex = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key.push_back(hex[b >> 4]);
    key.push_back(hex[b & 15]);
  }
  return key;
}

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string percent_decoded(std::string_view s) {
  gchar* out = g_uri_unescape_string(std::string(s).c_str(), nullptr);
  std::string r = out ? out : "";
  g_free(out);
  return r;
}

// Every C callback ends here: an exception escaping into GTK would end the process without a trace.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    fatal_current_exception();
  }
}

void respond(WebKitURISchemeRequest* request, int status, std::string_view type,
             std::vector<std::uint8_t> body,
             const std::vector<std::pair<std::string, std::string>>& headers) {
  const gsize size = body.size();
  auto* heap = new std::vector<std::uint8_t>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
      heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page reads the type from the headers, which replace what set_content_type gave.
  soup_message_headers_append(h, "Content-Type", std::string(type).c_str());
  for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

std::vector<std::uint8_t> text_bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

void respond_answer(WebKitURISchemeRequest* request, const std::string& origin, Answer answer) {
  const std::vector<std::pair<std::string, std::string>> headers{{"Access-Control-Allow-Origin", origin},
                                                                 {"Cache-Control", "no-store"}};
  switch (answer.kind) {
    case Answer::Kind::json:
      respond(request, 200, "application/json",
              text_bytes(answer.value.dump(-1, ' ', false, Json::error_handler_t::replace)), headers);
      break;
    case Answer::Kind::bytes:
      respond(request, 200, "application/octet-stream", std::move(answer.bytes), headers);
      break;
    case Answer::Kind::error:
      respond(request, 400, "application/json",
              text_bytes(answer.value.dump(-1, ' ', false, Json::error_handler_t::replace)), headers);
      break;
  }
}

std::vector<std::uint8_t> read_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> body;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return body;
  std::uint8_t chunk[65536];
  for (;;) {
    const gssize n = g_input_stream_read(in, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    body.insert(body.end(), chunk, chunk + n);
  }
  g_object_unref(in);
  return body;
}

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
    KeyEvent k;
    k.keyval = e->keyval;
    k.key = virtual_key(e);
    k.ctrl = e->state & GDK_CONTROL_MASK;
    k.alt = e->state & GDK_MOD1_MASK;
    k.shift = e->state & GDK_SHIFT_MASK;
    const bool system = k.alt && !k.ctrl;
    k.kind = down ? (system ? KeyEvent::Kind::system_key_down : KeyEvent::Kind::key_down)
                  : (system ? KeyEvent::Kind::system_key_up : KeyEvent::Kind::key_up);
    auto& held = WindowAccess::keys_down(w);
    const unsigned id = e->hardware_keycode ? e->hardware_keycode : e->keyval | 0x80000000u;
    if (down)
      k.repeat = !held.insert(id).second;
    else
      held.erase(id);
    auto& handler = WindowAccess::keys(w);
    return handler && handler(k) ? TRUE : FALSE;
  });
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  return guarded([&]() -> gboolean {
    auto self = static_cast<Window*>(data)->shared_from_this();
    self->emit("window:close-requested", nullptr);
    WindowEvent event{WindowEvent::Kind::close_requested, false};
    if (App* app = WindowAccess::app(WindowAccess::loop(*self))) app->window_event(self->label(), event);
    return event.prevent_close ? TRUE : FALSE;
  });
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  guarded([&] { WindowAccess::track(*static_cast<Window*>(data), true); });
  return FALSE;
}

void on_view_allocate(GtkWidget*, GdkRectangle*, gpointer data) {
  guarded([&] { WindowAccess::track(*static_cast<Window*>(data), false); });
}

gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer data) {
  guarded([&] {
    auto& w = *static_cast<Window*>(data);
    if (!e->in) WindowAccess::keys_down(w).clear();
    w.emit(e->in ? "window:focus" : "window:blur", e->in != 0);
  });
  return FALSE;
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

void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
  guarded([&] { WindowAccess::serve(*static_cast<GtkLoop*>(data), request); });
}

struct Posted {
  std::move_only_function<void()> fn;
};

gboolean run_posted(gpointer data) {
  std::unique_ptr<Posted> p(static_cast<Posted*>(data));
  try {
    p->fn();
  } catch (...) {
    fatal_current_exception();
  }
  return G_SOURCE_REMOVE;
}

// The system's user agent with the platform words replaced, so the page takes the platform it is written for.
std::string user_agent(WebKitSettings* settings, const std::string& platform) {
  std::string ua = webkit_settings_get_user_agent(settings);
  if (platform.empty()) return ua;
  const auto open = ua.find('('), close = ua.find(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return ua;
  return ua.substr(0, open + 1) + platform + ua.substr(close);
}

}  // namespace

void WindowAccess::track(Window& w, bool moved_only) {
  if (!w.window_ || !gtk_widget_get_visible(w.window_)) return;
  const int scale = gtk_widget_get_scale_factor(w.window_);
  if (moved_only) {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(w.window_), &x, &y);
    if (x != w.last_x_ || y != w.last_y_) {
      w.last_x_ = x;
      w.last_y_ = y;
      w.emit("window:moved", Json{{"x", x * scale}, {"y", y * scale}});
    }
    return;
  }
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(w.view_), &a);
  if (a.width != w.last_w_ || a.height != w.last_h_) {
    w.last_w_ = a.width;
    w.last_h_ = a.height;
    w.emit("window:resized", Json{{"width", a.width * scale}, {"height", a.height * scale}});
  }
}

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

bool Window::emit(std::string_view event, const Json& payload) {
  std::string script;
  for (const auto& l : listeners_) {
    if (l.event != event || (l.label && *l.label != label_)) continue;
    const Json message{{"event", event}, {"id", l.id}, {"payload", payload}};
    script += "window.__shell&&window.__shell.__fire(" + std::to_string(l.handler) + "," +
              message.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
  }
  if (!script.empty())
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  return true;
}

// GtkLoop

GtkLoop::GtkLoop(WebConfig config) : config_(std::move(config)), key_(random_key()) {
  if (!gtk_init_check(nullptr, nullptr)) fatal("cannot open the display");
  bridge_ = bridge_script(key_, config_.origin + std::string(kInvokePath));
  if (config_.icon_size > 0 &&
      config_.icon_rgba.size() == static_cast<std::size_t>(config_.icon_size * config_.icon_size * 4)) {
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_data(config_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, config_.icon_size,
                                 config_.icon_size, config_.icon_size * 4, nullptr, nullptr);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
}

GtkLoop::~GtkLoop() {
  windows_.clear();
  for (auto& [dir, ctx] : contexts_) g_object_unref(ctx);
}

void GtkLoop::run() {
  if (!quit_) gtk_main();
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
  if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkLoop::post(std::move_only_function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(fn)}, nullptr);
}

std::shared_ptr<Window> GtkLoop::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

bool GtkLoop::emit(std::string_view label, std::string_view event, const Json& payload) {
  auto w = window(label);
  return w && w->emit(event, payload);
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

WebKitWebContext* GtkLoop::context_for(const std::string& data_dir) {
  if (auto it = contexts_.find(data_dir); it != contexts_.end()) return it->second;
  WebKitWebContext* ctx;
  if (data_dir.empty()) {
    ctx = webkit_web_context_new();
  } else {
    // The web view keeps its files in a folder of its own inside the data folder.
    const std::string base = data_dir + "/WebKit";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", base.c_str(), "base-cache-directory", (base + "/cache").c_str(), nullptr);
    ctx = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  }
  webkit_web_context_register_uri_scheme(ctx, config_.scheme.c_str(), on_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, config_.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config_.scheme.c_str());
  if (config_.automation && !automation_context_) {
    automation_context_ = ctx;
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       guarded([&] {
                         auto& loop = *static_cast<GtkLoop*>(data);
                         WebKitApplicationInfo* info = webkit_application_info_new();
                         webkit_application_info_set_name(info, loop.config().name.c_str());
                         webkit_automation_session_set_application_info(session, info);
                         webkit_application_info_unref(info);
                         g_signal_connect(
                             session, "create-web-view",
                             G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                               return guarded([&]() -> WebKitWebView* {
                                 auto& l = *static_cast<GtkLoop*>(d);
                                 // The session may ask before the first window is made.
                                 while (l.windows().empty() && !l.quit_)
                                   g_main_context_iteration(nullptr, TRUE);
                                 auto all = l.windows();
                                 return all.empty() ? nullptr : all.front()->webview();
                               });
                             }),
                             data);
                       });
                     }),
                     this);
  }
  contexts_.emplace(data_dir, ctx);
  return ctx;
}

std::expected<std::shared_ptr<Window>, std::string> GtkLoop::create_window(WindowSpec spec) {
  if (spec.label.empty()) return std::unexpected("a window needs a label");
  if (windows_.contains(spec.label))
    return std::unexpected("a window labelled " + spec.label + " already exists");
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

  w->window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window_), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w->window_), 800, 600);
  w->box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(w->box_), GTK_WIDGET(w->view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(w->window_), w->box_);

  Window* raw = w.get();
  g_signal_connect(w->window_, "key-press-event", G_CALLBACK(on_key), raw);
  g_signal_connect(w->window_, "key-release-event", G_CALLBACK(on_key), raw);
  g_signal_connect(w->window_, "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(w->window_, "configure-event", G_CALLBACK(on_configure), raw);
  g_signal_connect(w->window_, "focus-in-event", G_CALLBACK(on_focus), raw);
  g_signal_connect(w->window_, "focus-out-event", G_CALLBACK(on_focus), raw);
  g_signal_connect(w->view_, "size-allocate", G_CALLBACK(on_view_allocate), raw);
  g_signal_connect(w->view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(w->view_, "create", G_CALLBACK(on_create), this);
  if (automated)
    g_signal_connect(w->view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       // The end of the automation session ends the program.
                       guarded([&] {
                         auto& loop = *static_cast<GtkLoop*>(data);
                         if (App* app = WindowAccess::app(loop))
                           app->exit(0);
                         else
                           loop.stop();
                       });
                     }),
                     this);

  gtk_widget_show_all(w->box_);
  gtk_widget_realize(w->window_);
  if (spec.visible) gtk_widget_show(w->window_);
  std::string page = spec.page;
  if (!page.empty() && page.front() == '/') page.erase(0, 1);
  webkit_web_view_load_uri(w->view_, (config_.origin + "/" + page).c_str());
  windows_.emplace(spec.label, w);
  return w;
}

void GtkLoop::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && std::string_view(path) == kInvokePath) return handle_call(request);
  auto a = page_answer(*config_.files, config_.origin, config_.policy, uri ? uri : "");
  respond(request, a.status, a.content_type, std::move(a.body), a.headers);
}

void GtkLoop::handle_call(WebKitURISchemeRequest* request) {
  auto refuse = [&](std::string text) {
    respond_answer(request, config_.origin, Answer::fail(std::move(text)));
  };
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!method || std::string_view(method) != "POST" || !headers) return refuse("calls are made by POST");
  const char* key = soup_message_headers_get_one(headers, "X-Shell-Key");
  if (!key || !same_text(key, key_)) return refuse("the call does not carry this start's key");
  const char* origin = soup_message_headers_get_one(headers, "Origin");
  if (origin && std::string_view(origin) != config_.origin)
    return refuse("calls from another origin are refused");
  auto caller = window_of(webkit_uri_scheme_request_get_web_view(request));
  if (!caller) return refuse("calls from a web view the shell did not make are refused");
  const char* page = webkit_web_view_get_uri(caller->webview());
  const bool from_page = page && std::string_view(page).starts_with(config_.origin + "/");
  if (!from_page) return refuse("calls from another origin are refused");
  const char* name_header = soup_message_headers_get_one(headers, "X-Shell-Call");
  if (!name_header) return refuse("the call has no name");
  std::string name = percent_decoded(name_header);

  std::vector<std::uint8_t> body = read_body(request);
  const char* type = soup_message_headers_get_content_type(headers, nullptr);
  Payload payload;
  if (type && std::string_view(type) == "application/octet-stream") {
    payload = std::move(body);
  } else {
    Json args = Json::parse(body.begin(), body.end(), nullptr, false);
    if (args.is_discarded()) return refuse("the arguments of " + name + " are not JSON");
    payload = std::move(args);
  }

  if (AccessList::is_builtin(name)) {
    if (auto ok = config_.access.check(name, caller->label(), from_page); !ok) return refuse(ok.error());
    const Json args = std::holds_alternative<Json>(payload) ? std::get<Json>(payload) : Json::object();
    return respond_answer(request, config_.origin, builtin_operation(*this, *caller, name, args));
  }
  if (!app_) return refuse("command " + name + " not found");

  g_object_ref(request);
  Reply reply([this, request](Answer answer) {
    auto finish = [this, request, answer = std::move(answer)]() mutable {
      respond_answer(request, config_.origin, std::move(answer));
      g_object_unref(request);
    };
    if (g_main_context_is_owner(g_main_context_default()))
      finish();
    else
      post(std::move(finish));
  });
  app_->invoke(Call{std::move(name), std::move(payload), caller->label(), std::move(reply)});
}

Answer event_operation(GtkLoop& loop, Window& caller, std::string_view op, const Json& args) {
  const Json event = args.value("event", Json());
  if (!event.is_string() || event.get<std::string>().empty()) return Answer::fail("event is not a text");
  const std::string name = event.get<std::string>();
  if (op == "listen") {
    const Json handler = args.value("handler", Json());
    if (!handler.is_number_unsigned()) return Answer::fail("handler is not a callback number");
    std::optional<std::string> label;
    const Json target = args.value("target", Json::object());
    if (target.is_object() && target.value("kind", "") == "AnyLabel") {
      if (!target.contains("label") || !target["label"].is_string())
        return Answer::fail("target has no label");
      label = target["label"].get<std::string>();
    }
    const auto id = WindowAccess::next_listener(loop);
    WindowAccess::listeners(caller).push_back({id, name, handler.get<std::uint64_t>(), std::move(label)});
    return Answer::ok(id);
  }
  if (op == "unlisten") {
    const Json id = args.value("eventId", Json());
    if (!id.is_number_unsigned()) return Answer::fail("eventId is not a listener number");
    std::erase_if(WindowAccess::listeners(caller), [&](const Window::Listener& l) {
      return l.id == id.get<std::uint64_t>() && l.event == name;
    });
    return Answer::ok(nullptr);
  }
  const Json payload = args.value("payload", Json());
  if (op == "emit") {
    for (auto& w : loop.windows()) w->emit(name, payload);
    return Answer::ok(nullptr);
  }
  if (op == "emit_to") {
    const Json target = args.value("target", Json());
    if (target.is_object() && target.contains("label") && target["label"].is_string()) {
      loop.emit(target["label"].get<std::string>(), name, payload);
    } else {
      for (auto& w : loop.windows()) w->emit(name, payload);
    }
    return Answer::ok(nullptr);
  }
  return Answer::fail("plugin:event|" + std::string(op) + " is not supported by this shell");
}

std::expected<std::shared_ptr<Window>, std::string> window_create(App& app, WindowSpec spec) {
  auto* loop = dynamic_cast<GtkLoop*>(&app.loop());
  if (!loop) return std::unexpected("this application has no windowing loop");
  return loop->create_window(std::move(spec));
}

bool automation_from_args(int argc, char** argv) {
  bool asked = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") asked = true;
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  bool loopback = false;
  if (server) {
    const std::string_view s = server;
    loopback = s.starts_with("127.0.0.1:") || s.starts_with("[::1]:") || s.starts_with("localhost:");
  }
  if (asked && loopback) return true;
  unsetenv("WEBKIT_INSPECTOR_SERVER");
  unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  return false;
}

}  // namespace shell
