// The embedded page table: every file's compressed and plain size, the totals, and how long one request's
// decompression takes (the shell decompresses a file anew on every request).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <vector>

#include "config/page_files.hpp"
#include "shell/page.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median microseconds to decompress one stream, over enough runs to steady it.
double decode_micros(const shell::PageFile& file) {
  std::vector<double> runs;
  for (int i = 0; i < 31; ++i) {
    const auto start = Clock::now();
    const auto plain = shell::brotli_decode(file.brotli);
    runs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (plain.empty()) return -1;
  }
  return median(runs);
}

struct Sum {
  std::size_t packed = 0;
  std::size_t plain = 0;
  void add(std::size_t p, std::size_t q) {
    packed += p;
    plain += q;
  }
};

}  // namespace

int main() {
  const auto& table = config::page_files();
  Sum all, scripts, fonts;
  std::printf("%-42s %10s %10s %10s\n", "file", "brotli", "plain", "decode us");
  for (const auto& file : table.files) {
    const std::size_t plain = shell::brotli_decode(file.brotli).size();
    std::printf("%-42.*s %10zu %10zu %10.1f\n", static_cast<int>(file.key.size()), file.key.data(),
                file.brotli.size(), plain, decode_micros(file));
    all.add(file.brotli.size(), plain);
    if (file.key.ends_with(".js")) scripts.add(file.brotli.size(), plain);
    if (file.key.ends_with(".woff2")) fonts.add(file.brotli.size(), plain);
  }
  std::printf("\nfiles: %zu\n", table.files.size());
  std::printf("all:     %zu bytes compressed, %zu plain\n", all.packed, all.plain);
  std::printf("scripts: %zu bytes compressed, %zu plain (aim: plain under 204800)\n", scripts.packed,
              scripts.plain);
  std::printf("fonts:   %zu bytes compressed, %zu plain\n", fonts.packed, fonts.plain);
}
