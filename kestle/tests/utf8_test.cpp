#include "kestle/utf8.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Each case is also read one code point at a time, and checked for validity: the three readers agree.
TEST(LenientUtf8, ReplacesEachMaximalInvalidSequence) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"plain /home/a", "plain /home/a"},
      {"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"},  // 2, 3 and 4 bytes
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC0\xAF", r + r},                  // overlong lead is never valid
      {"\xE6\x97", r},                      // cut short at the end: one replacement
      {"\xE6\x97x", r + "x"},               // cut short before an ASCII byte
      {"\xED\xA0\x80", r + r + r},          // a surrogate's lead byte stops at the second byte
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80\x80", r + r},                  // lone continuation bytes
      {"\xF0\x9F\x98", r},                  // three of four bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kestle::lenient_utf8(c.in), c.want) << c.in;
    EXPECT_EQ(kestle::valid_utf8(c.in), c.in == c.want) << c.in;
    std::string decoded;
    for (std::size_t at = 0; at < c.in.size();)
      kestle::append_utf8(decoded, kestle::next_code_point(c.in, at));
    EXPECT_EQ(decoded, c.want) << c.in;
  }
}

TEST(Utf16le, BothWays) {
  using Bytes = std::vector<std::uint8_t>;
  const struct {
    std::string utf8;
    Bytes utf16le;
    std::size_t units;
  } cases[] = {
      {"", {}, 0},
      {"a\xE2\x82\xAC", {'a', 0, 0xAC, 0x20}, 2},
      {"\xF0\x9F\x98\x80", {0x3D, 0xD8, 0x00, 0xDE}, 2},  // a surrogate pair
      {"\xEF\xBF\xBF", {0xFF, 0xFF}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kestle::utf16le_from_utf8(c.utf8), c.utf16le) << c.utf8;
    EXPECT_EQ(kestle::utf8_from_utf16le(c.utf16le), c.utf8) << c.utf8;
    EXPECT_EQ(kestle::utf16_length(c.utf8), c.units) << c.utf8;
  }

  // Invalid UTF-8 goes over as U+FFFD, one unit for each maximal invalid sequence.
  EXPECT_EQ(kestle::utf16le_from_utf8("\xE6\x97x"), (Bytes{0xFD, 0xFF, 'x', 0}));
  EXPECT_EQ(kestle::utf16_length("\xC0\xAF"), 2u);

  const std::string r = "\xEF\xBF\xBD";
  const struct {
    Bytes utf16le;
    std::string want;
  } lenient[] = {
      {{0x00, 0xD8, 'b', 0}, r + "b"},    // a high surrogate without its low one
      {{0x00, 0xDC, 0x00, 0xD8}, r + r},  // low before high is no pair
      {{0x3D, 0xD8}, r},                  // cut short after the high surrogate
      {{'a', 0, 'b'}, "a"},               // an odd last byte is no unit
  };
  for (const auto& c : lenient) EXPECT_EQ(kestle::utf8_from_utf16le(c.utf16le), c.want) << c.want;
}

}  // namespace
