#include "src/desktop.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <system_error>

#include "platform/error.hpp"
#include "platform/fd.hpp"

namespace quillmar_lib::desktop {

namespace fs = std::filesystem;

void ExitFiles::hold(std::string path, std::string text) {
  std::lock_guard lock(mutex_);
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
    auto written = write_replacing(path, text);
    if (!written)
      std::fprintf(stderr, "could not write %s on the way out: %s\n", path.c_str(), written.error().c_str());
  }
}

std::expected<void, std::string> write_replacing(const fs::path& path, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  // The system would read such a name only up to its NUL: another file.
  if (path.native().find('\0') != std::string::npos) return std::unexpected(platform::os_error_text(EINVAL));
  std::error_code error;
  fs::path target = path;
  if (fs::is_symlink(path, error)) {
    if (auto real = fs::canonical(path, error); !error) target = std::move(real);
  }
  fs::path temporary = target;
  temporary += "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";

  const auto fail = [&](int code) -> std::expected<void, std::string> {
    ::unlink(temporary.c_str());
    return std::unexpected(platform::os_error_text(code));
  };
  platform::unique_fd fd(platform::retry_eintr(
      [&] { return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }));
  if (!fd) return std::unexpected(platform::last_os_error());
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && ::fchmod(fd.get(), old.st_mode & 07777) != 0) return fail(errno);
  while (!bytes.empty()) {
    const auto n = platform::retry_eintr([&] { return ::write(fd.get(), bytes.data(), bytes.size()); });
    if (n < 0) return fail(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);
  return {};
}

}  // namespace quillmar_lib::desktop
