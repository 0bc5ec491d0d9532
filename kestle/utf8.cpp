/*
 * Decodes and re-encodes UTF-8 and UTF-16LE around one checker, measure, which returns either a
 * valid character's length or the size of a maximal invalid prefix. lenient_utf8, valid_utf8 and
 * next_code_point all step by that count, so they agree on where each U+FFFD goes. The UTF-16
 * functions read through next_code_point and write through append_utf8.
 */
#include "kestle/utf8.hpp"

namespace kestle {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid character at the start of s, or the length of the invalid prefix to replace (as a
// negative number): the lead byte and as many continuation bytes as could still have begun a valid character.
int measure(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  int need;
  // C2 is the lowest two-byte lead, because C0 and C1 could only encode overlong forms. E0 and F0
  // raise the second byte's floor to reject overlong forms, and F4's ceiling stops at U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF)
    need = 1;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  // Returns -i at the first missing or bad byte, so the lead and the good bytes before that one
  // are replaced together. Example: E6 97 'x' fails at i = 2 and gives -2, one U+FFFD and then
  // 'x'; ED A0 80 fails at i = 1, then A0 and 80 each fail as leads, giving three U+FFFD.
  for (int i = 1; i <= need; ++i) {
    if (static_cast<std::size_t>(i) >= s.size()) return -i;
    const unsigned char c = b(i);
    const bool ok = i == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return -i;
  }
  return need + 1;
}

}  // namespace

std::string lenient_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const int n = measure(bytes);
    if (n > 0) {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    } else {
      out.append(kReplacement);
      bytes.remove_prefix(-n);
    }
  }
  return out;
}

bool valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const int n = measure(bytes);
    if (n < 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

// at must be below text.size(), and each caller's loop keeps it there.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  const int n = measure(text.substr(at));
  if (n < 0) {
    at += static_cast<std::size_t>(-n);
    return U'\uFFFD';
  }
  const auto byte = [&](int k) { return static_cast<unsigned char>(text[at + static_cast<std::size_t>(k)]); };
  // 0x7F >> n keeps the lead's payload bits: 5 for two bytes, 4 for three, 3 for four. Example: C3
  // A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
  char32_t code_point = n == 1 ? byte(0) : byte(0) & (0x7F >> n);
  for (int k = 1; k < n; ++k) code_point = (code_point << 6) | (byte(k) & 0x3F);
  at += static_cast<std::size_t>(n);
  return code_point;
}

// Writes 1 to 4 bytes chosen by range; for example 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  // A code point above 0xFFFF needs a surrogate pair; each replacement character counts as one
  // unit.
  for (std::size_t i = 0; i < utf8.size();) units += next_code_point(utf8, i) > 0xFFFF ? 2 : 1;
  return units;
}

std::vector<std::uint8_t> utf16le_from_utf8(std::string_view utf8) {
  std::vector<std::uint8_t> out;
  out.reserve(utf8.size() * 2);
  const auto unit = [&](char32_t u) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = next_code_point(utf8, i);
    if (cp > 0xFFFF) {
      // Example: U+1F600 less 0x10000 is 0xF600, giving units D83D and DE00, each written low byte
      // first.
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

std::string utf8_from_utf16le(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Integer division drops an odd last byte.
  const std::size_t units = bytes.size() / 2;
  const auto at = [&](std::size_t k) {
    return static_cast<char32_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
  };
  for (std::size_t k = 0; k < units; ++k) {
    const char32_t u = at(k);
    // A high surrogate pairs only with a low one directly after it. Any other surrogate, including
    // a low one first or a high one at the end, becomes U+FFFD on its own.
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && at(k + 1) >= 0xDC00 && at(k + 1) <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (at(k + 1) - 0xDC00));
      ++k;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, U'\uFFFD');
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace kestle
