#pragma once
// The process's one log, and the stick file beside it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.hpp"
#include "shell/call.hpp"

namespace quillmar_lib::log {

// The tag of every line the native side writes itself.
inline constexpr std::string_view kNativeTag = "core";
// The tag of the page's own lines.
inline constexpr std::string_view kPageTag = "page";

// A file takes this many lines, then the ceiling line, then nothing.
inline constexpr std::uint64_t kCeiling = 100000;
inline constexpr std::string_view kCeilingLine = "# stopped here, at the ceiling of lines in one file\n";

// Writes one line; never fails. Any thread, before and after the log is started.
void log_write(std::string_view tag, std::string_view text);

// Page commands.
std::expected<shell::Json, std::string> log_line(std::string text);
std::expected<shell::Json, std::string> log_start(std::string folder);
std::expected<shell::Json, std::string> log_stick(std::string text);

// Names the stick file from the home folder; with an empty home no stick file is ever written.
void log_stick_path(std::string_view home, std::string_view package_name);

// Writes through "{stem}.{pid}.tmp" beside the path and a rename, so no reader sees half a file. Failures are
// ignored; a failed rename removes the temporary file.
void write_atomically(const std::filesystem::path& path, std::string_view bytes);

// The pieces below stand behind the functions above; tests use their own instances.

// Milliseconds since 1970 for a clock reading; 0 before 1970 or past the last valid tick.
std::uint64_t tick_of(std::int64_t seconds, std::int64_t nanoseconds);
std::uint64_t now_tick();

// "hh24:mm:ss.ttt {pid} {tag padded to five} {text}\n".
std::string format_line(std::uint64_t tick, std::string_view tag, std::string_view text);

// Holds lines until started, then writes them to one file up to the ceiling, or drops them when off.
class Sink {
 public:
  void write(std::string line);
  // Answers the log file's path as text, the empty text when the folder is empty, or the error text.
  std::expected<std::string, std::string> start(std::string_view folder);

 private:
  enum class State { holding, writing, off };
  std::mutex mutex_;
  State state_ = State::holding;
  std::vector<std::string> held_;
  platform::unique_fd file_;
  std::uint64_t count_ = 0;  // lines handed to the file, the ceiling line included
};

// The stick file's path, set once, and the latest text stuck before it was set.
class Stick {
 public:
  void set_path(std::filesystem::path path);
  void stick(std::string content);

 private:
  std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
  std::optional<std::string> pending_;
};

// "{iso time} {pid} page\n{text}\n".
std::string stick_content(std::uint64_t tick, std::string_view text);

}  // namespace quillmar_lib::log
