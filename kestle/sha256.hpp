#pragma once
// SHA-256 over bytes that arrive in pieces of any size.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "kestle/data.hpp"

namespace kestle {

class Sha256 {
 public:
  Sha256();

  // Takes every byte given and answers their count; never fails.
  std::size_t write(std::span<const std::uint8_t> bytes);
  std::size_t write(std::string_view bytes);

  friend Data sha256_finish(Sha256&& hasher);

 private:
  std::array<std::uint32_t, 8> state_;
  std::uint64_t blocks_ = 0;  // 64-byte blocks already compressed
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t fill_ = 0;  // bytes waiting in buffer_, always below 64 between calls
};

// The 32-byte digest of everything written; the hasher is used up.
Data sha256_finish(Sha256&& hasher);

namespace detail {

// Compresses whole 64-byte blocks into the state. The processor's SHA instructions are used where present.
void sha256_compress(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count);
void sha256_compress_portable(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count);
// Null where this processor lacks the instructions.
using Sha256Compress = void (*)(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count);
Sha256Compress sha256_compress_accelerated();

}  // namespace detail

}  // namespace kestle
