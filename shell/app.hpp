#pragma once
// The application handle the program and the shell share: managed state, the main thread, run events, exit,
// events to a page, windows by label, page commands and the task runtime.
//
// Run events, in order: the setup hook runs once on the main thread when the loop is ready (an error from it
// is fatal, code 101); then Ready; on an exit request ExitRequested, then Exit, each once; then run returns
// the code of the request.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/call.hpp"
#include "shell/event_loop.hpp"
#include "shell/runtime.hpp"
#include "shell/state.hpp"

namespace shell {

enum class RunEvent { ready, exit_requested, exit };

struct WindowEvent {
  enum class Kind { close_requested, other };
  Kind kind = Kind::other;
  bool prevent_close = false;  // set by the handler to keep the window open on a close request
};

class App {
 public:
  using SetupHook = std::function<std::expected<void, std::string>(App&)>;
  using RunEventHandler = std::function<void(App&, RunEvent)>;
  using WindowEventHandler = std::function<void(App&, std::string_view label, WindowEvent&)>;
  // Answers the call (now or later) and returns true, or leaves it unanswered and returns false.
  using CommandHandler = std::function<bool(App&, Call&)>;

  // workers: the runtime's worker threads, 0 for its default.
  explicit App(EventLoop& loop, unsigned workers = 0);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Managed state (see StateRegistry): a second registration of a type is fatal.
  template <class T, class... Args>
  T& manage(Args&&... args) {
    return states_.manage<T>(std::forward<Args>(args)...);
  }
  template <class T>
  T* try_state() const {
    return states_.try_state<T>();
  }
  template <class T>
  T& state() const {
    return states_.state<T>();
  }

  // Handlers, registered before run.
  void on_setup(SetupHook hook) { setup_ = std::move(hook); }
  void on_command(CommandHandler handler) { commands_ = std::move(handler); }
  void on_window_event(WindowEventHandler handler) { window_events_ = std::move(handler); }

  // Main thread (the calling thread becomes it). Returns the exit code once Exit has been handled.
  int run(RunEventHandler on_run_event);

  // Any thread. ExitRequested, then Exit, then run returns code. Later requests are ignored.
  void exit(int code);

  // Any thread. Runs fn on the main thread; a panic that escapes it is fatal.
  void post(std::move_only_function<void()> fn);

  // Main thread.
  std::shared_ptr<Window> window(std::string_view label) { return loop_.window(label); }
  bool emit(std::string_view window_label, std::string_view event, const Json& payload) {
    return loop_.emit(window_label, event, payload);
  }

  // Main thread, for the page bridge: hands a page call to the command handler; a name it does not know is
  // answered "command {} not found".
  void invoke(Call call);

  // Main thread, for the windowing layer: hands one window event to the program's handler.
  void window_event(std::string_view label, WindowEvent& event);

  Runtime& runtime() { return runtime_; }
  EventLoop& loop() { return loop_; }

 private:
  void deliver(RunEvent event);

  EventLoop& loop_;
  StateRegistry states_;
  SetupHook setup_;
  CommandHandler commands_;
  WindowEventHandler window_events_;
  RunEventHandler run_events_;
  std::atomic<bool> exiting_ = false;
  int exit_code_ = 0;
  Runtime runtime_;  // last: its threads end before the state they use goes
};

}  // namespace shell
