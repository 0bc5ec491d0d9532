// The probes through the command table: named arguments read from the page's JSON, bodies on the pool.

#include <gtest/gtest.h>
#include <future>

#include "shell/event_loop.hpp"
#include "src/lib.hpp"
#include "tests/fakes/udp/udp_fake.hpp"
#include "tests/fakes/upnp/igd_fake.hpp"
#include "tests/support/gateway_lab.hpp"

using shell::Json;

namespace {

// The answer as "ok: {json}" or "error: {text}". The payload goes through JSON text, as the page's does.
std::string call(shell::App& app, const std::string& name, const Json& built) {
  auto payload = Json::parse(built.dump());
  std::promise<shell::Answer> answered;
  auto future = answered.get_future();
  shell::Call c{name, shell::Payload(std::move(payload)), "main",
                shell::Reply([&answered](shell::Answer a) { answered.set_value(std::move(a)); })};
  EXPECT_TRUE(quillmar_lib::dispatch_command(app, c));
  const auto a = future.get();
  if (a.kind == shell::Answer::Kind::error) return "error: " + a.value.get<std::string>();
  return "ok: " + a.value.dump();
}

}  // namespace

TEST(NetCommands, AnswerThroughTheTable) {
  shell::QueueLoop loop;
  shell::App app(loop, 2);
  fakes::UdpFake stun("127.0.0.1", 0, [](const fakes::Received& r, std::size_t) {
    return std::vector<fakes::Bytes>{fakes::stun_success(r.bytes, r.from)};
  });
  fakes::UdpFake gateway("127.0.8.1", 5351, [](const fakes::Received&, std::size_t) {
    return std::vector<fakes::Bytes>{{0, 128, 0, 0, 0, 0, 0, 5, 198, 51, 100, 4}};
  });

  EXPECT_EQ(call(app, "net_local", {{"toward", "127.0.0.1"}}), R"(ok: "127.0.0.1")");
  EXPECT_EQ(call(app, "net_resolve", {{"name", "2001:DB8:0:0:0:0:0:1"}}), R"(ok: ["2001:db8::1"])");
  EXPECT_EQ(call(app, "net_natpmp", {{"gateway", "127.0.8.1"}, {"seconds", 4}}),
            R"(ok: {"address":"198.51.100.4","epoch":5})");
  // A slow answer may have drawn a resend: what reached the gateway so far is the first call's.
  const auto first_call = gateway.received_all().size();
  EXPECT_EQ(call(app, "net_pcp_announce", {{"gateway", "127.0.8.2"}, {"seconds", 4}}),
            "error: the gateway refused port 5351");
  EXPECT_EQ(
      call(app, "net_get", {{"url", "http://127.0.0.1/"}, {"limit", 10}, {"seconds", 4}, {"save", nullptr}}),
      "error: configured for https only: http://127.0.0.1/");

  const auto stun_answer = call(app, "net_stun",
                                {{"servers", {"127.0.0.1:" + std::to_string(stun.port())}},
                                 {"family", 4},
                                 {"port", 0},
                                 {"seconds", 2}});
  ASSERT_TRUE(stun_answer.starts_with("ok: ")) << stun_answer;
  const auto parsed = Json::parse(stun_answer.substr(4));
  EXPECT_EQ(parsed["servers"][0]["address"], "127.0.0.1");
  EXPECT_EQ(parsed["servers"][0]["port"], parsed["local"]);

  // A deadline past the clock's range is refused as the other probes refuse it.
  EXPECT_EQ(call(app, "net_natpmp",
                 {{"gateway", "127.0.8.1"}, {"seconds", std::numeric_limits<std::uint64_t>::max()}}),
            "error: 18446744073709551615 seconds is past the clock's range");
  // Arguments the table refuses never reach a body.
  EXPECT_TRUE(
      call(app, "net_stun", {{"servers", Json::array()}, {"family", 300}, {"port", 0}, {"seconds", 1}})
          .starts_with("error: "));
  EXPECT_TRUE(call(app, "net_local", {{"toward", "not-an-address"}}).starts_with("error: "));
  EXPECT_TRUE(call(app, "net_natpmp", {{"gateway", "::1"}, {"seconds", 1}}).starts_with("error: "));
  // Only the first NAT-PMP call reached the gateway: the deadline is checked before anything is sent.
  EXPECT_EQ(gateway.received_all().size(), first_call);
}

// The page keeps the search's record as it came and hands it back to the queries, all through JSON text.
TEST(NetCommands, TheGatewayRecordGoesBackAsItCame) {
  const auto lab = quillmar_test::GatewayLab::make();
  if (!lab) GTEST_SKIP() << "can't make network namespaces here (needs root)";
  const auto fake = lab->in_gateway([] {
    return std::make_unique<fakes::IgdFake>(quillmar_test::GatewayLab::kGateway,
                                            fakes::IgdScript{.entries = 1});
  });
  lab->in_client([&] {
    // Made inside the namespace, so the runtime's threads are there too.
    shell::QueueLoop loop;
    shell::App app(loop, 2);
    const auto found = call(app, "net_upnp_search", {{"seconds", 4}});
    ASSERT_TRUE(found.starts_with("ok: ")) << found;
    const auto record = Json::parse(found.substr(4));
    EXPECT_EQ(record["address"], "198.51.100.1:" + std::to_string(fake->port()));
    EXPECT_EQ(call(app, "net_upnp_external", {{"gateway", record}}), R"(ok: "203.0.113.7")");
    EXPECT_EQ(
        call(app, "net_upnp_mappings", {{"gateway", record}}),
        R"(ok: {"mappings":[{"protocol":"TCP","external":10000,"internal":"192.168.1.2:20000","remote":"",)"
        R"("enabled":false,"description":"entry 0","lifetime":0}],)"
        R"("ended":"the router said the list has ended"})");
    EXPECT_EQ(call(app, "net_upnp_firewall", {{"gateway", record}}),
              R"(ok: {"enabled":true,"pinholes":false})");
    const auto description =
        call(app, "net_upnp_description", {{"gateway", record}, {"limit", 65536}, {"seconds", 4}});
    EXPECT_TRUE(description.starts_with(R"(ok: "<?xml)")) << description;
    // Without its firewall the record still reads; the query then says there is none.
    auto without = record;
    without.erase("firewall");
    EXPECT_EQ(call(app, "net_upnp_firewall", {{"gateway", without}}),
              "error: the gateway does not provide a WANIPv6FirewallControl service");
  });
}
