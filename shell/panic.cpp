#include "shell/panic.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <utility>

namespace shell {
namespace {

void to_stderr(std::string_view place, std::string_view message) {
  std::string line = "panic at ";
  line.append(place).append(": ").append(message).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

PanicHook& hook() {
  static PanicHook h = to_stderr;
  return h;
}

// The source root as the compiler was given it: absolute, or relative to the build folder where a compiler
// cache rewrote the paths. Every file of the tree was named the same way, so this file's own name shows it.
std::string_view source_root() {
  constexpr std::string_view self = "shell/panic.cpp";
  const std::string_view here = std::source_location::current().file_name();
  return here.ends_with(self) ? here.substr(0, here.size() - self.size()) : std::string_view();
}

std::string current_exception_message() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

}  // namespace

PanicHook set_panic_hook(PanicHook next) {
  std::lock_guard lock(hook_mutex());
  return std::exchange(hook(), std::move(next));
}

void report_panic(std::string_view place, std::string_view message) {
  PanicHook h;
  {
    std::lock_guard lock(hook_mutex());
    h = hook();
  }
  // A hook that fails must not turn one panic into a crash.
  try {
    if (h) h(place, message);
  } catch (...) {
    to_stderr(place, message);
  }
}

std::string panic_place(const std::source_location& where) {
  std::string_view file = where.file_name();
  if (const auto root = source_root(); file.starts_with(root)) file.remove_prefix(root.size());
  return std::string(file) + ":" + std::to_string(where.line());
}

void report_panic(const std::source_location& where, std::string_view message) {
  report_panic(panic_place(where), message);
}

void fatal(std::string_view message, std::source_location where) {
  report_panic(where, message);
  end_process(kFatalExitCode);
}

std::string report_current_exception(std::source_location where) {
  try {
    throw;
  } catch (const Panic& p) {
    report_panic(p.where(), p.what());
    return p.what();
  } catch (...) {
    auto message = current_exception_message();
    report_panic(where, message);
    return message;
  }
}

void fatal_current_exception(std::source_location where) {
  report_current_exception(where);
  end_process(kFatalExitCode);
}

void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

void install_terminate_handler() {
  std::set_terminate([] {
    if (std::current_exception()) {
      fatal_current_exception();
    }
    fatal("terminate called without an active exception");
  });
}

}  // namespace shell
