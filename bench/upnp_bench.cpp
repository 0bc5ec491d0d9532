// The UPnP commands against the fake gateway across a lab network of two namespaces: the search, each of the
// four queries, and the whole of one check's UPnP part (the search, then the four). The fake answers at once
// and holds three port mappings; then a full table of 1000, walked within the walk's time and size bounds.
// Prints median times; asserts nothing. Needs root for the namespaces.

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "bench/median.hpp"
#include "src/net/upnp.hpp"
#include "tests/fakes/upnp/igd_fake.hpp"
#include "tests/support/gateway_lab.hpp"

namespace net = quillmar_lib::net;

namespace {

using bench::median_ms;

void row(const char* name, int runs, double ms) {
  std::printf("%-40s %5d runs   median %8.3f ms\n", name, runs, ms);
}

}  // namespace

int main() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  const auto lab = quillmar_test::GatewayLab::make();
  if (!lab) {
    std::printf("skipped: can't make network namespaces here (needs root)\n");
    return 0;
  }
  auto fake = lab->in_gateway([] {
    return std::make_unique<fakes::IgdFake>(quillmar_test::GatewayLab::kGateway, fakes::IgdScript{});
  });
  const auto found = lab->in_client([] { return net::upnp_search_gateway(4); });
  if (!found) {
    std::fprintf(stderr, "the search failed: %s\n", found.error().c_str());
    return 1;
  }
  const auto gateway = *found;

  // Each measurement runs on one thread inside the client's namespace.
  const auto measure = [&](const char* name, int runs, std::function<bool()> work) {
    const double ms = lab->in_client([&] { return median_ms(runs, work); });
    row(name, runs, ms);
    return ms;
  };
  const auto search = [] { return net::net_upnp_search(4).has_value(); };
  const auto external = [&] { return net::net_upnp_external(gateway).has_value(); };
  const auto mappings = [&] {
    auto a = net::net_upnp_mappings(gateway);
    return a && (*a)["mappings"].size() == 3;
  };
  const auto description = [&] { return net::net_upnp_description(gateway, 65536, 4).has_value(); };
  const auto firewall = [&] { return net::net_upnp_firewall(gateway).has_value(); };

  std::printf("Against the fake gateway in a lab network:\n");
  const int kRuns = 200;
  measure("net_upnp_search (2 descriptions)", kRuns, search);
  measure("net_upnp_external", kRuns, external);
  measure("net_upnp_mappings (3 entries, 4 calls)", kRuns, mappings);
  measure("net_upnp_description", kRuns, description);
  measure("net_upnp_firewall", kRuns, firewall);
  measure("search, then the four queries", kRuns,
          [&] { return search() && external() && mappings() && description() && firewall(); });

  // One fake at a time in the gateway's namespace.
  fake.reset();
  fake = lab->in_gateway([] {
    return std::make_unique<fakes::IgdFake>(quillmar_test::GatewayLab::kGateway,
                                            fakes::IgdScript{.entries = SIZE_MAX});
  });
  auto full = gateway;
  full.address = std::string(quillmar_test::GatewayLab::kGateway) + ":" + std::to_string(fake->port());
  std::size_t bytes = 0;
  measure("net_upnp_mappings (a full table of 1000)", 10, [&] {
    auto a = net::net_upnp_mappings(full);
    bytes = a ? a->dump().size() : 0;
    return a && (*a)["mappings"].size() == 1000;
  });
  std::printf("  its answer: %zu bytes of the %zu it may take, within %lld s\n", bytes, net::kMappingsBytes,
              static_cast<long long>(net::kMappingsTime.count()));
  return 0;
}
