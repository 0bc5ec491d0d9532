#include "src/locks.hpp"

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

}  // namespace

std::expected<shell::Json, std::string> lock_take(Locks& locks, std::string path) {
  // Held throughout: the lock attempt never waits, so this stays short.
  std::lock_guard guard(locks.mutex);
  if (auto known = canonical(path); known && locks.held.contains(*known)) return "held";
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
