/*
 * Guards every JSON read with a cheap bracket count. json_nests_deeper scans the raw text once,
 * tracking string and escape state, and parse_json refuses deep text before nlohmann builds any
 * value.
 */
#include "platform/json.hpp"

namespace platform {

// A text that is not JSON may be counted wrongly; it then fails to parse.
bool json_nests_deeper(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // This fires at the first opening bracket past the limit: with limit 2, "[[[" returns true
      // at the third '['.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closer at depth 0 is ignored rather than wrapping the unsigned count.
      --depth;
    }
  }
  return false;
}

std::expected<nlohmann::ordered_json, std::string> parse_json(
    std::string_view text, const nlohmann::ordered_json::parser_callback_t& watch) {
  if (json_nests_deeper(text))
    return std::unexpected("the JSON nests deeper than " + std::to_string(kJsonDepthMax) + " levels");
  try {
    return nlohmann::ordered_json::parse(text, watch);
  } catch (const nlohmann::ordered_json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace platform
