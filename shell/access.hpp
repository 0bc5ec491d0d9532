#pragma once
// Which built-in operations ("plugin:{area}|{op}") a web view may call, per window and per content origin.

#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace shell {

// One permission: a window whose label equals `window`, any web view in it, content from the page origin
// only.
struct Grant {
  std::string window;
};

class AccessList {
 public:
  void allow(std::string name, Grant grant) { allow_[std::move(name)].push_back(std::move(grant)); }
  void deny(std::string name, Grant grant) { deny_[std::move(name)].push_back(std::move(grant)); }
  std::size_t size() const { return allow_.size(); }
  bool granted(std::string_view name) const { return allow_.contains(std::string(name)); }

  // Built-in operations are refused unless granted to this window for the page's own content; any other name
  // is the program's own command and is not looked up.
  std::expected<void, std::string> check(std::string_view name, std::string_view window,
                                         bool from_page_origin) const;

  static bool is_builtin(std::string_view name) { return name.starts_with("plugin:"); }

 private:
  std::unordered_map<std::string, std::vector<Grant>> allow_;
  std::unordered_map<std::string, std::vector<Grant>> deny_;
};

}  // namespace shell
