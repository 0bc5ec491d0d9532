// SHA-256 throughput of kestle beside OpenSSL's, on the same inputs in the same run.
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "kestle/sha256.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Average seconds per call: one pair of clock reads around the whole loop, divided by the number
// of repeats.
template <typename F>
double seconds_of(F&& f, int repeats) {
  const auto start = Clock::now();
  for (int i = 0; i < repeats; ++i) f();
  return std::chrono::duration<double>(Clock::now() - start).count() / repeats;
}

// Sorts a copy and takes the element at size / 2; every call here passes seven values, so that is
// index 3, the true middle.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  // A fixed seed, so every run hashes the same bytes.
  std::mt19937_64 random(64);
  std::printf("%-8s %12s %12s %8s %14s\n", "input", "kestle MB/s", "OpenSSL MB/s", "ratio", "portable MB/s");
  for (const std::size_t size : {std::size_t{1} << 20, std::size_t{64} << 20}) {
    std::vector<std::uint8_t> input(size);
    for (auto& b : input) b = static_cast<std::uint8_t>(random());
    // 64 repeats of 1 MiB and 2 of 64 MiB, so each timing covers 64 MiB or 128 MiB of input.
    const int repeats = size <= (1u << 20) ? 64 : 2;
    unsigned sink = 0;
    const auto ours = [&] {
      kestle::Sha256 hasher;
      hasher.write(input);
      sink += kestle::sha256_finish(std::move(hasher)).bytes()[0];
    };
    const auto theirs = [&] {
      unsigned char digest[SHA256_DIGEST_LENGTH];
      SHA256(input.data(), input.size(), digest);
      sink += digest[0];
    };
    // The fallback's own speed, for machines without the instructions.
    const auto portable = [&] {
      std::uint32_t state[8] = {};
      // Compresses only the whole 64-byte blocks with no padding or finish, timing the block
      // function alone; 1 MiB is 16384 blocks.
      kestle::detail::sha256_compress_portable(state, input.data(), input.size() / 64);
      sink += state[0];
    };
    ours();  // warm up both
    theirs();
    // Side by side, several rounds; the median ratio is the figure.
    std::vector<double> ours_s, theirs_s, ratios;
    for (int round = 0; round < 7; ++round) {
      const double a = seconds_of(ours, repeats);
      const double b = seconds_of(theirs, repeats);
      ours_s.push_back(a);
      theirs_s.push_back(b);
      // Below 1 means kestle took less time than OpenSSL in that round.
      ratios.push_back(a / b);
    }
    // Decimal megabytes, so a 1 MiB input counts as 1.048576 MB.
    const double mb = static_cast<double>(size) / 1e6;
    std::printf("%-8s %12.1f %12.1f %8.3f %14.1f\n", size == (1u << 20) ? "1 MiB" : "64 MiB",
                mb / median(ours_s), mb / median(theirs_s), median(ratios),
                mb / seconds_of(portable, repeats));
    if (sink == 0xFFFFFFFF) std::puts("");  // keeps the work from being optimised away
  }
  std::printf("ratio: kestle's time over OpenSSL's (median of 7 side-by-side rounds); SHA instructions: %s\n",
              kestle::detail::sha256_compress_accelerated() ? "yes" : "no");
  return 0;
}
