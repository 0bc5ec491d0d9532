#pragma once
// The per-user registry: keys of values kept in one file of the user's, shared by every running copy.
//
// Key paths are names joined by "\"; names of keys and values compare without regard to case and keep the
// case they were made with. The empty value name is the key's default value. Results carry the registry's own
// error numbers (below), so callers can word them the way the registry's users expect.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

// Error numbers, as the registry's callers know them.
inline constexpr int kNotFound = 2;            // the key or the value is absent
inline constexpr int kInvalidParameter = 87;   // a name holding NUL, one too long, or a key path too deep
inline constexpr int kBadPathname = 161;       // an empty name inside a key path
inline constexpr int kMoreData = 234;          // the value does not fit the caller's buffer
inline constexpr int kBadStore = 1009;         // the store file is torn or not ours: never replaced
inline constexpr int kIoFailed = 1016;         // the store file could not be read or written
inline constexpr int kNoResources = 1450;      // the store would grow past its bound
inline constexpr int kTimeout = 1460;          // another copy held the store's lock past the wait's bound
inline constexpr int kUnsupportedType = 1630;  // the value has another type than the caller takes

enum class Type : std::uint32_t {
  none = 0,
  sz = 1,
  expand_sz = 2,
  binary = 3,
  dword = 4,
  multi_sz = 7,
  qword = 11
};

struct Value {
  Type type = Type::none;
  std::vector<std::uint8_t> data;
  bool operator==(const Value&) const = default;
};

// A text as the registry keeps it: UTF-16 little-endian with a two-byte terminator.
std::vector<std::uint8_t> text_data(std::string_view utf8);

class Store {
 public:
  // A store kept in `file`; its folder is made on the first write.
  explicit Store(std::filesystem::path file);
  ~Store();

  // The current user's store: $QUILLMAR_REGISTRY when set, else $XDG_CONFIG_HOME (or ~/.config)
  // /quillmar/registry.json. Made on first use and kept for the life of the process.
  static Store& user();

  const std::filesystem::path& file() const { return file_; }

  std::expected<Value, int> get(std::string_view key, std::string_view name);
  // True when the key exists.
  std::expected<bool, int> has_key(std::string_view key);
  // Makes the key and every missing parent; succeeds when it exists already.
  int create_key(std::string_view key);
  // Makes the key as create_key does and sets the value.
  int set(std::string_view key, std::string_view name, const Value& value);
  // Makes the key and sets the value unless it already holds the same data, of at most `compare_limit` bytes
  // (its type is then kept). Answers whether it wrote; compare and write are one step under the store's lock.
  std::expected<bool, int> set_if_different(std::string_view key, std::string_view name, const Value& value,
                                            std::size_t compare_limit);
  int remove_value(std::string_view key, std::string_view name);
  // Removes the key with all its subkeys and values. The root itself is never removed.
  int remove_tree(std::string_view key);

 private:
  struct Node;
  struct Snapshot;
  friend class KeyWatch;
  std::expected<std::shared_ptr<const Node>, int> load();
  // The key's values in one comparable text, or nothing when the key is absent or the store unreadable.
  std::optional<std::string> values_text(std::string_view key);
  template <typename Change>
  int update(Change change);

  std::filesystem::path file_;
  std::mutex mutex_;  // guards the cached snapshot only
  std::shared_ptr<Snapshot> cached_;
};

// The current user's 32-bit value, or nothing on any failure (absent, another type, an unreadable store).
std::optional<std::uint32_t> read_user_dword(std::string_view key, std::string_view name);

}  // namespace platform::registry
