// The UPnP search and queries against the fake gateway, across a lab network where multicast reaches it.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>

#include "kestle/excerpt.hpp"
#include "src/net/upnp.hpp"
#include "tests/fakes/upnp/igd_fake.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/gateway_lab.hpp"

namespace net = quillmar_lib::net;
using fakes::IgdFake;
using fakes::IgdReply;
using fakes::IgdRequest;
using fakes::IgdScript;
using quillmar_test::GatewayLab;
using shell::Json;
using Clock = std::chrono::steady_clock;

namespace {

// The two WAN service types the fake's description can list; the search reports whichever one it
// reaches first, and record() below always names the IP one.
constexpr const char* kIp = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr const char* kPpp = "urn:schemas-upnp-org:service:WANPPPConnection:1";

// Each test gets a lab of its own, made in SetUp and torn down when the fixture is destroyed, so
// no gateway or route survives into the next test.
class Upnp : public ::testing::Test {
 protected:
  void SetUp() override {
    lab_ = GatewayLab::make();
    // Skipping from SetUp ends the test before its body runs, so bodies may dereference lab_
    // without a check.
    if (!lab_) GTEST_SKIP() << "can't make network namespaces here (needs root)";
  }

  std::unique_ptr<IgdFake> start(IgdScript script, IgdFake::Answers answers = {},
                                 IgdFake::Override override = {}) {
    // The fake is built on a thread inside the gateway's namespace, so its sockets belong there
    // and answer at kGateway; destroying the returned pointer closes it.
    return lab_->in_gateway([&] {
      return std::make_unique<IgdFake>(GatewayLab::kGateway, std::move(script), std::move(answers),
                                       std::move(override));
    });
  }

  std::expected<net::UpnpGateway, std::string> search(std::uint64_t seconds) {
    // Runs from the client's namespace, where the default route points at the gateway, so the
    // multicast search reaches the fake.
    return lab_->in_client([seconds] { return net::upnp_search_gateway(seconds); });
  }

  template <typename F>
  auto client(F work) {
    // Any query run from the client's namespace; it returns whatever the work returns.
    return lab_->in_client(std::move(work));
  }

  // The record the search answers for the fake's own description.
  static net::UpnpGateway record(const IgdFake& fake) {
    // Built without a search, so query tests don't depend on discovery: the address is the gateway
    // and the fake's port, the control path is the IP service's, no actions are listed and the
    // firewall control path is set.
    return {std::string(GatewayLab::kGateway) + ":" + std::to_string(fake.port()),
            "/root.xml",
            "/ctl/ip",
            "/ip.xml",
            kIp,
            {},
            "/ctl/fw"};
  }

  // Folds success and failure into one string, so each case can compare against a single expected
  // text; failures carry an "error: " prefix.
  static std::string text(const net::Result& r) { return r ? r->dump() : "error: " + r.error(); }

  std::unique_ptr<GatewayLab> lab_;
};

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  // The next search starts past the inserted text, so a replacement that contains `from` is not
  // rescanned: replaced("aa", "a", "ab") gives "abab", not an endless loop.
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

}  // namespace

TEST_F(Upnp, SearchAnswersTheFirstWanServiceDepthFirst) {
  const net::UpnpActions ip_actions = {
      {"GetExternalIPAddress", {}},
      {"GetGenericPortMappingEntry", {"NewPortMappingIndex"}},
      {"DeletePortMapping", {"NewRemoteHost", "NewExternalPort", "NewProtocol"}},
  };
  // The PPP service's expected actions are the IP ones plus RequestConnection, which takes no
  // arguments.
  auto ppp_actions = ip_actions;
  ppp_actions["RequestConnection"] = {};
  const struct {
    IgdScript script;
    const char* control;
    const char* schema;
    const char* service;
    // A reference into the two action tables above, which outlive the cases array.
    const net::UpnpActions& actions;
    std::optional<std::string> firewall;
  } cases[] = {
      {{}, "/ctl/ip", "/ip.xml", kIp, ip_actions, "/ctl/fw"},
      {{.ppp_first = true}, "/ctl/ppp", "/ppp.xml", kPpp, ppp_actions, "/ctl/fw"},
      {{.firewall = false}, "/ctl/ip", "/ip.xml", kIp, ip_actions, std::nullopt},
  };
  for (const auto& c : cases) {
    // The fake lives only for this iteration, so each search sees exactly one gateway, the one
    // scripted for this case.
    const auto fake = start(c.script);
    const auto found = search(4);
    ASSERT_TRUE(found) << found.error();
    const net::UpnpGateway want{std::string(GatewayLab::kGateway) + ":" + std::to_string(fake->port()),
                                "/root.xml",
                                c.control,
                                c.schema,
                                c.service,
                                c.actions,
                                c.firewall};
    EXPECT_EQ(*found, want) << c.service;
    // One search, in the form gateways expect.
    const auto searches = fake->searches();
    // A single M-SEARCH shows the search does not repeat its request while waiting for answers.
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(
        searches[0],
        "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
        "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nMAN: \"ssdp:discover\"\r\nMX: 3\r\n\r\n");
  }
}

TEST_F(Upnp, SearchPassesOverAnswersItCannotUse) {
  // The fake's own root description as it serves it, so the altered answers below differ from a
  // good one only in the part under test.
  const auto description = [](IgdFake& f) { return f.device({"GET", "/root.xml"}).body; };
  // Stays null until the fake exists; the override only runs when requests arrive, which is after
  // it is set below and before the search.
  IgdFake* self = nullptr;
  const auto fake = start(
      {},
      [](const std::string&) {
        // Answers in the order the search should try them; the first is not SSDP at all and leads
        // to no request.
        return std::vector<std::string>{
            "not an answer at all",
            fakes::ssdp_answer("http://" + std::string(GatewayLab::kOtherHost) + ":{port}/root.xml"),
            fakes::ssdp_answer("{base}/big.xml"),
            fakes::ssdp_answer("{base}/nowan.xml"),
            fakes::ssdp_answer("{base}/moved.xml"),
            fakes::ssdp_answer("{base}/noscpd.xml"),
            fakes::ssdp_answer("{base}/root.xml"),
        };
      },
      [&](const IgdRequest& r) -> std::optional<IgdReply> {
        if (r.path == "/big.xml")
          return IgdReply{200, std::string(net::kUpnpBodyCap + 1, ' ') + description(*self)};
        if (r.path == "/nowan.xml")
          return IgdReply{200, replaced(description(*self), "service:WAN", "service:LAN")};
        if (r.path == "/moved.xml") return IgdReply{301, "", {"Location: /root.xml"}};
        if (r.path == "/noscpd.xml")
          return IgdReply{200, replaced(description(*self), "/ip.xml", "/missing.xml")};
        // Any other path gets the fake's own scripted reply.
        return std::nullopt;
      });
  self = fake.get();
  const auto found = search(4);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->root, "/root.xml");
  // The other host is never asked and the redirect never followed.
  std::vector<std::string> asked;
  for (const auto& r : fake->requests()) {
    EXPECT_EQ(r.local, GatewayLab::kGateway) << r.path;
    asked.push_back(r.path);
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"/big.xml", "/nowan.xml", "/moved.xml", "/noscpd.xml",
                                             "/missing.xml", "/root.xml", "/ip.xml"}));
}

TEST_F(Upnp, SearchEndsWithoutAnAnswer) {
  {
    // No answers at all: the fake records the search and stays silent.
    const auto fake = start({}, [](const std::string&) { return std::vector<std::string>{}; });
    // Seconds 0: the request still goes out once, and the search ends at once.
    EXPECT_EQ(search(0).error(), "No response within timeout");
    // Polled, because the fake may record the datagram on its own thread after the search has
    // already returned.
    EXPECT_TRUE(quillmar_test::eventually([&] { return fake->searches().size() == 1; }));
    const auto t0 = Clock::now();
    EXPECT_EQ(search(1).error(), "No response within timeout");
    // With nothing answering, a one-second search waits out its whole second.
    EXPECT_GE(Clock::now() - t0, std::chrono::seconds(1));
    EXPECT_TRUE(quillmar_test::eventually([&] { return fake->searches().size() == 2; }));
  }
  {
    // A description slower than the search's time is cut off with it.
    const auto fake = start({}, {}, [](const IgdRequest&) -> std::optional<IgdReply> {
      // Every HTTP reply is held for five seconds, far past the one-second search.
      return IgdReply{200, "<root/>", {}, std::chrono::milliseconds(5000)};
    });
    const auto t0 = Clock::now();
    EXPECT_EQ(search(1).error(), "No response within timeout");
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(4));
    // The description was asked for once and not retried within the search's time.
    EXPECT_EQ(fake->requests().size(), 1u);
  }
  // Without a default route the multicast has nowhere to go, so sending fails at once rather than
  // timing out.
  ASSERT_TRUE(lab_->client_ip("route del default"));
  EXPECT_EQ(search(1).error(), "IO error: Network is unreachable (os error 101)");
}

TEST_F(Upnp, ExternalAddress) {
  const struct {
    IgdScript script;
    std::string want;
  } cases[] = {
      {{}, R"("203.0.113.7")"},
      {{.external = "2001:DB8:0::7"}, R"("2001:db8::7")"},
      {{.external = "::ffff:203.0.113.7"}, R"("::ffff:203.0.113.7")"},
      {{.external_error = 606}, "error: The client is not authorized to get the external IP address"},
      {{.external_error = 501}, "error: Request Error. Gateway response error 501: Action Failed"},
      {{.external = "router"},
       "error: Request Error. Invalid response from gateway: NewExternalIPAddress is not an IP address: "
       "\"router\""},
  };
  for (const auto& c : cases) {
    const auto fake = start(c.script);
    // Each case starts a fresh fake, so every answer comes from that case's script alone.
    EXPECT_EQ(text(client([&] { return net::net_upnp_external(record(*fake)); })), c.want);
  }
  // The call as gateways expect it.
  const auto fake = start({});
  // A fresh fake with the default script, so the request list holds only this call.
  ASSERT_TRUE(client([&] { return net::net_upnp_external(record(*fake)); }));
  const auto requests = fake->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/ctl/ip");
  EXPECT_EQ(requests[0].soap_action,
            "\"urn:schemas-upnp-org:service:WANIPConnection:1#GetExternalIPAddress\"");
  EXPECT_EQ(requests[0].content_type, "text/xml");
}

TEST_F(Upnp, MappingsAreReadOneIndexAtATime) {
  // The walk's answer is a JSON object whose mappings array is counted here.
  const auto entries = [](const Json& answer) { return answer["mappings"].size(); };
  const struct {
    IgdScript script;
    std::size_t count;
    std::string ended;
  } cases[] = {
      {{.entries = 0}, 0, "the router said the list has ended"},
      {{.entries = 3}, 3, "the router said the list has ended"},
      {{.entries = 3, .end_code = 714}, 3, "Gateway response error 714: NoSuchEntryInArray"},
      {{.entries = 10, .error_index = 5, .error_code = 501}, 5, "Gateway response error 501: Action Failed"},
      {{.entries = 10, .error_index = 0, .error_code = 606},
       0,
       "The client is not authorized to look up port mappings."},
      {{.entries = std::numeric_limits<std::size_t>::max()},
       1000,
       "stopped at 1000, in case the router never ends its list"},
  };
  for (const auto& c : cases) {
    const auto fake = start(c.script);
    // Without the command's time bound, which has a test of its own: a loaded machine, or one running the
    // sanitizers, may take longer than it to walk a thousand entries.
    const auto answer =
        client([&] { return net::upnp_mappings_within(record(*fake), std::chrono::seconds(60)); });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(entries(*answer), c.count) << c.ended;
    EXPECT_EQ((*answer)["ended"], c.ended);
    // Every index once, in order, and none past the end.
    const auto requests = fake->requests();
    // The walk asks one index past the last entry it keeps, the one that ends it: three entries
    // means indexes 0 to 3 and four requests; the endless list stops at the cap of 1000 with no
    // extra request.
    ASSERT_EQ(requests.size(), std::min<std::size_t>(c.count + 1, 1000));
    // The last request carries the highest index, so with the count above every index was asked
    // once in turn.
    EXPECT_NE(requests.back().body.find("<NewPortMappingIndex>" + std::to_string(requests.size() - 1) + "<"),
              std::string::npos);
  }
  const auto fake = start({.entries = 2});
  const auto answer = client([&] { return net::net_upnp_mappings(record(*fake)); });
  // The full answer for two of the fake's scripted entries.
  EXPECT_EQ(
      text(answer),
      R"({"mappings":[{"protocol":"TCP","external":10000,"internal":"192.168.1.2:20000","remote":"",)"
      R"("enabled":false,"description":"entry 0","lifetime":0},{"protocol":"UDP","external":10001,)"
      R"("internal":"192.168.1.3:20001","remote":"198.51.100.9","enabled":true,"description":"entry 1",)"
      R"("lifetime":3600}],"ended":"the router said the list has ended"})");
}

TEST_F(Upnp, MappingsEndAtAnAnswerTheyCannotRead) {
  IgdFake* self = nullptr;
  const auto fake = start({.entries = 10}, {}, [&](const IgdRequest& r) -> std::optional<IgdReply> {
    // Only index 1's answer is altered, so entry 0 is kept and the walk ends on the unreadable
    // one, still succeeding.
    if (r.body.find("<NewPortMappingIndex>1<") != std::string::npos)
      return IgdReply{200, replaced(self->device(r).body, ">UDP<", ">ICMP<")};
    return std::nullopt;
  });
  self = fake.get();
  const auto answer = client([&] { return net::net_upnp_mappings(record(*fake)); });
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["mappings"].size(), 1u);
  EXPECT_EQ((*answer)["ended"],
            "Invalid response from gateway: NewProtocol is neither TCP nor UDP: \"ICMP\"");
}

// A gateway that pads its descriptions or answers slowly: the walk stops before its answer passes the bound,
// and asks nothing once the check has stopped waiting, answering what it read before then.
TEST_F(Upnp, MappingsWalkIsBoundedInBytesAndTime) {
  using namespace std::chrono_literals;
  // A margin of 250 ms over the four seconds the walk's own message names.
  constexpr auto kCheckWaits = 4250ms;
  const std::string out_of_time = "stopped after 4 seconds, as the check waits no longer";
  const struct {
    std::chrono::milliseconds delay;
    std::size_t padding;  // bytes added to each description
    std::size_t count;
    std::string ended;
  } cases[] = {
      {0ms, 250'000, 4, "stopped before the answer ran past 1048576 bytes"},
      // The last answer asked for would come after 4 s: the walk gives it up then.
      {1500ms, 0, 2, out_of_time},
      {3000ms, 250'000, 1, out_of_time},
  };
  for (const auto& c : cases) {
    IgdFake* self = nullptr;
    // An endless list, so only the byte or time bound can stop the walk.
    auto fake = start({.entries = std::numeric_limits<std::size_t>::max()}, {},
                      [&](const IgdRequest& r) -> std::optional<IgdReply> {
                        // The fake's own reply, with padding put before each description's "entry
                        // " and the case's delay added.
                        auto reply = self->device(r);
                        reply.body =
                            replaced(reply.body, ">entry ", ">" + std::string(c.padding, 'x') + "entry ");
                        reply.delay = c.delay;
                        return reply;
                      });
    self = fake.get();
    const auto gateway = record(*fake);
    const auto t0 = Clock::now();
    // The walk runs on its own thread, so this thread can stop waiting and close the fake if the
    // walk overruns.
    auto walk = std::async(std::launch::async, [&] {
      auto answer = client([&] { return net::net_upnp_mappings(gateway); });
      return std::pair(std::move(answer), Clock::now());
    });
    // A walk that outlives the check is ended by closing the gateway, so the test goes on.
    EXPECT_EQ(walk.wait_until(t0 + 6s), std::future_status::ready) << "the walk goes on past the check";
    // Read before the reset below destroys the fake.
    const auto requests = fake->requests();
    // Closing the fake ends any walk still waiting on it, so get() returns either way.
    fake.reset();
    const auto [answer, answered] = walk.get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_LT(answered - t0, kCheckWaits);
    // Nothing was asked after the walk gave up waiting.
    for (const auto& r : requests) EXPECT_LT(r.at - t0, kCheckWaits) << r.body;
    EXPECT_LE(answer->dump().size(), net::kMappingsBytes);
    EXPECT_EQ((*answer)["ended"], c.ended);
    const auto& mappings = (*answer)["mappings"];
    EXPECT_EQ(mappings.size(), c.count) << c.ended;
    for (std::size_t i = 0; i < mappings.size(); ++i)
      EXPECT_EQ(mappings[i]["description"], std::string(c.padding, 'x') + "entry " + std::to_string(i));
    // The entry that did not fit, or whose answer came too late, was the last one asked.
    EXPECT_EQ(requests.size(), c.count + 1);
  }
}

// A failure's text from the gateway is cut to an excerpt, so it too keeps the answer under the bound.
TEST_F(Upnp, MappingsEndTextIsAnExcerpt) {
  // Three padded entries take about 750,000 bytes; the quotes double to 400,000 once escaped, so
  // the whole failure text would push the answer past the bound.
  const std::string padding(250'000, 'x');
  const std::string quotes(200'000, '"');  // each one escaped in the JSON text
  IgdFake* self = nullptr;
  const auto fake = start({.entries = 10}, {}, [&](const IgdRequest& r) -> std::optional<IgdReply> {
    if (r.body.find("<NewPortMappingIndex>3<") != std::string::npos)
      return IgdReply{500, fakes::soap_fault(501, quotes)};
    auto reply = self->device(r);
    reply.body = replaced(reply.body, ">entry ", ">" + padding + "entry ");
    return reply;
  });
  self = fake.get();
  const auto answer = client([&] { return net::net_upnp_mappings(record(*fake)); });
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["mappings"].size(), 3u);
  EXPECT_EQ((*answer)["ended"], kestle::excerpt("Gateway response error 501: " + quotes));
  EXPECT_LE(answer->dump().size(), net::kMappingsBytes);
}

TEST_F(Upnp, MappingsEndAtAFailedExchange) {
  const auto missing = start({}, {}, [](const IgdRequest&) {
    // Every request fails over HTTP, yet the query succeeds, with an empty list and the failure as
    // its end.
    return std::optional(IgdReply{404, "Not Found"});
  });
  EXPECT_EQ(text(client([&] { return net::net_upnp_mappings(record(*missing)); })),
            R"({"mappings":[],"ended":"HTTP error http status: 404"})");
}

TEST_F(Upnp, FirewallStatus) {
  const struct {
    IgdScript script;
    std::string want;
  } cases[] = {
      {{}, R"({"enabled":true,"pinholes":false})"},
      {{.firewall_enabled = false, .pinholes = true}, R"({"enabled":false,"pinholes":true})"},
      {{.firewall_error = 606}, "error: the client is not authorized to perform this firewall operation"},
      {{.firewall_error = 701}, "error: the gateway's pinhole table is full"},
      {{.firewall_error = 702}, "error: the gateway's IPv6 firewall is disabled"},
      {{.firewall_error = 703}, "error: inbound pinholes are not allowed by the gateway"},
      {{.firewall_error = 704}, "error: no pinhole exists with the given id"},
      {{.firewall_error = 501}, "error: Request error. Gateway response error 501: Action Failed"},
  };
  for (const auto& c : cases) {
    const auto fake = start(c.script);
    EXPECT_EQ(text(client([&] { return net::net_upnp_firewall(record(*fake)); })), c.want);
    // The firewall query uses the firewall service's action name even though the record's service
    // is the IP one.
    EXPECT_EQ(fake->requests().at(0).soap_action,
              "\"urn:schemas-upnp-org:service:WANIPv6FirewallControl:1#GetFirewallStatus\"");
  }
}

TEST_F(Upnp, QueriesTalkOnlyToAGatewayTheyCanName) {
  const auto fake = start({});
  auto g = record(*fake);
  // With no firewall control path, the firewall query refuses without sending anything.
  g.firewall.reset();
  EXPECT_EQ(client([&] { return net::net_upnp_firewall(g); }).error(),
            "the gateway does not provide a WANIPv6FirewallControl service");
  // An absolute control URL on another host of the same network is refused before any request.
  g.control =
      "http://" + std::string(GatewayLab::kOtherHost) + ":" + std::to_string(fake->port()) + "/ctl/ip";
  EXPECT_EQ(client([&] { return net::net_upnp_external(g); }).error(),
            "Request Error. Invalid response from gateway: the control URL " + g.control +
                " is not on the gateway");
  // Restored first, so only the address differs in the checks that follow.
  g = record(*fake);
  g.address = "localhost:" + std::to_string(fake->port());
  // Every query refuses a host name in the address, and the empty request list shows none was
  // sent.
  for (const auto& query : {net::net_upnp_external, net::net_upnp_mappings, net::net_upnp_firewall})
    EXPECT_EQ(client([&] { return query(g); }).error(), "invalid socket address syntax");
  EXPECT_TRUE(fake->requests().empty());
  // The description takes the address as text, so a host name is looked up (and nothing listens there).
  const auto named = client([&] { return net::net_upnp_description(g, 65536, 4); });
  ASSERT_FALSE(named);
  EXPECT_NE(named.error().find("localhost port " + std::to_string(fake->port())), std::string::npos)
      << named.error();
}

TEST_F(Upnp, Description) {
  const auto fake = start({}, {}, [](const IgdRequest& r) -> std::optional<IgdReply> {
    if (r.path == "/moved.xml") return IgdReply{301, "moved", {"Location: /root.xml"}};
    if (r.path == "/slow.xml") return IgdReply{200, "late", {}, std::chrono::milliseconds(5000)};
    return std::nullopt;
  });
  // Calling device() directly gets the served body without recording a request, as the list
  // checked at the end shows.
  const auto body = fake->device({"GET", "/root.xml"}).body;
  auto g = record(*fake);
  EXPECT_EQ(client([&] { return net::net_upnp_description(g, body.size(), 4); }), Json(body));
  // The cap is inclusive: exactly the body's size is accepted, and one byte less is refused.
  EXPECT_EQ(client([&] { return net::net_upnp_description(g, body.size() - 1, 4); }).error(),
            "the answer ran past " + std::to_string(body.size() - 1) + " bytes");
  g.root = "/moved.xml";
  // The redirect is not followed; its own body is the answer.
  EXPECT_EQ(client([&] { return net::net_upnp_description(g, 65536, 4); }), Json("moved"));
  g.root = "/missing.xml";
  EXPECT_EQ(client([&] { return net::net_upnp_description(g, 65536, 4); }).error(), "http status: 404");
  g.root = "/slow.xml";
  EXPECT_TRUE(client([&] { return net::net_upnp_description(g, 65536, 1); })
                  .error()
                  .starts_with("Operation timed out"));
  // Both size checks fetched /root.xml, and no request followed the redirect.
  std::vector<std::string> asked;
  for (const auto& r : fake->requests()) asked.push_back(r.path);
  EXPECT_EQ(asked,
            (std::vector<std::string>{"/root.xml", "/root.xml", "/moved.xml", "/missing.xml", "/slow.xml"}));
}
