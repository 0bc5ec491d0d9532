#pragma once
// Exclusive whole-file locks that belong to one open file, like a lock on a handle: a second open of the same
// file, in this process or another, finds it held until the first is closed.

#include <string>
#include <variant>

#include "platform/fd.hpp"

namespace platform {

// The file is now locked through this descriptor; closing it gives the lock up.
struct Locked {
  unique_fd fd;
};
// Another open file holds a lock on it.
struct Held {};
// The file could not be opened or locked: "{message} (os error {n})".
struct LockFailed {
  std::string text;
};

using LockResult = std::variant<Locked, Held, LockFailed>;

// Opens the file for reading and writing (made empty when missing, its content kept, its folder never made)
// and tries an exclusive lock on all of it without waiting. A path holding a NUL fails with kNulPath.
LockResult lock_file(const std::string& path);

}  // namespace platform
