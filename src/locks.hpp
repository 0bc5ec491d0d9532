#pragma once
// Lock files the page keeps in its download folders, so that two running copies never share one.

#include <expected>
#include <map>
#include <mutex>
#include <string>

#include "platform/fd.hpp"
#include "shell/call.hpp"

namespace quillmar_lib::locks {

// Managed state: the open, locked file of each lock this process holds, by canonical path.
class Locks {
 public:
  std::mutex mutex;
  std::map<std::string, platform::unique_fd> held;
};

// Task commands. lock_take answers "held", "busy" or "trouble: {}"; lock_release answers null.
std::expected<shell::Json, std::string> lock_take(Locks& locks, std::string path);
std::expected<shell::Json, std::string> lock_release(Locks& locks, std::string path);

}  // namespace quillmar_lib::locks
