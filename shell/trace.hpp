#pragma once
// Start-up milestones on standard error, for the start-up benchmark: "trace {what} {ms}", ms read from the
// monotonic clock, which every process of the machine shares. Written only when SHELL_TRACE_START is set.

#include <string_view>

namespace shell {

void trace_start(std::string_view what, std::string_view detail = {});

}  // namespace shell
