#pragma once
// The main loop an application runs on, and the windows it holds. The program's loop is GTK's; QueueLoop is a
// plain one without windows, for running headless and for tests.

#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/call.hpp"

namespace shell {

class Window;  // filled in by the windowing layer: show, hide, focus, the native handle

class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Runs posted functions on the calling thread, which becomes the main thread, until stop is called.
  virtual void run() = 0;
  // Main thread. run returns once the function now running has returned.
  virtual void stop() = 0;
  // Any thread. Functions run in the order they were posted.
  virtual void post(std::move_only_function<void()> fn) = 0;

  // Main thread. Opens the window system; nothing that shows anything may be made before. A run that never
  // shows anything (a launch handed to a running copy) never calls it, so it needs no display. The error is
  // a text for the user: which display could not be opened and how to name another.
  virtual std::expected<void, std::string> open_display() { return {}; }

  // Main thread. Null when no window has this label.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // Main thread. Delivers an event to the page of a window; false when no window has this label.
  virtual bool emit(std::string_view label, std::string_view event, const Json& payload) = 0;
};

class QueueLoop : public EventLoop {
 public:
  struct Emitted {
    std::string window;
    std::string event;
    Json payload;
  };

  void run() override;
  void stop() override;
  void post(std::move_only_function<void()> fn) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  bool emit(std::string_view label, std::string_view event, const Json& payload) override;

  // The labels emit accepts (it holds no real windows) and what it was given.
  void add_window_label(std::string label);
  std::vector<Emitted> emitted() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::move_only_function<void()>> queue_;
  bool stopped_ = false;
  std::vector<std::string> labels_;
  std::vector<Emitted> emitted_;
};

}  // namespace shell
