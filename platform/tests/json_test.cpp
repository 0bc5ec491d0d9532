#include "platform/json.hpp"

#include <gtest/gtest.h>

namespace {

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ParseJson, RefusesTextNestedPastTheLimitBeforeBuildingIt) {
  const std::string refused = "the JSON nests deeper than 2048 levels";
  const std::string not_json = "[json.exception.parse_error";
  const std::string brackets_in_text = "\"" + std::string(5000, '[') + "\\\"" + std::string(5000, '{') + "\"";
  const struct {
    std::string text;
    std::string error;  // empty when the text parses; else how the error begins
  } cases[] = {
      {nested(platform::kJsonDepthMax), ""},
      {nested(platform::kJsonDepthMax + 1), refused},
      {"{\"a\":1,\"b\":" + nested(80'000) + "}", refused},
      {"{\"a\":" + std::string(80'000, '{'), refused},  // never closed: refused all the same
      {"[" + brackets_in_text + "]", ""},               // brackets inside a string are text
      {"[1,2]]]]", not_json},
  };
  for (const auto& c : cases) {
    auto parsed = platform::parse_json(c.text);
    if (c.error.empty())
      EXPECT_TRUE(parsed) << parsed.error();
    else
      EXPECT_TRUE(!parsed && parsed.error().starts_with(c.error)) << c.text.substr(0, 40);
  }
  // A value at the limit can be copied and written out: the recursion that follows fits.
  auto deepest = platform::parse_json(nested(platform::kJsonDepthMax));
  ASSERT_TRUE(deepest);
  const auto copy = *deepest;
  EXPECT_EQ(copy.dump(), nested(platform::kJsonDepthMax));
}

}  // namespace
