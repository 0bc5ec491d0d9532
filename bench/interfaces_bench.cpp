// How long one net_interfaces call takes on this machine (netlink dumps, udev lookups and the JSON answer),
// and the adapter list alone. Prints its figures; asserts nothing.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/adapters.hpp"
#include "src/net/interfaces.hpp"

using Clock = std::chrono::steady_clock;

namespace {

void measure(const char* name, int runs, const std::function<bool()>& call) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    if (!call()) {
      std::fprintf(stderr, "%s failed\n", name);
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-22s %5d runs   median %7.3f ms   p90 %7.3f ms   max %7.3f ms\n", name, runs,
              ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back());
}

}  // namespace

int main() {
  const auto list = platform::adapter_list();
  if (!list) {
    std::fprintf(stderr, "%s\n", list.error().c_str());
    return 1;
  }
  std::size_t addresses = 0;
  for (const auto& a : *list) addresses += a.addresses.size();
  std::printf("%zu adapters, %zu addresses\n", list->size(), addresses);
  measure("adapter list", 2000, [] { return platform::adapter_list().has_value(); });
  measure("net_interfaces", 2000, [] { return quillmar_lib::net::net_interfaces().has_value(); });
}
