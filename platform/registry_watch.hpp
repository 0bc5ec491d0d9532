#pragma once
// Waiting for another running copy (or this one) to change a key of the registry store.

#include <memory>
#include <optional>
#include <string>

#include "platform/registry_store.hpp"

namespace platform::registry {

// Waits for a change to the values of one key (not of its subkeys) made by any running copy.
// The key need not exist: its making with values, and its removal, count as changes.
class KeyWatch {
 public:
  enum class Wait { changed, woken, failed };

  // Nothing when the store's folder cannot be watched.
  static std::unique_ptr<KeyWatch> open(Store& store, std::string key);
  ~KeyWatch();

  // Blocks until the key's values differ from what the last wait (or open) saw, until wake() is called, or
  // until watching fails. One thread waits at a time.
  Wait wait();
  // Makes a wait under way (or the next one) return `woken`. Any thread.
  void wake();

 private:
  KeyWatch(Store& store, std::string key, int inotify_fd, int wake_fd);

  Store& store_;
  std::string key_;
  int inotify_fd_;
  int wake_fd_;
  std::optional<std::string> seen_;
};

}  // namespace platform::registry
