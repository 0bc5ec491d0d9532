#include "shell/payload.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "platform/json.hpp"

namespace shell {

std::expected<Json, std::string> parse_payload(std::string_view text) {
  struct Scope {
    std::set<std::string> names;
    std::vector<std::string> repeated;
  };
  std::vector<Scope> scopes;
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        scopes.emplace_back();
        break;
      case Json::parse_event_t::key:
        if (!scopes.empty()) {
          auto& scope = scopes.back();
          auto name = parsed.get<std::string>();
          if (!scope.names.insert(name).second &&
              std::ranges::find(scope.repeated, name) == scope.repeated.end())
            scope.repeated.push_back(std::move(name));
        }
        break;
      case Json::parse_event_t::object_end:
        if (!scopes.empty()) {
          if (!scopes.back().repeated.empty()) parsed[std::string(kRepeatedMember)] = scopes.back().repeated;
          scopes.pop_back();
        }
        break;
      default:
        break;
    }
    return true;
  };
  return platform::parse_json(text, watch);
}

}  // namespace shell
