/*
 * Stands in for the program's log_write, keeping each line's text, with its first argument
 * ignored, in one mutex-guarded vector. lines returns a copy, contains searches that copy, and
 * clear empties it between tests, so lines logged from any thread can be checked.
 */
#include "tests/engine/log_capture.hpp"

#include <algorithm>
#include <mutex>

#include "src/log.hpp"

namespace {
std::mutex mutex;
std::vector<std::string> captured;
}  // namespace

namespace quillmar_lib::log {
void log_write(std::string_view, std::string_view text) {
  std::lock_guard lock(mutex);
  captured.emplace_back(text);
}
}  // namespace quillmar_lib::log

namespace test_log {
std::vector<std::string> lines() {
  std::lock_guard lock(mutex);
  return captured;
}
bool contains(const std::string& line) {
  const auto all = lines();
  return std::find(all.begin(), all.end(), line) != all.end();
}
void clear() {
  std::lock_guard lock(mutex);
  captured.clear();
}
}  // namespace test_log
