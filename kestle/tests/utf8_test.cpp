#include "kestle/utf8.hpp"

#include <gtest/gtest.h>

namespace {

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
  for (const auto& c : cases) EXPECT_EQ(kestle::lenient_utf8(c.in), c.want) << c.in;
}

}  // namespace
