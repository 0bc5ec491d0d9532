// How long each network probe takes against a responsive fake on loopback (median of many calls), and how
// much a lost first request adds. Prints its figures; asserts nothing.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/median.hpp"
#include "src/net/net.hpp"
#include "tests/fakes/https/https_fake.hpp"
#include "tests/fakes/udp/udp_fake.hpp"

namespace net = quillmar_lib::net;
using fakes::Bytes;
using fakes::Received;

namespace {

using bench::median_ms;

// Prints one aligned row; the lossy rows pass a difference of two medians, so there the figure is
// added time, not the time of a whole call.
void row(const char* name, int runs, double ms) {
  std::printf("%-34s %5d runs   median %9.3f ms\n", name, runs, ms);
}

// A fake that answers every request, or drops the first of each exchange (each call sends from its own
// socket).
template <typename Answer>
fakes::UdpFake::Script answering(Answer answer, bool drop_first) {
  // The list of keys already seen is shared by every copy of the returned script, so it lives as
  // long as the fake and grows by one entry per distinct exchange; it is only touched when
  // drop_first is set.
  auto seen = std::make_shared<std::vector<std::string>>();
  return [answer, drop_first, seen](const Received& r, std::size_t) {
    // The key joins the sender's address and the exact request bytes, so a resend of the same
    // request from the same socket matches: for a request B from one socket, the first arrival is
    // stored and left unanswered, the second gets answer(r).
    const auto key = net::socket_address_text(r.from) + " " + std::string(r.bytes.begin(), r.bytes.end());
    if (drop_first && std::find(seen->begin(), seen->end(), key) == seen->end()) {
      seen->push_back(key);
      // An empty list means the fake sends nothing back for this request.
      return std::vector<Bytes>{};
    }
    return std::vector<Bytes>{answer(r)};
  };
}

}  // namespace

int main() {
  const auto stun_answer = [](const Received& r) { return fakes::stun_success(r.bytes, r.from); };
  // The gateway fake tells its two request kinds apart by length: a 2-byte request gets the fixed
  // reply, any other gets 24 bytes with only the first two set.
  const auto gateway_answer = [](const Received& r) {
    if (r.bytes.size() == 2) return Bytes{0, 128, 0, 0, 0, 0, 0, 9, 198, 51, 100, 1};
    Bytes pcp(24, 0);
    pcp[0] = 2, pcp[1] = 0x80;
    return pcp;
  };
  // Port 0 lets the system choose a free port, read back with port() below; the gateway fakes
  // instead share one fixed port on two loopback addresses, since their probes are given only an
  // address.
  fakes::UdpFake stun4("127.0.0.1", 0, answering(stun_answer, false));
  fakes::UdpFake stun6("::1", 0, answering(stun_answer, false));
  fakes::UdpFake gateway("127.0.9.1", 5351, answering(gateway_answer, false));
  fakes::UdpFake stun_lossy("127.0.0.1", 0, answering(stun_answer, true));
  fakes::UdpFake gateway_lossy("127.0.9.2", 5351, answering(gateway_answer, true));
  const auto v4 = "127.0.0.1:" + std::to_string(stun4.port());
  const auto v6 = "[::1]:" + std::to_string(stun6.port());
  const auto lossy = "127.0.0.1:" + std::to_string(stun_lossy.port());
  const auto gw = asio::ip::make_address_v4("127.0.9.1");
  const auto gw_lossy = asio::ip::make_address_v4("127.0.9.2");

  std::printf("Against responsive fakes on loopback:\n");
  const int kRuns = 500;
  // Kept for the lossy section below, which subtracts it; a call that fails or whose first server
  // reports a non-empty error ends the program inside median_ms.
  const double stun = median_ms(kRuns, [&] {
    auto a = net::net_stun({v4}, 4, 0, 4);
    return a && (*a)["servers"][0]["error"] == "";
  });
  row("net_stun, one IPv4 server", kRuns, stun);
  row("net_stun, one IPv6 server", kRuns, median_ms(kRuns, [&] {
        auto a = net::net_stun({v6}, 6, 0, 4);
        return a && (*a)["servers"][0]["error"] == "";
      }));
  row("net_stun, two servers", kRuns, median_ms(kRuns, [&] {
        auto a = net::net_stun({v4, v4}, 4, 0, 4);
        return a && (*a)["servers"][1]["error"] == "";
      }));
  const double pcp = median_ms(kRuns, [&] { return net::net_pcp_announce(gw, 4).has_value(); });
  row("net_pcp_announce", kRuns, pcp);
  const double natpmp = median_ms(kRuns, [&] { return net::net_natpmp(gw, 4).has_value(); });
  row("net_natpmp", kRuns, natpmp);
  row("net_local", kRuns,
      median_ms(kRuns, [&] { return net::net_local(asio::ip::make_address("127.0.0.1")).has_value(); }));
  row("net_resolve, an address", kRuns,
      median_ms(kRuns, [&] { return net::net_resolve("192.0.2.1").has_value(); }));
  row("net_resolve, localhost", kRuns,
      median_ms(kRuns, [&] { return net::net_resolve("localhost").has_value(); }));

  // Cleared before the HTTPS rows, so no proxy setting from the caller's environment is present
  // while they run.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(name);
  const auto authority = fakes::TestAuthority::make();
  {
    const std::string body(12288, 'x');
    fakes::HttpsFake https(authority, [&](const std::string&) { return fakes::HttpAnswer{200, {}, body}; });
    const int runs = 100;
    row("net_get, 12 KiB text, new TLS each", runs, median_ms(runs, [&] {
          return net::http_get({https.url("/"), 65536, 4, std::nullopt, true, authority.ca_file}).has_value();
        }));
    const auto target = std::filesystem::path(authority.folder) / "saved.bin";
    // 8 << 20 is 8,388,608 bytes, 8 MiB; the throughput line divides 8 MiB by the median in
    // seconds, so a 40 ms median prints 200 MiB/s.
    const std::string big(8 << 20, 'y');
    fakes::HttpsFake large(authority, [&](const std::string&) { return fakes::HttpAnswer{200, {}, big}; });
    const double saved = median_ms(10, [&] {
      return net::http_get({large.url("/"), big.size(), 30, target.string(), true, authority.ca_file})
          .has_value();
    });
    row("net_get, 8 MiB saved and hashed", 10, saved);
    std::printf("%-34s %9.1f MiB/s\n", "  throughput", 8.0 / (saved / 1000.0));
  }
  // Also removes saved.bin, which the large download wrote inside the authority's folder.
  std::filesystem::remove_all(authority.folder);

  std::printf(
      "\nAdded time when the first request is lost (median of the lossy run minus the responsive one):\n");
  // The STUN and PCP checks require exactly two sends, so a run where the first request was not
  // dropped ends the benchmark instead of lowering the median.
  const int kLossy = 7;
  row("net_stun", kLossy, median_ms(kLossy, [&] {
                            auto a = net::net_stun({lossy}, 4, 0, 4);
                            return a && (*a)["servers"][0]["sends"] == 2;
                          }) - stun);
  row("net_pcp_announce", kLossy, median_ms(kLossy, [&] {
                                    auto a = net::net_pcp_announce(gw_lossy, 4);
                                    return a && (*a)["sends"] == 2;
                                  }) - pcp);
  // For NAT-PMP only success is checked, not the number of sends.
  row("net_natpmp", kLossy,
      median_ms(kLossy, [&] { return net::net_natpmp(gw_lossy, 4).has_value(); }) - natpmp);
  return 0;
}
