#pragma once
// Reading a page call's JSON body.

#include <expected>
#include <string>
#include <string_view>

#include "shell/call.hpp"

namespace shell {

// The member an object gets when its text named a member twice: its value lists every such name. JSON
// parsers keep one of the two; readers that must refuse a repeated member look for this one instead.
inline constexpr std::string_view kRepeatedMember = "\x01repeated";

// Parses a call's JSON body; an object that names a member twice keeps the last value and gets
// kRepeatedMember. A body nested past platform::kJsonDepthMax is refused before any value is built.
std::expected<Json, std::string> parse_payload(std::string_view text);

}  // namespace shell
