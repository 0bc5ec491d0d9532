#pragma once
// Fatal errors ("panics"): where they are reported and how each thread survives or ends with them.
//
// A panic on the main thread ends the process with code 101. A panic anywhere else ends only the work that
// raised it: a task answers "the command panicked: {}", a thread body logs it and ends. Every panic is first
// handed to the installed hook (the program logs "panic at {}: {}"), which passes it on to the hook installed
// before it.

#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace shell {

// Raised by code that cannot go on; caught at the edge of each task, thread and callback.
class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message, std::source_location where = std::source_location::current())
      : std::runtime_error(message), where_(where) {}
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

// place is "{file}:{line}".
using PanicHook = std::function<void(std::string_view place, std::string_view message)>;

// Installs a hook and answers the one installed before it (at first: a line on standard error).
PanicHook set_panic_hook(PanicHook hook);

// Hands one panic to the installed hook. Any thread.
void report_panic(std::string_view place, std::string_view message);
void report_panic(const std::source_location& where, std::string_view message);

// "{file}:{line}", the file named from the source root (shell/app.cpp).
std::string panic_place(const std::source_location& where);

// Reports a panic on the main thread and ends the process with code 101.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// Reports whatever the current exception is (the handler of a catch (...)) and ends the process with code
// 101.
[[noreturn]] void fatal_current_exception(std::source_location where = std::source_location::current());

// Reports the current exception as a panic and answers its message. For the catch (...) at a thread's edge.
std::string report_current_exception(std::source_location where = std::source_location::current());

// Ends the process at once with this code: standard streams flushed, no destructors, no run events.
[[noreturn]] void end_process(int code);

// Makes an exception that escapes to std::terminate a fatal error with code 101 rather than an abort.
void install_terminate_handler();

inline constexpr int kFatalExitCode = 101;

}  // namespace shell
