#pragma once
// A reader of bencoded values, the encoding of torrent files. Values are views into the bytes read.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

struct Bvalue {
  enum class Kind { integer, text, list, dict };
  Kind kind = Kind::integer;
  std::int64_t integer = 0;
  std::string_view text;
  std::vector<Bvalue> list;
  std::vector<std::pair<std::string_view, Bvalue>> dict;
  std::string_view
      encoded;  // the value's own bytes as they stand in the input: what info-hashes are taken over

  // The member of a dictionary by its key; null when absent or when this is no dictionary.
  const Bvalue* find(std::string_view key) const;
};

// The one value that the bytes hold, all of them.
std::expected<Bvalue, std::string> bdecode(std::string_view bytes);

}  // namespace standin
