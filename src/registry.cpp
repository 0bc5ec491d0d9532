#include "src/registry.hpp"

#include <cstdint>
#include <cstdio>
#include <span>
#include <type_traits>
#include <vector>

#include "kestle/excerpt.hpp"
#include "kestle/utf8.hpp"
#include "platform/registry_store.hpp"

namespace quillmar_lib::registry {

namespace store = platform::registry;

namespace {

constexpr std::size_t kTextBuffer = 4096;
constexpr std::size_t kBinaryBuffer = 2048;
constexpr std::size_t kCompareBuffer = 2048;
constexpr std::size_t kAssocUnits = 2048;

// The classes root is the user's own classes: this system has no machine-wide store to merge in.
constexpr std::string_view kClasses = "Software\\Classes";

constexpr std::uint32_t kNoRoom = 0x80004003;  // the answer does not fit, and is never cut short

template <typename... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  auto add = [&](const auto& part) {
    if constexpr (std::is_arithmetic_v<std::decay_t<decltype(part)>>)
      out += std::to_string(part);
    else
      out += part;
  };
  (add(parts), ...);
  return out;
}

std::uint32_t result_code(int error) {
  return 0x80070000u | (static_cast<std::uint32_t>(error) & 0xFFFFu);
}

std::expected<std::string, std::string> root_key(std::string_view root, std::string_view key) {
  if (root == "user") return std::string(key);
  if (root == "classes") return key.empty() ? std::string(kClasses) : cat(kClasses, "\\", key);
  return std::unexpected(cat("registry: no root named ", kestle::excerpt(root), "; it's classes or user"));
}

bool is_text(store::Type type) {
  return type == store::Type::sz || type == store::Type::expand_sz;
}

// A text value's data as the registry answers it to a reader: always ending in one terminator.
std::vector<std::uint8_t> terminated(std::vector<std::uint8_t> data) {
  if (data.size() % 2) data.push_back(0);
  auto n = data.size();
  if (n < 2 || data[n - 1] != 0 || data[n - 2] != 0) data.insert(data.end(), {0, 0});
  return data;
}

// Reads a text value as a reader with a buffer of `room` bytes does: error 1630 for another type, 234 when it
// does not fit with its terminator.
std::expected<std::string, int> read_text(std::string_view key, std::string_view name, std::size_t room) {
  auto value = store::Store::user().get(key, name);
  if (!value) return std::unexpected(value.error());
  if (!is_text(value->type)) return std::unexpected(store::kUnsupportedType);
  auto data = terminated(std::move(value->data));
  if (data.size() > room) return std::unexpected(store::kMoreData);
  return kestle::utf8_from_utf16le(std::span(data).first(data.size() - 2));
}

// The Unicode White_Space characters, which with "\" make a key blank.
bool is_blank(std::string_view key) {
  static const std::string_view blanks[] = {
      "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
      "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
      "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000", "\\"};
  while (!key.empty()) {
    bool matched = false;
    for (auto blank : blanks) {
      if (key.starts_with(blank)) {
        key.remove_prefix(blank.size());
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

// The program a command line starts: its first word, or the quoted text it begins with.
std::string first_word(std::string_view command) {
  while (!command.empty() && (command.front() == ' ' || command.front() == '\t')) command.remove_prefix(1);
  if (command.starts_with('"')) {
    command.remove_prefix(1);
    return std::string(command.substr(0, command.find('"')));
  }
  return std::string(command.substr(0, command.find_first_of(" \t")));
}

struct Association {
  std::string program;     // the ProgID, empty when it names none
  std::string executable;  // the program that opens it
};

// Resolves what opens a file type (".x") or a link scheme from the classes keys: a type names its ProgID in
// its default value, and the ProgID's open command (else the type's own) names the program; a scheme's own
// key holds its open command.
std::expected<std::optional<Association>, std::uint32_t> resolve(bool scheme, std::string_view name) {
  if (name.empty()) return std::unexpected(result_code(store::kInvalidParameter));
  auto command_of = [&](std::string_view key) -> std::expected<std::optional<std::string>, std::uint32_t> {
    auto text = read_text(cat(kClasses, "\\", key, "\\shell\\open\\command"), "", SIZE_MAX);
    if (text) return *text;
    if (text.error() == store::kNotFound || text.error() == store::kUnsupportedType) return std::nullopt;
    return std::unexpected(result_code(text.error()));
  };
  Association found;
  std::optional<std::string> command;
  if (!scheme) {
    auto progid = read_text(cat(kClasses, "\\", name), "", SIZE_MAX);
    if (!progid && progid.error() != store::kNotFound && progid.error() != store::kUnsupportedType)
      return std::unexpected(result_code(progid.error()));
    if (progid && !progid->empty() && progid->find('\\') == std::string::npos) {
      found.program = *progid;
      auto own = command_of(*progid);
      if (!own) return std::unexpected(own.error());
      command = *own;
    }
  }
  if (!command) {
    auto own = command_of(name);
    if (!own) return std::unexpected(own.error());
    command = *own;
  }
  if (!command) return std::nullopt;
  found.executable = first_word(*command);
  if (found.executable.empty()) return std::nullopt;
  return found;
}

}  // namespace

std::expected<shell::Json, std::string> registry_get(std::string root, std::string key, std::string name) {
  auto full = root_key(root, key);
  if (!full) return std::unexpected(full.error());
  auto text = read_text(*full, name, kTextBuffer);
  if (text) return shell::Json(*text);
  if (text.error() == store::kNotFound) return nullptr;
  return std::unexpected(
      cat("registry: could not read ", kestle::excerpt(key), ", windows error ", text.error()));
}

std::expected<shell::Json, std::string> registry_get_binary(std::string root, std::string key,
                                                            std::string name) {
  auto full = root_key(root, key);
  if (!full) return std::unexpected(full.error());
  auto value = store::Store::user().get(*full, name);
  int error = !value                               ? value.error()
              : value->type != store::Type::binary ? store::kUnsupportedType
              : value->data.size() > kBinaryBuffer ? store::kMoreData
                                                   : 0;
  if (error == store::kNotFound) return nullptr;
  if (error)
    return std::unexpected(cat("registry: could not read ", kestle::excerpt(key), ", windows error ", error));
  shell::Json bytes = shell::Json::array();
  for (auto b : value->data) bytes.push_back(b);
  return bytes;
}

std::expected<shell::Json, std::string> registry_set(std::string key, std::string name, std::string value) {
  auto wrote = store::Store::user().set_if_different(key, name, {store::Type::sz, store::text_data(value)},
                                                     kCompareBuffer);
  if (wrote) return *wrote;
  // The store fails a write as a whole; only a failed file write, or one the store has no room for, is the
  // write's own failure.
  auto verb = wrote.error() == store::kIoFailed || wrote.error() == store::kNoResources ? "write" : "open";
  return std::unexpected(
      cat("registry: could not ", verb, " ", kestle::excerpt(key), ", windows error ", wrote.error()));
}

std::expected<shell::Json, std::string> registry_delete(std::string key, std::string name) {
  int code = store::Store::user().remove_value(key, name);
  if (code == 0) return true;
  if (code == store::kNotFound) return false;
  return std::unexpected(
      cat("registry: could not delete from ", kestle::excerpt(key), ", windows error ", code));
}

std::expected<shell::Json, std::string> registry_delete_key(std::string key) {
  if (is_blank(key))
    return std::unexpected(
        "registry: a blank key would be all of HKEY_CURRENT_USER, which is never quillmar's to delete");
  int code = store::Store::user().remove_tree(key);
  if (code == 0) return true;
  if (code == store::kNotFound) return false;
  return std::unexpected(cat("registry: could not delete ", kestle::excerpt(key), ", windows error ", code));
}

std::expected<shell::Json, std::string> registry_opens(std::string name) {
  std::uint32_t flags = !name.empty() && name.front() == '.' ? 0 : kAssocIsProtocol;
  auto executable = ask_what_opens(flags, kAssocExecutable, name);
  if (!executable) return std::unexpected(executable.error());
  if (!*executable) return nullptr;
  auto program = ask_what_opens(flags, kAssocProgId, name);
  if (!program) return std::unexpected(program.error());
  return shell::Json{{"program", program->value_or("")}, {"executable", **executable}};
}

// Associations are answered from the store on every question, so a change needs no announcing here.
std::expected<shell::Json, std::string> registry_notify() {
  return nullptr;
}

std::expected<std::optional<std::string>, std::string> ask_what_opens(std::uint32_t flags, std::uint32_t what,
                                                                      std::string_view name) {
  flags |= kAssocNoTruncate;
  auto fail = [&](std::uint32_t code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", code);
    return std::unexpected(
        cat("registry: could not ask what opens ", kestle::excerpt(name), ", windows error ", hex));
  };
  auto found = resolve((flags & kAssocIsProtocol) != 0, name);
  if (!found) return fail(found.error());
  if (!*found) return std::optional<std::string>{};
  std::string answer;
  if (what == kAssocExecutable)
    answer = (*found)->executable;
  else if (what == kAssocProgId)
    answer = (*found)->program;
  else
    return fail(result_code(store::kInvalidParameter));
  if (answer.empty()) return std::optional<std::string>{};
  if (kestle::utf16_length(answer) >= kAssocUnits) return fail(kNoRoom);
  return answer;
}

std::optional<std::uint32_t> read_user_dword(std::string_view key, std::string_view value) {
  return store::read_user_dword(key, value);
}

}  // namespace quillmar_lib::registry
