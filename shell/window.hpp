#pragma once
// Windows with one web view on GTK and WebKitGTK: the page origin's scheme, the call bridge, events to the
// page, the built-in operations behind the access list, and automation for WebDriver sessions.
//
// The page calls `window.__shell.invoke(name, args)` (a Promise of the JSON answer, an ArrayBuffer for raw
// bytes, or rejected with the error text) and `window.__shell.listen(event, handler)` (a Promise of a
// function that ends the listener; the handler gets {event, id, payload}). Calls go by fetch POST to the
// page's own origin and carry the key made at this start; calls without it, from another origin or from a web
// view the shell did not make are refused. Window events reach listeners as "window:moved" and
// "window:resized" (physical position and size), "window:close-requested" (null), "window:focus" (true) and
// "window:blur" (false).

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/access.hpp"
#include "shell/app.hpp"
#include "shell/event_loop.hpp"
#include "shell/key_state.hpp"
#include "shell/main_queue.hpp"
#include "shell/page.hpp"

typedef struct _GMainLoop GMainLoop;
typedef struct _GtkWidget GtkWidget;
typedef union _GdkEvent GdkEvent;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace shell {

inline constexpr std::string_view kShellVersion = "0.1.0";
// Where the bridge posts its calls, under the page origin.
inline constexpr std::string_view kInvokePath = "/__shell/invoke";

// Fixed for the run.
struct WebConfig {
  std::string scheme;  // "app"
  std::string origin;  // "app://localhost"
  std::string policy;  // completed with the script hashes on HTML answers
  const PageFiles* files = nullptr;
  AccessList access;
  // Answered by plugin:app|name, |version, |identifier; the identifier also names the program to the desktop.
  std::string name, version, identifier;
  std::vector<std::uint8_t> icon_rgba;  // every window's default icon, square, 4 bytes a pixel; may be empty
  int icon_size = 0;
  // The platform words the page's user agent names in place of this system's, empty to keep them.
  std::string user_agent_platform;
  bool automation = false;  // see automation_from_args
};

struct WindowSpec {
  std::string label;
  std::string page;  // path under the origin, "index.html"
  std::string title;
  bool visible = false;
  std::string data_dir;  // empty: the shell's default web view data folder
  // The least size of the page's area, in logical pixels, whatever the page or a drag asks for.
  int min_width = 0, min_height = 0;
};

struct KeyEvent {
  enum class Kind { key_down, key_up, system_key_down, system_key_up };
  Kind kind = Kind::key_down;
  unsigned key = 0;     // virtual key: 'A'..'Z', '0'..'9', 0x70.. for F1..F24, else 0
  unsigned keyval = 0;  // the GDK key value
  bool ctrl = false, alt = false, shift = false;
  bool repeat = false;  // the key was already down
};
// Answers true when the key is handled: the web view then never sees it.
using KeyHandler = std::function<bool(const KeyEvent&)>;

enum class Edge { east, north, north_east, north_west, south, south_east, south_west, west };

class GtkLoop;

class Window : public std::enable_shared_from_this<Window> {
 public:
  struct Listener {
    std::uint64_t id;
    std::string event;
    std::uint64_t handler;
    std::optional<std::string> label;  // AnyLabel target
  };

  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  GtkWidget* native() const { return window_; }
  WebKitWebView* webview() const { return view_; }

  // Main thread.
  void show();
  void hide();
  void unminimize();
  void focus();
  std::expected<void, std::string> begin_resize_drag(Edge edge);
  void on_key(KeyHandler handler) { key_handler_ = std::move(handler); }
  // Puts a menu bar above the web view; the page's area stays what set_size and inner_size speak of.
  void set_menu_bar(GtkWidget* bar);
  // Emits to the page's listeners of this window.
  bool emit(std::string_view event, const Json& payload);

 private:
  friend class GtkLoop;
  friend struct WindowAccess;
  Window(GtkLoop& loop, std::string label) : loop_(loop), label_(std::move(label)) {}

  GtkLoop& loop_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  WebKitWebView* view_ = nullptr;
  KeyHandler key_handler_;
  KeyState keys_;
  std::vector<Listener> listeners_;
  int last_x_ = -1, last_y_ = -1, last_w_ = -1, last_h_ = -1;
};

class GtkLoop : public EventLoop {
 public:
  // The calling thread becomes the main thread. GTK starts only at open_display. Made before the threads that
  // read the environment start: GTK's one change to it is made here instead (the desktop's start-up id taken
  // out of it), while the environment is the main thread's alone.
  explicit GtkLoop(WebConfig config);
  ~GtkLoop() override;

  // The application whose command handler gets the page's calls and whose handler gets window events.
  void attach(App& app) { app_ = &app; }

  void run() override;
  void stop() override;
  void post(std::move_only_function<void()> fn) override;
  std::expected<void, std::string> open_display() override;
  std::shared_ptr<Window> window(std::string_view label) override;
  bool emit(std::string_view label, std::string_view event, const Json& payload) override;

  // Main thread.
  std::expected<std::shared_ptr<Window>, std::string> create_window(WindowSpec spec);
  const WebConfig& config() const { return config_; }
  std::vector<std::shared_ptr<Window>> windows() const;
  std::shared_ptr<Window> window_of(WebKitWebView* view) const;
  // The windows' theme: dark, light, or nothing to follow the system's. GTK holds one theme for the process,
  // and the web views' prefers-color-scheme follows it.
  void set_theme(std::optional<bool> dark);
  // The system's preference as the program learns it; nothing when it has none, so GTK's own setting holds.
  void set_system_dark(std::optional<bool> dark);

 private:
  friend struct WindowAccess;
  WebKitWebContext* context_for(const std::string& data_dir);
  void serve(WebKitURISchemeRequest* request);
  void handle_call(WebKitURISchemeRequest* request);

  WebConfig config_;
  App* app_ = nullptr;
  std::string key_;  // the invocation key of this start
  std::string bridge_;
  std::string startup_id_;  // the desktop's start-up notification id, handed to the display once it opens
  std::map<std::string, WebKitWebContext*> contexts_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
  WebKitWebContext* automation_context_ = nullptr;
  std::uint64_t next_listener_ = 1;
  GMainLoop* main_ = nullptr;
  MainQueue posted_;
  bool opened_ = false;
  bool quit_ = false;
  // The event GDK is dispatching from the display's queue, while it does: a key event that is not it was
  // handed back by a web view.
  const GdkEvent* display_event_ = nullptr;
  std::optional<bool> gtk_dark_;  // GTK's own setting, before any theme was set
  std::optional<bool> system_dark_;
  std::optional<bool> theme_;
};

// Creates a window through the application's loop, which must be a GtkLoop.
std::expected<std::shared_ptr<Window>, std::string> window_create(App& app, WindowSpec spec);
// GtkLoop::set_system_dark through the application's loop; nothing when it is no GtkLoop. Main thread.
void system_dark_set(App& app, std::optional<bool> dark);

// Automation is allowed only with the argument "--automation" and a loopback inspector address in
// WEBKIT_INSPECTOR_SERVER; otherwise both inspector variables leave the environment, so no normal run exposes
// the page to an inspector. Call first in main, before any thread starts.
bool automation_from_args(int argc, char** argv);

// Builds the answer of a built-in operation ("plugin:..."), on the main thread.
Answer builtin_operation(GtkLoop& loop, Window& caller, std::string_view name, const Json& args);

}  // namespace shell
