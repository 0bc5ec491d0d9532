/*
 * Decodes bencode with a Reader that moves one cursor through the bytes and calls itself for
 * nested values; bdecode reads one value from the start and refuses any bytes after it. Texts,
 * dictionary keys and each value's encoded span are views into the input, so the input must
 * outlive the result. One reading allows nesting up to 256 levels and at most 1048576 values.
 * Dictionary members keep their input order, duplicates included, and find returns the first
 * match.
 */
#include "tests/engine_standin/bencode.hpp"

#include <charconv>

namespace standin {
namespace {

// Torrents nest folders in their file tree; far deeper than any real one, and still shallow for the stack.
constexpr int kMaxDepth = 256;
// Each value read takes about a hundred bytes, so a file of tiny values would take thirty times its size: a
// bound far past the values of a torrent with a hundred thousand files keeps a reading near 150 megabytes.
constexpr std::size_t kMaxValues = 1 << 20;

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  // depth starts at 0 for the outer value. values_ counts list items and dictionary members but
  // not keys, so "li1ei2ee" counts three.
  std::expected<Bvalue, std::string> value(int depth) {
    if (depth > kMaxDepth) return fail("nested deeper than 256 levels");
    if (++values_ > kMaxValues) return fail("more than 1048576 values");
    if (at_ >= bytes_.size()) return fail("the bytes end before a value");
    const std::size_t start = at_;
    Bvalue v;
    const char c = bytes_[at_];
    if (c == 'i') {
      ++at_;
      // The digits up to the first 'e' become the integer, so "i-3e" gives -3.
      auto n = number('e');
      if (!n) return std::unexpected(n.error());
      v.kind = Bvalue::Kind::integer;
      v.integer = *n;
    } else if (c >= '0' && c <= '9') {
      auto t = text();
      if (!t) return std::unexpected(t.error());
      v.kind = Bvalue::Kind::text;
      v.text = *t;
    } else if (c == 'l' || c == 'd') {
      ++at_;
      v.kind = c == 'l' ? Bvalue::Kind::list : Bvalue::Kind::dict;
      while (at_ < bytes_.size() && bytes_[at_] != 'e') {
        if (v.kind == Bvalue::Kind::list) {
          auto item = value(depth + 1);
          if (!item) return item;
          v.list.push_back(std::move(*item));
          continue;
        }
        auto key = text();
        if (!key) return std::unexpected(key.error());
        auto member = value(depth + 1);
        if (!member) return member;
        v.dict.emplace_back(*key, std::move(*member));
      }
      if (at_ >= bytes_.size()) return fail("a list or dictionary has no end");
      ++at_;
    } else {
      return fail("not a value");
    }
    // The span runs from the value's first byte to past its end marker. For "d1:ai1ee" the
    // dictionary gets all 8 bytes and its member gets "i1e".
    v.encoded = bytes_.substr(start, at_ - start);
    return v;
  }

  std::size_t at() const { return at_; }

 private:
  std::unexpected<std::string> fail(std::string_view what) const {
    return std::unexpected("bencode: " + std::string(what) + " at byte " + std::to_string(at_));
  }

  std::expected<std::int64_t, std::string> number(char end) {
    // from_chars must use every byte before the terminator, so "i1x2e" fails, and so does "ie",
    // which leaves nothing to parse.
    const std::size_t stop = bytes_.find(end, at_);
    if (stop == std::string_view::npos) return fail("a number has no end");
    std::int64_t n = 0;
    const auto [ptr, ec] = std::from_chars(bytes_.data() + at_, bytes_.data() + stop, n);
    if (ec != std::errc() || ptr != bytes_.data() + stop) return fail("not a number");
    at_ = stop + 1;
    return n;
  }

  std::expected<std::string_view, std::string> text() {
    auto length = number(':');
    if (!length) return std::unexpected(length.error());
    // The length is checked against the bytes left, so "3:ab" fails. The unsigned cast means a
    // negative length never reaches the comparison.
    if (*length < 0 || static_cast<std::uint64_t>(*length) > bytes_.size() - at_)
      return fail("a text runs past the end");
    const auto t = bytes_.substr(at_, static_cast<std::size_t>(*length));
    at_ += t.size();
    return t;
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
  std::size_t values_ = 0;
};

}  // namespace

const Bvalue* Bvalue::find(std::string_view key) const {
  for (const auto& [k, v] : dict)
    if (k == key) return &v;
  return nullptr;
}

std::expected<Bvalue, std::string> bdecode(std::string_view bytes) {
  Reader reader(bytes);
  auto v = reader.value(0);
  // Trailing bytes are checked only after a value was read: "i1ei2e" fails at byte 3.
  if (v && reader.at() != bytes.size())
    return std::unexpected("bencode: bytes after the value at byte " + std::to_string(reader.at()));
  return v;
}

}  // namespace standin
