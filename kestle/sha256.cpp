/*
 * Hashes bytes with SHA-256 as they arrive in pieces. Sha256::write keeps a partial block in
 * buffer_ and sends each whole 64-byte block to detail::sha256_compress, counting them in blocks_.
 * detail::sha256_compress picks its routine once: the x86 SHA-instruction path when the processor
 * has every feature it needs, else the portable one. sha256_finish pads the last block with the
 * marker byte and the bit length, compresses it, and writes the eight state words big-endian as a
 * 32-byte Data.
 */
#include "kestle/sha256.hpp"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Only on x86 builds is the instruction path compiled; elsewhere sha256_compress_accelerated
// always answers null.
#define KESTLE_SHA_X86 1
#endif

namespace kestle {

namespace {

// The state each new hasher starts from, one word per working variable a to h.
constexpr std::array<std::uint32_t, 8> kInitial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// One constant per round, 64 in all; aligned to 16 bytes because compress_shani reads four at a
// time with the aligned load _mm_load_si128.
alignas(16) constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Callers pass only shift counts from 2 to 25; a count of 0 would shift x left by 32, which C++
// leaves undefined.
inline std::uint32_t rotr(std::uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

// The message words and the length are big-endian, so the first byte is the most significant:
// bytes 01 02 03 04 give 0x01020304.
inline std::uint32_t load_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

inline void store_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

#ifdef KESTLE_SHA_X86
// Two rounds per sha256rnds2; the state lives as ABEF and CDGH, as the instructions want it.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_shani(std::uint32_t state[8],
                                                                const std::uint8_t* blocks,
                                                                std::size_t count) {
  // A shuffle that reverses the four bytes of each 32-bit lane, so a plain load yields the same
  // big-endian words as load_be32.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  tmp = _mm_shuffle_epi32(tmp, 0xB1);                // CDAB
  state1 = _mm_shuffle_epi32(state1, 0x1B);          // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH

  for (; count > 0; --count, blocks += 64) {
    // The block's starting state, kept for the add after the last round.
    const __m128i abef = state0;
    const __m128i cdgh = state1;
    __m128i m[4];
#pragma GCC unroll 16
    // Sixteen groups of four rounds make the 64; slot g % 4 of m holds the four message words of
    // group g, so the four slots rotate through the schedule.
    for (int g = 0; g < 16; ++g) {
      if (g < 4)
        m[g] =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * g)), byte_swap);
      // Adds the round constants for rounds 4g to 4g + 3 to this group's words; the first
      // sha256rnds2 uses the low two of them.
      __m128i msg = _mm_add_epi32(m[g % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(&kRound[4 * g])));
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
      // For groups 3 to 14 this finishes the words of group g + 1 in the slot group g - 3 used,
      // after sha256msg1 prepared that slot two groups earlier.
      if (g >= 3 && g <= 14) {
        const __m128i t = _mm_alignr_epi8(m[g % 4], m[(g + 3) % 4], 4);
        m[(g + 1) % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(m[(g + 1) % 4], t), m[g % 4]);
      }
      // Moves the upper two words of msg down for the second pair of rounds.
      msg = _mm_shuffle_epi32(msg, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
      // Starts the words of group g + 3 in the slot group g - 1 has just finished with, for groups
      // 1 to 12.
      if (g >= 1 && g <= 12) m[(g + 3) % 4] = _mm_sha256msg1_epu32(m[(g + 3) % 4], m[g % 4]);
    }
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
  }

  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // ABEF
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}
#endif

// Prefers the accelerated routine and falls back to the portable one.
detail::Sha256Compress pick_compress() {
  if (auto accelerated = detail::sha256_compress_accelerated()) return accelerated;
  return detail::sha256_compress_portable;
}

}  // namespace

namespace detail {

void sha256_compress_portable(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) {
  for (; count > 0; --count, blocks += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(blocks + 4 * i);
    // Expands the 16 words read from the block to 64, each from the words 2, 7, 15 and 16 places
    // back.
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    // The 64 rounds, one constant and one schedule word each, shifting the eight working variables
    // down by one.
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 =
          h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
      const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // Adds the block's result to the state it started from; unsigned words wrap modulo 2^32.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

Sha256Compress sha256_compress_accelerated() {
#ifdef KESTLE_SHA_X86
  // Makes the feature checks valid even when this runs before the program's own constructors.
  __builtin_cpu_init();
  // compress_shani is compiled for sha, sse4.1 and ssse3, so it is chosen only when all three are
  // present.
  if (__builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3"))
    return compress_shani;
#endif
  return nullptr;
}

void sha256_compress(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) {
  // A function-local static is set once, on the first call, and C++ makes that start thread-safe;
  // later calls skip the feature check.
  static const Sha256Compress chosen = pick_compress();
  chosen(state, blocks, count);
}

}  // namespace detail

// blocks_ and fill_ start at 0 and buffer_ at zeros.
Sha256::Sha256() : state_(kInitial) {}

std::size_t Sha256::write(std::string_view bytes) {
  return write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::size_t Sha256::write(std::span<const std::uint8_t> bytes) {
  const std::size_t taken = bytes.size();
  // Strictly below 64, so bytes that fill the buffer exactly go down the compress path and fill_
  // stays below 64 between calls.
  if (fill_ + bytes.size() < 64) {
    // Skipped for no bytes, since memcpy from a span's possibly null pointer is undefined even for
    // a count of 0.
    if (!bytes.empty()) std::memcpy(buffer_.data() + fill_, bytes.data(), bytes.size());
    fill_ += bytes.size();
    return taken;
  }
  // Finishes the waiting block first: with fill_ 10 and 100 new bytes, 54 complete it, one block
  // is compressed and 46 remain.
  if (fill_ > 0) {
    const std::size_t top = 64 - fill_;
    std::memcpy(buffer_.data() + fill_, bytes.data(), top);
    detail::sha256_compress(state_.data(), buffer_.data(), 1);
    ++blocks_;
    fill_ = 0;
    bytes = bytes.subspan(top);
  }
  // Whole blocks are compressed straight from the caller's bytes without copying: 130 bytes with
  // an empty buffer give two blocks and leave 2 in buffer_.
  const std::size_t whole = bytes.size() / 64;
  if (whole > 0) {
    detail::sha256_compress(state_.data(), bytes.data(), whole);
    blocks_ += whole;
    bytes = bytes.subspan(whole * 64);
  }
  if (!bytes.empty()) std::memcpy(buffer_.data(), bytes.data(), bytes.size());
  fill_ = bytes.size();
  return taken;
}

Data sha256_finish(Sha256&& hasher) {
  // The message length in bits: 2 blocks and 3 waiting bytes give (128 + 3) × 8 = 1048.
  const std::uint64_t bits = (hasher.blocks_ * 64 + hasher.fill_) * 8;
  auto& block = hasher.buffer_;
  // Writes the 0x80 marker right after the data, then zeroes the rest of the block: fill_ + 1 +
  // (63 - fill_) = 64 bytes.
  block[hasher.fill_] = 0x80;
  std::memset(block.data() + hasher.fill_ + 1, 0, 63 - hasher.fill_);
  // The length needs bytes 56 to 63, so with fill_ 56 or more the marker block is compressed alone
  // and the length goes into a further block of zeros; with fill_ 55 both fit.
  if (hasher.fill_ >= 56) {
    detail::sha256_compress(hasher.state_.data(), block.data(), 1);
    block.fill(0);
  }
  // The bit count is stored big-endian in the block's last eight bytes.
  for (int i = 0; i < 8; ++i) block[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  detail::sha256_compress(hasher.state_.data(), block.data(), 1);
  hasher.fill_ = 0;

  std::vector<std::uint8_t> digest(32);
  for (int i = 0; i < 8; ++i) store_be32(digest.data() + 4 * i, hasher.state_[i]);
  return data_from_buffer(std::move(digest));
}

}  // namespace kestle
