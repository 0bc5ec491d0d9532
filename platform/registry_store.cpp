#include "platform/registry_store.hpp"

#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "kestle/data.hpp"
#include "kestle/utf8.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/file.hpp"
#include "platform/json.hpp"

namespace platform::registry {

namespace {

constexpr std::string_view kFormat = "quillmar registry";
constexpr int kVersion = 1;
constexpr std::size_t kMaxKeyName = 255;      // UTF-16 units of one key name
constexpr std::size_t kMaxValueName = 16383;  // UTF-16 units of one value name
constexpr std::size_t kMaxValueData = 1
                                      << 20;  // bytes of one value, so one call cannot swell the shared file
constexpr std::size_t kMaxKeyDepth = 512;     // names in one key path, as deep as the registry's trees go
// Bytes of the whole file. Every change rewrites and flushes all of it while the caller waits, on the main
// thread for the page's commands, so it stays small enough to write in a few tens of milliseconds.
constexpr std::size_t kMaxStoreBytes = 4 << 20;
// How long a change waits for the store's lock while the copies holding it change nothing. Changes run on the
// main thread, and a copy that stalled while it held the lock must not freeze this one's window; copies that
// keep writing are waited for.
constexpr auto kLockWait = std::chrono::seconds(1);

// Names compare as the registry compares them: each character by its upper case.
bool same_name(std::string_view a, std::string_view b) {
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t x = kestle::next_code_point(a, i), y = kestle::next_code_point(b, j);
    if (x == y) continue;
    if (!unicode ||
        towupper_l(static_cast<wint_t>(x), unicode) != towupper_l(static_cast<wint_t>(y), unicode))
      return false;
  }
  return i == a.size() && j == b.size();
}

// A key path as its names; "" is the root, one trailing "\" is allowed.
std::expected<std::vector<std::string_view>, int> split_key(std::string_view key) {
  if (key.find('\0') != std::string_view::npos) return std::unexpected(kInvalidParameter);
  std::vector<std::string_view> names;
  if (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  if (key.empty()) return names;
  std::size_t start = 0;
  while (true) {
    auto end = key.find('\\', start);
    auto name = key.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (name.empty()) return std::unexpected(kBadPathname);
    if (kestle::utf16_length(name) > kMaxKeyName || names.size() == kMaxKeyDepth)
      return std::unexpected(kInvalidParameter);
    names.push_back(name);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return names;
}

int check_value_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos || kestle::utf16_length(name) > kMaxValueName)
    return kInvalidParameter;
  return 0;
}

}  // namespace

std::vector<std::uint8_t> text_data(std::string_view utf8) {
  auto data = kestle::utf16le_from_utf8(utf8);
  data.insert(data.end(), {0, 0});
  return data;
}

// The tree as read from the file. Snapshots are never changed once loaded; a write works on a copy.
struct Store::Node {
  std::string name;
  std::vector<std::pair<std::string, Value>> values;
  std::vector<Node> keys;

  Node* child(std::string_view n) {
    for (auto& k : keys)
      if (same_name(k.name, n)) return &k;
    return nullptr;
  }
  const Node* child(std::string_view n) const { return const_cast<Node*>(this)->child(n); }
  Value* value(std::string_view n) {
    for (auto& [value_name, v] : values)
      if (same_name(value_name, n)) return &v;
    return nullptr;
  }
};

// The file a snapshot was read from is kept open: while it is, no file written later can be given its inode,
// so a file with the same inode, size and time stamp is this one and not a newer one written within one tick
// of the clock.
struct Store::Snapshot {
  unique_fd file;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  std::shared_ptr<const Node> root;
};

namespace {

using Json = nlohmann::ordered_json;

template <typename NodeT>
Json node_json(const NodeT& node) {
  Json values = Json::array();
  for (const auto& [name, v] : node.values)
    values.push_back(
        {{"name", name}, {"type", static_cast<std::uint32_t>(v.type)}, {"data", kestle::base16(v.data)}});
  Json keys = Json::array();
  for (const auto& k : node.keys) keys.push_back(node_json(k));
  return {{"name", node.name}, {"values", std::move(values)}, {"keys", std::move(keys)}};
}

// Whether the object has the member with exactly this value; any other type is simply not equal.
bool member_is(const Json& j, const char* key, const Json& want) {
  auto it = j.find(key);
  return it != j.end() && *it == want;
}

template <typename NodeT>
bool node_from_json(const Json& j, NodeT& node, int depth) {
  if (depth > static_cast<int>(kMaxKeyDepth) || !j.is_object()) return false;
  auto name = j.find("name");
  auto values = j.find("values");
  auto keys = j.find("keys");
  if (name == j.end() || !name->is_string() || values == j.end() || !values->is_array() || keys == j.end() ||
      !keys->is_array())
    return false;
  node.name = name->get<std::string>();
  for (const auto& v : *values) {
    if (!v.is_object() || !v.contains("name") || !v["name"].is_string() || !v.contains("type") ||
        !v["type"].is_number_unsigned() || !v.contains("data") || !v["data"].is_string())
      return false;
    auto data = kestle::from_base16(v["data"].get<std::string>());
    if (!data) return false;
    node.values.emplace_back(v["name"].get<std::string>(),
                             Value{Type{v["type"].get<std::uint32_t>()}, *data});
  }
  for (const auto& k : *keys) {
    node.keys.emplace_back();
    if (!node_from_json(k, node.keys.back(), depth + 1)) return false;
  }
  return true;
}

}  // namespace

Store::Store(std::filesystem::path file) : file_(std::move(file)) {}
Store::~Store() = default;

Store& Store::user() {
  static Store* store = [] {
    std::filesystem::path file;
    if (const char* own = std::getenv("QUILLMAR_REGISTRY"); own && *own) {
      file = own;
    } else {
      const char* config = std::getenv("XDG_CONFIG_HOME");
      const char* home = std::getenv("HOME");
      std::filesystem::path base = config && *config == '/' ? std::filesystem::path(config)
                                   : home && *home          ? std::filesystem::path(home) / ".config"
                                                            : std::filesystem::path("/tmp");
      file = base / "quillmar" / "registry.json";
    }
    return new Store(std::move(file));  // kept to the end: watcher threads may still use it
  }();
  return *store;
}

std::expected<std::shared_ptr<const Store::Node>, int> Store::load() {
  // A store that is no regular file, such as a named pipe, is never waited on: the theme is read from it on
  // the main thread before any window.
  auto opened = open_document(file_);
  if (!opened) {
    if (opened.error().code == ENOENT) return std::make_shared<const Node>();
    return std::unexpected(kIoFailed);
  }
  unique_fd fd = std::move(*opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(kIoFailed);
  {
    std::lock_guard lock(mutex_);
    if (cached_ && cached_->device == st.st_dev && cached_->inode == st.st_ino &&
        cached_->size == st.st_size && cached_->modified.tv_sec == st.st_mtim.tv_sec &&
        cached_->modified.tv_nsec == st.st_mtim.tv_nsec)
      return cached_->root;
  }
  std::string text;
  if (!read_all(fd.get(), text)) return std::unexpected(kIoFailed);
  auto json = parse_json(text);
  auto root = std::make_shared<Node>();
  if (!json || !json->is_object() || !member_is(*json, "format", std::string(kFormat)) ||
      !member_is(*json, "version", kVersion) || !json->contains("root") ||
      !node_from_json((*json)["root"], *root, 0))
    return std::unexpected(kBadStore);
  auto snapshot =
      std::make_shared<Snapshot>(Snapshot{std::move(fd), st.st_dev, st.st_ino, st.st_size, st.st_mtim, root});
  std::lock_guard lock(mutex_);
  cached_ = snapshot;
  return snapshot->root;
}

// Runs `change` on a copy of the newest tree under the store's file lock, and puts the copy in place when the
// change says it changed something. `change(Node&, bool& changed)` answers 0 or an error number.
template <typename Change>
int Store::update(Change change) {
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  auto lock_path = file_;
  lock_path += ".lock";
  unique_fd lock(retry_eintr([&] { return ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); }));
  if (!lock) return kIoFailed;
  auto give_up = std::chrono::steady_clock::now() + kLockWait;
  struct stat seen {};
  ::stat(file_.c_str(), &seen);
  while (retry_eintr([&] { return ::flock(lock.get(), LOCK_EX | LOCK_NB); }) != 0) {
    if (errno != EWOULDBLOCK) return kIoFailed;
    const auto now = std::chrono::steady_clock::now();
    struct stat current {};
    ::stat(file_.c_str(), &current);
    if (current.st_ino != seen.st_ino || current.st_mtim.tv_sec != seen.st_mtim.tv_sec ||
        current.st_mtim.tv_nsec != seen.st_mtim.tv_nsec) {
      seen = current;
      give_up = now + kLockWait;
    }
    if (now >= give_up) return kTimeout;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  auto current = load();
  if (!current) return current.error();
  struct stat loaded {};
  const auto loaded_size = ::stat(file_.c_str(), &loaded) == 0 ? static_cast<std::size_t>(loaded.st_size) : 0;
  Node root = **current;
  bool changed = false;
  if (int code = change(root, changed); code != 0 || !changed) return code;

  auto text = Json{{"format", kFormat}, {"version", kVersion}, {"root", node_json(root)}}.dump(
      1, ' ', false, Json::error_handler_t::replace);
  text += '\n';
  // A store already past the bound may still shrink.
  if (text.size() > kMaxStoreBytes && text.size() > loaded_size) return kNoResources;
  // The store is private to its user.
  if (!replace_file(file_, text, 0600)) return kIoFailed;
  return 0;
}

namespace {

template <typename NodeT>
NodeT* find_key(NodeT* root, const std::vector<std::string_view>& names) {
  for (auto name : names) {
    if (!root) return nullptr;
    root = root->child(name);
  }
  return root;
}

template <typename NodeT>
NodeT* make_key(NodeT& root, const std::vector<std::string_view>& names, bool& changed) {
  NodeT* at = &root;
  for (auto name : names) {
    auto* next = at->child(name);
    if (!next) {
      at->keys.push_back(NodeT{std::string(name), {}, {}});
      next = &at->keys.back();
      changed = true;
    }
    at = next;
  }
  return at;
}

}  // namespace

std::expected<Value, int> Store::get(std::string_view key, std::string_view name) {
  auto names = split_key(key);
  if (!names) return std::unexpected(names.error());
  if (int code = check_value_name(name)) return std::unexpected(code);
  auto root = load();
  if (!root) return std::unexpected(root.error());
  auto* node = const_cast<Node*>(find_key(root->get(), *names));
  if (!node) return std::unexpected(kNotFound);
  auto* value = node->value(name);
  if (!value) return std::unexpected(kNotFound);
  return *value;
}

std::expected<bool, int> Store::has_key(std::string_view key) {
  auto names = split_key(key);
  if (!names) return std::unexpected(names.error());
  auto root = load();
  if (!root) return std::unexpected(root.error());
  return find_key(root->get(), *names) != nullptr;
}

int Store::create_key(std::string_view key) {
  auto names = split_key(key);
  if (!names) return names.error();
  return update([&](Node& root, bool& changed) {
    make_key(root, *names, changed);
    return 0;
  });
}

int Store::set(std::string_view key, std::string_view name, const Value& value) {
  auto names = split_key(key);
  if (!names) return names.error();
  if (int code = check_value_name(name)) return code;
  if (value.data.size() > kMaxValueData) return kInvalidParameter;
  return update([&](Node& root, bool& changed) {
    auto* node = make_key(root, *names, changed);
    if (auto* old = node->value(name)) {
      if (*old != value) *old = value, changed = true;
    } else {
      node->values.emplace_back(std::string(name), value);
      changed = true;
    }
    return 0;
  });
}

std::expected<bool, int> Store::set_if_different(std::string_view key, std::string_view name,
                                                 const Value& value, std::size_t compare_limit) {
  auto names = split_key(key);
  if (!names) return std::unexpected(names.error());
  if (int code = check_value_name(name)) return std::unexpected(code);
  if (value.data.size() > kMaxValueData) return std::unexpected(kInvalidParameter);
  bool wrote = false;
  int code = update([&](Node& root, bool& changed) {
    auto* node = make_key(root, *names, changed);
    auto* old = node->value(name);
    if (old && old->data.size() <= compare_limit && old->data == value.data) return 0;
    if (old)
      *old = value;
    else
      node->values.emplace_back(std::string(name), value);
    changed = wrote = true;
    return 0;
  });
  if (code != 0) return std::unexpected(code);
  return wrote;
}

int Store::remove_value(std::string_view key, std::string_view name) {
  auto names = split_key(key);
  if (!names) return names.error();
  if (int code = check_value_name(name)) return code;
  return update([&](Node& root, bool& changed) {
    auto* node = find_key(&root, *names);
    if (!node) return kNotFound;
    auto& values = node->values;
    for (auto it = values.begin(); it != values.end(); ++it) {
      if (same_name(it->first, name)) {
        values.erase(it);
        changed = true;
        return 0;
      }
    }
    return kNotFound;
  });
}

int Store::remove_tree(std::string_view key) {
  auto names = split_key(key);
  if (!names) return names.error();
  if (names->empty()) return kInvalidParameter;
  auto parent_names = *names;
  auto last = parent_names.back();
  parent_names.pop_back();
  return update([&](Node& root, bool& changed) {
    auto* parent = find_key(&root, parent_names);
    if (!parent) return kNotFound;
    auto& keys = parent->keys;
    for (auto it = keys.begin(); it != keys.end(); ++it) {
      if (same_name(it->name, last)) {
        keys.erase(it);
        changed = true;
        return 0;
      }
    }
    return kNotFound;
  });
}

std::optional<std::uint32_t> read_user_dword(std::string_view key, std::string_view name) {
  auto value = Store::user().get(key, name);
  if (!value || value->type != Type::dword || value->data.size() != 4) return std::nullopt;
  const auto& d = value->data;
  return static_cast<std::uint32_t>(d[0] | (d[1] << 8) | (d[2] << 16) |
                                    (static_cast<std::uint32_t>(d[3]) << 24));
}

std::optional<std::string> Store::values_text(std::string_view key) {
  auto names = split_key(key);
  if (!names) return std::nullopt;
  auto root = load();
  if (!root) return std::nullopt;
  const auto* node = find_key(root->get(), *names);
  if (!node) return std::nullopt;
  Json values = Json::array();
  for (const auto& [name, v] : node->values)
    values.push_back({name, static_cast<std::uint32_t>(v.type), kestle::base16(v.data)});
  return values.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace platform::registry
