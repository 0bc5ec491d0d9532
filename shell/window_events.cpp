// Events to the page: the window's own (moved, resized, close requested, focus and blur) and the listeners
// the page registers for them and for the program's events.

#include "kestle/excerpt.hpp"
#include "shell/window_private.hpp"

namespace shell {
namespace {

// The Window is held through a shared_ptr while the page and the application hear of the close, so
// it lives until both return; the application may set prevent_close, and TRUE then keeps GTK from
// destroying the window.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  return guarded([&]() -> gboolean {
    auto self = static_cast<Window*>(data)->shared_from_this();
    self->emit("window:close-requested", nullptr);
    WindowEvent event{WindowEvent::Kind::close_requested, false};
    if (App* app = WindowAccess::app(WindowAccess::loop(*self))) app->window_event(self->label(), event);
    return event.prevent_close ? TRUE : FALSE;
  });
}

// Configure events report only the position here; FALSE lets GTK go on handling the event.
gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  guarded([&] { WindowAccess::track(*static_cast<Window*>(data), true); });
  return FALSE;
}

// Size follows the web view's allocation, not the window's, so a menu bar above the view stays out
// of "window:resized".
void on_view_allocate(GtkWidget*, GdkRectangle*, gpointer data) {
  guarded([&] { WindowAccess::track(*static_cast<Window*>(data), false); });
}

// On blur the held keys are forgotten: a key still down when focus returns counts as a fresh
// press, not a repeat.
gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer data) {
  guarded([&] {
    auto& w = *static_cast<Window*>(data);
    if (!e->in) WindowAccess::key_state(w).forget_held();
    w.emit(e->in ? "window:focus" : "window:blur", e->in != 0);
  });
  return FALSE;
}

}  // namespace

// Each handler gets the Window by raw pointer.
void connect_window_events(Window& w) {
  Window* raw = &w;
  g_signal_connect(w.native(), "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(w.native(), "configure-event", G_CALLBACK(on_configure), raw);
  g_signal_connect(w.native(), "focus-in-event", G_CALLBACK(on_focus), raw);
  g_signal_connect(w.native(), "focus-out-event", G_CALLBACK(on_focus), raw);
  g_signal_connect(w.webview(), "size-allocate", G_CALLBACK(on_view_allocate), raw);
}

// GTK reports logical pixels, and the page gets physical ones: position 100,50 at scale 2 goes out
// as x 200, y 100. The last values start at -1, so the first report from a shown window is always
// sent, and later ones only on a change.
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

// Builds one script with a __fire call per matching listener; a listener with a label matches only
// this window's label. Always answers true, even when no listener matched and nothing runs.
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

// False only when no window has that label.
bool GtkLoop::emit(std::string_view label, std::string_view event, const Json& payload) {
  auto w = window(label);
  return w && w->emit(event, payload);
}

// Listener ids come from a single counter in the loop, so they are unique across windows, and each
// listener is kept on the calling window.
Answer event_operation(GtkLoop& loop, Window& caller, std::string_view op, const Json& args) {
  const Json event = args.value("event", Json());
  if (!event.is_string() || event.get<std::string>().empty()) return Answer::fail("event is not a text");
  const std::string name = event.get<std::string>();
  if (op == "listen") {
    const Json handler = args.value("handler", Json());
    if (!handler.is_number_unsigned()) return Answer::fail("handler is not a callback number");
    std::optional<std::string> label;
    const Json target = args.value("target", Json::object());
    // Only an AnyLabel target ties the listener to a label; any other target leaves it listening
    // for the event from every window.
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
    // Removes a listener only when both its id and event match; an unknown id still answers ok.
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
  // A target without a text label falls back to every window, as "emit" does.
  if (op == "emit_to") {
    const Json target = args.value("target", Json());
    if (target.is_object() && target.contains("label") && target["label"].is_string()) {
      loop.emit(target["label"].get<std::string>(), name, payload);
    } else {
      for (auto& w : loop.windows()) w->emit(name, payload);
    }
    return Answer::ok(nullptr);
  }
  return Answer::fail("plugin:event|" + kestle::excerpt(op) + " is not supported by this shell");
}

}  // namespace shell
