#pragma once
// What the files of the windowing layer share and nobody else sees: the private parts of Window and GtkLoop
// for the C callbacks, and what each file makes for the others.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/panic.hpp"
#include "shell/window.hpp"

namespace shell {

// Reaches the private parts of Window and GtkLoop for the C callbacks and the built-in operations.
struct WindowAccess {
  static GtkLoop& loop(Window& w) { return w.loop_; }
  static std::vector<Window::Listener>& listeners(Window& w) { return w.listeners_; }
  static std::uint64_t next_listener(GtkLoop& l) { return l.next_listener_++; }
  static KeyHandler& keys(Window& w) { return w.key_handler_; }
  static KeyState& key_state(Window& w) { return w.keys_; }
  static const GdkEvent*& display_event(GtkLoop& l) { return l.display_event_; }
  static bool from_display(Window& w, const GdkEvent* e) { return e == w.loop_.display_event_; }
  static void track(Window& w, bool moved_only);
  static App* app(GtkLoop& l) { return l.app_; }
  static void serve(GtkLoop& l, WebKitURISchemeRequest* r) { l.serve(r); }
};

// Every C callback ends here: an exception escaping into GTK would end the process without a trace.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    fatal_current_exception();
  }
}

// bridge_script.cpp: the script every page of the origin gets first, bound to this start's key.
std::string bridge_script(std::string_view key, std::string_view endpoint);

// scheme.cpp: the key of this start, and the handler of the page origin's scheme (data: the GtkLoop).
std::string invocation_key();
void on_scheme(WebKitURISchemeRequest* request, gpointer data);

// web_context.cpp: the user agent the page sees, and the end of the program when an automated view closes.
std::string user_agent(WebKitSettings* settings, const std::string& platform);
void end_with_session(WebKitWebView* view, GtkLoop& loop);

// window_events.cpp: the window's own events to the page, and the page's listeners (plugin:event|...).
void connect_window_events(Window& w);
Answer event_operation(GtkLoop& loop, Window& caller, std::string_view op, const Json& args);

}  // namespace shell
