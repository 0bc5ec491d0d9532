// One registry_set's change of the store, which the page's command waits for on the main thread: with a small
// store, and with one filled to the store's bound, where every change still rewrites and flushes it whole.
//   registry_bench [runs]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/median.hpp"
#include "platform/registry_store.hpp"

namespace fs = std::filesystem;
using namespace platform::registry;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 21;
  char tpl[] = "/tmp/registry-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(tpl);
  Store store(dir / "registry.json");
  int flip = 0;
  const auto set_once = [&] {
    return store.set("Software\\Bench", "v", {Type::sz, text_data(flip++ % 2 ? "a" : "b")}) == 0;
  };
  std::printf("registry set, small store: %.2f ms median of %d\n", bench::median_ms(runs, set_once), runs);
  // Fill with 256 KiB values until the store refuses the next one.
  const Value filler{Type::binary, std::vector<std::uint8_t>(256 << 10, 7)};
  int values = 0;
  while (store.set("Software\\Fill", "f" + std::to_string(values), filler) == 0) ++values;
  std::printf("store filled to %ju bytes (%d values of 256 KiB)\n",
              static_cast<std::uintmax_t>(fs::file_size(store.file())), values);
  std::printf("registry set, store at its bound: %.2f ms median of %d\n", bench::median_ms(runs, set_once),
              runs);
  fs::remove_all(dir);
}
