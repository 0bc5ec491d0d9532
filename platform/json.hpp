#pragma once
// The one way the program reads JSON that comes from outside it: page calls, built-in operations, the
// registry store, hand-off messages. Copying, comparing or writing a JSON value recurses once per level, so a
// text nested past a fixed depth is refused before a value is built from it.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

// Deeper than anything the program writes itself (a registry store with keys 512 deep nests about 1,030
// levels), shallow enough that a value's recursion stays far inside any thread's stack.
inline constexpr std::size_t kJsonDepthMax = 2048;

// Whether arrays and objects in the text nest deeper than `limit`, found without building anything: for text
// that is passed on rather than read here. Brackets inside strings do not count.
bool json_nests_deeper(std::string_view text, std::size_t limit = kJsonDepthMax);

// Parses one JSON text, white space around it allowed. `watch` sees the parse as nlohmann's parser callback
// does. The error is a text: the parser's reason, or that the text nests deeper than kJsonDepthMax.
std::expected<nlohmann::ordered_json, std::string> parse_json(
    std::string_view text, const nlohmann::ordered_json::parser_callback_t& watch = nullptr);

}  // namespace platform
