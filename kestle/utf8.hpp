#pragma once
// Text decoding in one place: bytes from outside made into UTF-8 text once, at the edge, and UTF-16
// little-endian text (the form the registry keeps) to and from UTF-8.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestle {

// The bytes as UTF-8 text, each maximal invalid sequence replaced by U+FFFD.
std::string lenient_utf8(std::string_view bytes);

// True when the bytes are well-formed UTF-8 throughout.
bool valid_utf8(std::string_view bytes);

// Decodes the character at `at` and moves `at` past it; each maximal invalid sequence is one U+FFFD, as in
// lenient_utf8.
char32_t next_code_point(std::string_view text, std::size_t& at);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t code_point);

// How many UTF-16 units the text takes, read leniently.
std::size_t utf16_length(std::string_view utf8);

// The text as UTF-16 little-endian bytes, read leniently; no terminator.
std::vector<std::uint8_t> utf16le_from_utf8(std::string_view utf8);

// UTF-16 little-endian bytes as UTF-8, an unpaired surrogate as U+FFFD; an odd last byte is left out.
std::string utf8_from_utf16le(std::span<const std::uint8_t> bytes);

}  // namespace kestle
