#pragma once
// The system's error texts in the program's one form: "{message} (os error {n})".

#include <cerrno>
#include <string>

namespace platform {

// The text for an errno value, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int code);

// The text for the errno of the call that just failed.
inline std::string last_os_error() {
  return os_error_text(errno);
}

// The result-code form of an errno, "{message} (0x8007XXXX)", for the errors that the page reads that way.
std::string result_code_text(int code);

// The text for a path holding a NUL, which the system would read only up to it: another, shorter name.
inline constexpr const char* kNulPath = "strings passed to WinAPI cannot contain NULs";

// Runs a system call again while it is interrupted by a signal.
template <typename F>
auto retry_eintr(F call) {
  decltype(call()) result;
  do result = call();
  while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace platform
