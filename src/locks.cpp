#include "src/locks.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <variant>

#include "platform/error.hpp"
#include "platform/file_lock.hpp"

namespace quillmar_lib::locks {
namespace {

// The one name of an existing file, whatever relative parts or links led to it.
std::expected<std::string, std::string> canonical(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected(platform::kNulPath);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(platform::last_os_error());
  return std::string(resolved.get());
}

// Whether the open file is the one now at the path: a lock file removed and made anew since it was locked is
// another file, which another copy may hold.
bool still_there(int fd, const std::string& path) {
  struct stat held {};
  struct stat now {};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
         held.st_ino == now.st_ino;
}

}  // namespace

std::expected<shell::Json, std::string> lock_take(Locks& locks, std::string path) {
  // Held throughout: the lock attempt never waits, so this stays short.
  std::lock_guard guard(locks.mutex);
  if (auto known = canonical(path)) {
    auto it = locks.held.find(*known);
    if (it != locks.held.end() && still_there(it->second.get(), *known)) return "held";
  }
  auto result = platform::lock_file(path);
  if (std::holds_alternative<platform::Held>(result)) return "busy";
  if (auto* failed = std::get_if<platform::LockFailed>(&result)) return "trouble: " + failed->text;
  auto key = canonical(path);
  if (!key) return "trouble: " + key.error();  // the new descriptor closes, giving the lock up
  locks.held[*key] = std::move(std::get<platform::Locked>(result).fd);
  return "held";
}

std::expected<shell::Json, std::string> lock_release(Locks& locks, std::string path) {
  auto key = canonical(path);
  if (!key) return nullptr;
  platform::unique_fd released;
  {
    std::lock_guard guard(locks.mutex);
    if (auto it = locks.held.find(*key); it != locks.held.end()) {
      released = std::move(it->second);
      locks.held.erase(it);
    }
  }
  return nullptr;
}

}  // namespace quillmar_lib::locks
