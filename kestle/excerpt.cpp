#include "kestle/excerpt.hpp"

namespace kestle {

std::string excerpt(std::string_view text) {
  if (text.size() <= kExcerptMax) return std::string(text);
  std::size_t end = kExcerptMax;
  // Back to the start of the character the cut falls in, so the excerpt never ends inside one.
  for (int back = 0; back < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back) --end;
  return std::string(text.substr(0, end)) + "… (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace kestle
