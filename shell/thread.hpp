#pragma once
// A thread of the program's own (a pipe reader, a watcher): its body runs once, and whatever it throws is
// reported as a panic that ends this thread alone.

#include <source_location>
#include <thread>
#include <utility>

#include "shell/panic.hpp"

namespace shell {

// Starts `body` on a detached thread. An exception that escapes the body is reported as a panic at `where`
// (a Panic at its own place) and ends only that thread. Throws std::system_error, as std::thread does, when
// no thread can be started; the caller decides what that means.
template <typename Body>
void start_thread(Body body, std::source_location where = std::source_location::current()) {
  std::thread([body = std::move(body), where]() mutable {
    try {
      body();
    } catch (...) {
      report_current_exception(where);
    }
  }).detach();
}

}  // namespace shell
