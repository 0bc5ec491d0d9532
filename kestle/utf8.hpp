#pragma once
// Bytes from outside made into text once, at the edge.

#include <string>
#include <string_view>

namespace kestle {

// The bytes as UTF-8 text, each maximal invalid sequence replaced by U+FFFD.
std::string lenient_utf8(std::string_view bytes);

}  // namespace kestle
