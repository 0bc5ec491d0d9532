#pragma once
// Input repeated inside an error text: a reader needs its start, not all of a ten-megabyte path.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestle {

// Longer than any path or key a person would give, so such input comes back whole.
inline constexpr std::size_t kExcerptMax = 4096;

// The text whole when it is at most kExcerptMax bytes; else its first bytes up to a character's end, "…" and
// the whole length.
std::string excerpt(std::string_view text);

}  // namespace kestle
