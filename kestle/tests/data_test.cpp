/*
 * Tests kestle's byte views, base16 text and SHA-256 against fixed expectations and against
 * OpenSSL's SHA256 as an independent reference. Bytes enter through data_from_bytes, which copies
 * them into a buffer that clip views narrow without copying, and base16 and from_base16 must read
 * each other back. The hasher is fed through write in pieces of many sizes and closed by
 * sha256_finish, so block and padding handling is checked however the input is split. A last test
 * runs the portable and the run-time-chosen compression functions over the same blocks.
 */
#include "kestle/data.hpp"
#include "kestle/sha256.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Lowercase hex of any byte vector, made by copying it into a Data first; the other tests compare
// their output with this.
std::string hex_of(const Bytes& b) {
  return kestle::base16(kestle::data_from_bytes(b));
}

// OpenSSL's one-shot digest as hex, so the kestle hasher is checked against a separate
// implementation.
std::string openssl_sha256(const Bytes& b) {
  Bytes digest(SHA256_DIGEST_LENGTH);
  SHA256(b.data(), b.size(), digest.data());
  return hex_of(digest);
}

TEST(Data, Base16) {
  EXPECT_EQ(hex_of({0x00, 0xFF, 0x10}), "00ff10");
  EXPECT_EQ(hex_of({}), "");
  EXPECT_EQ(kestle::base16(kestle::Data()), "");
  // Every byte value once, so all 256 two-character forms are written and then read back by
  // from_base16.
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string text = hex_of(all);
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  EXPECT_EQ(text.substr(504), "fcfdfeff");
  EXPECT_EQ(kestle::from_base16(text), all);

  // Only what base16 writes reads back.
  for (const char* bad : {"0", "0g", "AB", " 1", "1\n"}) EXPECT_FALSE(kestle::from_base16(bad)) << bad;
  // Empty text reads back as an empty result, not a failure, unlike the odd-length "0".
  EXPECT_EQ(kestle::from_base16(""), Bytes{});
}

TEST(Data, ClipsShareTheBufferAndStayInside) {
  Bytes source = {1, 2, 3, 4, 5, 6};
  const kestle::Data whole = kestle::data_from_bytes(source);
  source[0] = 99;  // the Data owns a copy
  EXPECT_EQ(kestle::base16(whole), "010203040506");

  // clip takes offsets relative to the view it is called on: middle covers buffer bytes 1 to 5,
  // and inner's 1 to 3 within middle become 2 to 4 of the buffer, as start() and end() report.
  const kestle::Data middle = whole.clip(1, 5);
  const kestle::Data inner = middle.clip(1, 3);
  EXPECT_EQ(kestle::base16(middle), "02030405");
  EXPECT_EQ(kestle::base16(inner), "0304");
  EXPECT_EQ(inner.start(), 2u);
  EXPECT_EQ(inner.end(), 4u);
  EXPECT_EQ(inner.bytes().data(), whole.bytes().data() + 2);  // same buffer, no copy
  // An empty clip at the very end is allowed, since end may equal the size.
  EXPECT_TRUE(whole.clip(6, 6).empty());

  // A reversed range, an end past the view (middle holds 4 bytes, so 5 is too far) and any
  // non-empty clip of an empty Data all throw std::out_of_range.
  EXPECT_THROW(middle.clip(3, 2), std::out_of_range);
  EXPECT_THROW(middle.clip(0, 5), std::out_of_range);
  EXPECT_THROW(kestle::Data().clip(0, 1), std::out_of_range);

  // The buffer outlives the first view made over it.
  kestle::Data survivor;
  {
    const kestle::Data temporary = kestle::data_from_bytes(Bytes{7, 8, 9});
    survivor = temporary.clip(1, 3);
  }
  EXPECT_EQ(kestle::base16(survivor), "0809");
}

// Feeds the message in pieces of at most piece bytes and returns the digest as hex. A piece larger
// than the message makes one write, or none for an empty message, and piece 1 writes byte by byte;
// each write must report taking its whole piece.
std::string digest_of(const Bytes& message, std::size_t piece) {
  kestle::Sha256 hasher;
  std::size_t taken = 0;
  for (std::size_t at = 0; at < message.size(); at += piece)
    taken += hasher.write(std::span(message).subspan(at, std::min(piece, message.size() - at)));
  EXPECT_EQ(taken, message.size());
  // sha256_finish takes the hasher by move, so it is not written to again.
  const kestle::Data digest = kestle::sha256_finish(std::move(hasher));
  EXPECT_EQ(digest.size(), 32u);
  return kestle::base16(digest);
}

// Lengths around the padding boundaries: 55 bytes pad into one block at the end, 56 need two.
TEST(Sha256, StandardDigestsWholeAndByteAtATime) {
  const struct {
    std::string message;
    const char* want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    const Bytes message(c.message.begin(), c.message.end());
    EXPECT_EQ(digest_of(message, message.size() + 1), c.want) << c.message.size();
    EXPECT_EQ(digest_of(message, 1), c.want) << c.message.size();
  }
  // Padding at the second block: 119 bytes leave 55 in the last block and the length still fits,
  // 120 leave 56 and need a third block, and 63 need a second.
  for (std::size_t n : {63u, 119u, 120u}) {
    const Bytes message(n, 'q');
    EXPECT_EQ(digest_of(message, n + 1), openssl_sha256(message)) << n;
    EXPECT_EQ(digest_of(message, 1), openssl_sha256(message)) << n;
  }
}

TEST(Sha256, RandomMessagesInRandomPiecesMatchOpenSsl) {
  // Fixed seed, so any failure repeats: 200 short messages, then 100 of up to 20000 bytes.
  std::mt19937_64 random(1104);
  for (int round = 0; round < 300; ++round) {
    const std::size_t length = round < 200 ? random() % 300 : random() % 20000;
    Bytes message(length);
    for (auto& b : message) b = static_cast<std::uint8_t>(random());
    kestle::Sha256 hasher;
    for (std::size_t at = 0; at < length;) {
      // A piece may be zero bytes, so empty writes between real ones are exercised too.
      const std::size_t piece = std::min<std::size_t>(random() % 150, length - at);
      hasher.write(std::span(message).subspan(at, piece));
      at += piece;
    }
    ASSERT_EQ(kestle::base16(kestle::sha256_finish(std::move(hasher))), openssl_sha256(message)) << length;
  }
}

// Both compression functions are checked, whatever this processor picks at run time.
TEST(Sha256, PortableAndAcceleratedCompressionAgree) {
  std::mt19937_64 random(180);
  Bytes blocks(64 * 17);
  for (auto& b : blocks) b = static_cast<std::uint8_t>(random());
  // The standard SHA-256 initial hash values; each function updates its own copy in place over the
  // 17 blocks.
  const std::uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::uint32_t portable[8], chosen[8];
  std::copy(initial, initial + 8, portable);
  std::copy(initial, initial + 8, chosen);
  kestle::detail::sha256_compress_portable(portable, blocks.data(), 17);
  kestle::detail::sha256_compress(chosen, blocks.data(), 17);
  EXPECT_TRUE(std::equal(portable, portable + 8, chosen));
  // A null result means this processor has no accelerated path; otherwise it is called directly
  // and must match the portable result.
  if (auto accelerated = kestle::detail::sha256_compress_accelerated()) {
    std::uint32_t fast[8];
    std::copy(initial, initial + 8, fast);
    accelerated(fast, blocks.data(), 17);
    EXPECT_TRUE(std::equal(portable, portable + 8, fast));
  } else {
    GTEST_LOG_(INFO) << "this processor has no SHA instructions; only the portable path ran";
  }
}

}  // namespace
