#pragma once
// An immutable view of bytes in a shared buffer, and hexadecimal text of bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestle {

class Data {
 public:
  Data() = default;  // no bytes

  // The view's bytes: the buffer from start up to, not including, end.
  std::span<const std::uint8_t> bytes() const;
  std::size_t size() const { return end_ - start_; }
  bool empty() const { return start_ == end_; }
  std::size_t start() const { return start_; }
  std::size_t end() const { return end_; }

  // A narrower view over the same buffer: this view's bytes [from, to). Throws std::out_of_range past the
  // view.
  Data clip(std::size_t from, std::size_t to) const;

  friend Data data_from_bytes(std::span<const std::uint8_t> bytes);
  friend Data data_from_buffer(std::vector<std::uint8_t>&& buffer);

 private:
  Data(std::shared_ptr<const std::vector<std::uint8_t>> buffer, std::size_t start, std::size_t end);

  std::shared_ptr<const std::vector<std::uint8_t>> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// Copies the bytes into a fresh buffer.
Data data_from_bytes(std::span<const std::uint8_t> bytes);
// Takes the buffer over without copying.
Data data_from_buffer(std::vector<std::uint8_t>&& buffer);

// Lower-case hexadecimal, high four bits first.
std::string base16(std::span<const std::uint8_t> bytes);
std::string base16(const Data& data);
// The bytes of lower-case hexadecimal text; nothing for any other character or an odd length.
std::optional<std::vector<std::uint8_t>> from_base16(std::string_view text);

}  // namespace kestle
