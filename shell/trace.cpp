/*
 * Prints one start-up milestone to standard error when SHELL_TRACE_START is set, stamped in
 * milliseconds from the monotonic clock; what and detail are printed back to back, with no space
 * between them.
 */
#include "shell/trace.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace shell {

void trace_start(std::string_view what, std::string_view detail) {
  // This is read once, on the first call, so setting or clearing the variable later in the run
  // changes nothing.
  static const bool on = std::getenv("SHELL_TRACE_START") != nullptr;
  if (!on) return;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::fprintf(stderr, "trace %.*s%.*s %.3f\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data(),
               static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6);
}

}  // namespace shell
