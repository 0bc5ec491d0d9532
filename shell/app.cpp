/*
 * App runs work on the event loop's thread. run stores the run-event handler, queues the setup
 * hook and Ready, then blocks in loop_.run until the task queued by exit stops the loop. Every
 * posted function and handler call is wrapped, so an exception that escapes goes to
 * fatal_current_exception.
 */
#include "shell/app.hpp"

#include "kestle/excerpt.hpp"

namespace shell {

App::App(EventLoop& loop, unsigned workers) : loop_(loop), runtime_(workers) {}

App::~App() = default;

int App::run(RunEventHandler on_run_event) {
  run_events_ = std::move(on_run_event);
  post([this] {
    if (setup_) {
      if (auto ready = setup_(*this); !ready) fatal(ready.error());
    }
    deliver(RunEvent::ready);
  });
  loop_.run();
  return exit_code_;
}

void App::exit(int code) {
  // exchange lets only the first exit call queue the shutdown; later codes are dropped.
  if (exiting_.exchange(true)) return;
  post([this, code] {
    deliver(RunEvent::exit_requested);
    deliver(RunEvent::exit);
    // Stored before the loop stops, so run returns this code once loop_.run comes back.
    exit_code_ = code;
    loop_.stop();
  });
}

void App::post(std::move_only_function<void()> fn) {
  loop_.post([fn = std::move(fn)]() mutable {
    try {
      fn();
    } catch (...) {
      fatal_current_exception();
    }
  });
}

void App::invoke(Call call) {
  try {
    if (commands_ && commands_(*this, call)) return;
  } catch (...) {
    fatal_current_exception();
  }
  // Reached when no command handler is set or the handler returns false, leaving the call
  // unanswered.
  call.reply.send(Answer::fail("command " + kestle::excerpt(call.name) + " not found"));
}

void App::window_event(std::string_view label, WindowEvent& event) {
  // With no handler the event is left untouched, so prevent_close stays false and a close goes
  // ahead.
  if (!window_events_) return;
  try {
    window_events_(*this, label, event);
  } catch (...) {
    fatal_current_exception();
  }
}

void App::deliver(RunEvent event) {
  if (run_events_) run_events_(*this, event);
}

}  // namespace shell
