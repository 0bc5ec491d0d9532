#pragma once
// The process's one log, and the stick file beside it.

#include <expected>
#include <string>
#include <string_view>

namespace quillmar_lib::log {

// The tag of every line the native side writes itself.
inline constexpr std::string_view kNativeTag = "core";

// Writes one line; never fails. Any thread, before and after the log is started.
void log_write(std::string_view tag, std::string_view text);

}  // namespace quillmar_lib::log
