/*
 * Views share one immutable buffer through a shared_ptr: the two factories make a buffer and a
 * view over all of it, and clip makes narrower views over that same buffer, so the bytes live as
 * long as any view. It also turns bytes into lower-case hexadecimal text and back.
 */
#include "kestle/data.hpp"

#include <stdexcept>

namespace kestle {

Data::Data(std::shared_ptr<const std::vector<std::uint8_t>> buffer, std::size_t start, std::size_t end)
    : buffer_(std::move(buffer)), start_(start), end_(end) {
  const std::size_t length = buffer_ ? buffer_->size() : 0;
  // Keeps start ≤ end ≤ buffer length; a null buffer counts as length 0, so over it only the empty
  // view (0, 0) is allowed.
  if (start_ > end_ || end_ > length) throw std::logic_error("a data view runs past its buffer");
}

std::span<const std::uint8_t> Data::bytes() const {
  // A default-constructed view has no buffer and gives an empty span.
  if (!buffer_) return {};
  return std::span<const std::uint8_t>(*buffer_).subspan(start_, end_ - start_);
}

Data Data::clip(std::size_t from, std::size_t to) const {
  if (from > to || to > size())
    throw std::out_of_range("clip " + std::to_string(from) + ".." + std::to_string(to) + " of " +
                            std::to_string(size()) + " bytes");
  // from and to count from this view's start: a view of buffer bytes [10, 20) clipped to (2, 5)
  // gives [12, 15).
  return Data(buffer_, start_ + from, start_ + to);
}

Data data_from_bytes(std::span<const std::uint8_t> bytes) {
  return data_from_buffer(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

Data data_from_buffer(std::vector<std::uint8_t>&& buffer) {
  const std::size_t n = buffer.size();
  return Data(std::make_shared<const std::vector<std::uint8_t>>(std::move(buffer)), 0, n);
}

std::string base16(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The high four bits give the first digit: 0xA7 becomes "a7".
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::string base16(const Data& data) {
  return base16(data.bytes());
}

std::optional<std::vector<std::uint8_t>> from_base16(std::string_view text) {
  // An odd length cannot pair into bytes and gives nothing.
  if (text.size() % 2) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    // Upper-case digits fall through to -1, so "0F" is refused while "0f" gives 15.
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return out;
}

}  // namespace kestle
