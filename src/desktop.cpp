/*
 * Holds, under one mutex, the texts the page wants written at exit, then writes them through
 * platform::replace_file. take swaps the whole map out, so the writes run outside the lock and a
 * second exit write finds nothing.
 */
#include "src/desktop.hpp"

#include <cstdio>

#include "platform/file.hpp"

namespace quillmar_lib::desktop {

namespace fs = std::filesystem;

void ExitFiles::hold(std::string path, std::string text) {
  std::lock_guard lock(mutex_);
  // An empty text withdraws the path, which keeps every held text non-empty.
  if (text.empty())
    files_.erase(path);
  else
    files_.insert_or_assign(std::move(path), std::move(text));
}

std::map<std::string, std::string> ExitFiles::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(files_, {});
}

std::expected<shell::Json, std::string> desktop_exit_hold(ExitFiles& files, std::string path,
                                                          std::string text) {
  files.hold(std::move(path), std::move(text));
  return nullptr;
}

void desktop_exit_write(ExitFiles& files) {
  for (const auto& [path, text] : files.take()) {
    // A failed write is reported, and the loop goes on to the next file.
    auto written = write_replacing(path, text);
    if (!written)
      std::fprintf(stderr, "could not write %s on the way out: %s\n", path.c_str(), written.error().c_str());
  }
}

std::expected<void, std::string> write_replacing(const fs::path& path, std::string_view bytes) {
  auto written = platform::replace_file(path, bytes, 0644);
  if (!written) return std::unexpected(platform::file_error_text(written.error()));
  return {};
}

}  // namespace quillmar_lib::desktop
