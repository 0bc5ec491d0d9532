#include "kestle/excerpt.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Excerpt, KeepsShortTextAndCutsLongTextAtACharactersEnd) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  const std::string full(kestle::kExcerptMax, 'a');
  const struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {full, full},
      {full + "b", full + "… (4097 bytes)"},
      // The cut would fall inside the euro sign: it goes whole.
      {std::string(kestle::kExcerptMax - 1, 'a') + euro,
       std::string(kestle::kExcerptMax - 1, 'a') + "… (4098 bytes)"},
      {std::string(10 << 20, 'p'), std::string(kestle::kExcerptMax, 'p') + "… (10485760 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(kestle::excerpt(c.in), c.want) << c.in.size();
}

}  // namespace
