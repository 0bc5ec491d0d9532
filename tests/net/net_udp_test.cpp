// The UDP probes against scripted fakes on loopback: answers, malformed answers, resend schedules, refusals.

#include <arpa/inet.h>
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <future>

#include "src/net/net.hpp"
#include "tests/fakes/udp/udp_fake.hpp"
#include "tests/support/private_loopback.hpp"

namespace net = quillmar_lib::net;
using fakes::Bytes;
using fakes::pcp_answer;
using fakes::Received;
using fakes::UdpFake;
using namespace std::chrono_literals;

namespace {

// A handler that never answers, so the probe sees only silence and resends.
std::vector<Bytes> none(const Received&, std::size_t) {
  return {};
}

// Formats a recorded sender as "address:port", the form the probe puts in its records.
std::string text_of(const sockaddr_storage& a) {
  return net::socket_address_text(a);
}

// Seconds from the first datagram to each one.
std::vector<double> offsets(const std::vector<Received>& got) {
  std::vector<double> out;
  // Each offset is measured from the first datagram's arrival, so the list starts at 0. The
  // callers always pass a non-empty list, because expect_schedule checks the size first and every
  // expected schedule starts at 0.
  for (const auto& r : got) out.push_back(std::chrono::duration<double>(r.at - got.front().at).count());
  return out;
}

// Compares arrival times with the expected ones, allowing 0.2 s each. For example, {0, 0.5, 1.5,
// 3.5} means gaps of 0.5, 1 and 2 seconds, the doubling schedule. A size mismatch returns from
// this helper only, and the failure still marks the test.
void expect_schedule(const std::vector<Received>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  const auto at = offsets(got);
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(at[i], want[i], 0.2) << "send " << i;
}

// Builds an attribute with a two-byte type and a two-byte length, high byte first, then the value,
// zero-padded to a multiple of four. The length counts the unpadded value, so a 3-byte value gives
// 4 + 3 + 1 = 8 bytes.
Bytes attribute(std::uint16_t type, const Bytes& value) {
  Bytes out = {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
               static_cast<std::uint8_t>(value.size() >> 8), static_cast<std::uint8_t>(value.size())};
  for (auto byte : value) out.push_back(byte);
  while (out.size() % 4) out.push_back(0);
  return out;
}

// Two lowercase hex digits per byte, the form the probes use for their "answer" field.
std::string hex(const Bytes& b) {
  std::string out;
  char two[3];
  for (auto c : b) std::snprintf(two, sizeof two, "%02x", c), out += two;
  return out;
}

}  // namespace

// One net_stun call asks five fakes from a single local socket. Each record must carry the same
// ten keys in a fixed order, and either the sender's address and port or an error text.
TEST(NetStun, ManyServersFromOneSocket) {
  // Each fake answers in its own way; one call asks them all.
  UdpFake good("127.0.0.1", 0, [](const Received& r, std::size_t) {
    return std::vector<Bytes>{fakes::stun_success(r.bytes, r.from)};
  });
  // Answers with only the attribute built here. Its record expects an error saying the answer has
  // no mapped address.
  UdpFake mapped_only("127.0.0.1", 0, [](const Received& r, std::size_t) {
    return std::vector<Bytes>{
        fakes::stun_message(r.bytes, 0x0101, attribute(0x0001, {0, 1, 0x0d, 0x96, 192, 0, 2, 1}))};
  });
  UdpFake error_420("127.0.0.1", 0, [](const Received& r, std::size_t) {
    return std::vector<Bytes>{fakes::stun_message(r.bytes, 0x0111, attribute(0x0009, {0, 0, 4, 20}))};
  });
  // Its record expects an error saying the attributes run past the message's end.
  UdpFake overrun("127.0.0.1", 0, [](const Received& r, std::size_t) {
    return std::vector<Bytes>{fakes::stun_message(r.bytes, 0x0101, {0x00, 0x20, 0x00, 0x40, 0, 1})};
  });
  // A stranger's answer and another message type with our id are dropped; the real answer after them counts,
  // and a second answer after it is dropped too.
  UdpFake noisy("127.0.0.1", 0, [](const Received& r, std::size_t) {
    Bytes stranger = r.bytes;
    // Changes the last byte of the 20-byte request copy, so the first answer doesn't match what
    // the probe sent.
    stranger[19] ^= 0xFF;
    return std::vector<Bytes>{fakes::stun_success(stranger, r.from), fakes::stun_message(r.bytes, 0x0001, {}),
                              fakes::stun_success(r.bytes, r.from),
                              fakes::stun_message(r.bytes, 0x0111, attribute(0x0009, {0, 0, 5, 0}))};
  });
  auto at = [](const UdpFake& f) { return "127.0.0.1:" + std::to_string(f.port()); };
  const std::vector<std::string> servers = {at(good), at(mapped_only), at(error_420), at(overrun), at(noisy)};

  // The arguments are the servers, family 4, local port 0 so the system picks one, and a 3-second
  // deadline.
  const auto answer = net::net_stun(servers, 4, 0, 3);
  ASSERT_TRUE(answer) << answer.error();
  const auto local = (*answer)["local"].get<int>();
  EXPECT_NE(local, 0);
  const auto& list = (*answer)["servers"];
  ASSERT_EQ(list.size(), servers.size());

  // The order itself is checked, so reordering the record's fields breaks this test.
  const std::vector<std::string> fields = {"server", "to",    "address", "port",   "milliseconds",
                                           "sends",  "bytes", "from",    "answer", "error"};
  std::vector<std::string> keys;
  for (auto it = list[0].begin(); it != list[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, fields);

  // The good and noisy fakes echo the sender, so their records hold the loopback address and the
  // probe's own local port.
  const struct {
    const char* address;
    int port;
    const char* error;
  } want[] = {
      {"127.0.0.1", local, ""},
      {"", 0, "the answer has no mapped address"},
      {"", 0, "the server answered error 420"},
      {"", 0, "the answer's attributes run past its end"},
      {"127.0.0.1", local, ""},
  };
  const UdpFake* fakes_in_order[] = {&good, &mapped_only, &error_420, &overrun, &noisy};
  for (std::size_t i = 0; i < servers.size(); ++i) {
    const auto& s = list[i];
    EXPECT_EQ(s["server"], servers[i]);
    EXPECT_EQ(s["to"], servers[i]);
    EXPECT_EQ(s["address"], want[i].address) << servers[i];
    EXPECT_EQ(s["port"], want[i].port) << servers[i];
    EXPECT_EQ(s["error"], want[i].error) << servers[i];
    EXPECT_EQ(s["sends"], 1) << servers[i];
    EXPECT_EQ(s["from"], servers[i]);
    // Every fake answers its first request at once, so each record shows one send and well under a
    // second.
    EXPECT_LT(s["milliseconds"].get<int>(), 1000);
    // The datagram taken is reported whole, also when it was an error.
    const auto sent = fakes_in_order[i]->received();
    ASSERT_EQ(sent.size(), 1u);
    // Each request is 20 bytes, and all of them come from the one local port the answer reports.
    EXPECT_EQ(sent[0].bytes.size(), 20u);
    EXPECT_EQ(text_of(sent[0].from), "127.0.0.1:" + std::to_string(local));
  }
  // The answer field is the hex of the whole datagram taken, rebuilt here from what the good fake
  // received.
  EXPECT_EQ(list[0]["answer"], hex(fakes::stun_success(good.received()[0].bytes, good.received()[0].from)));
  EXPECT_EQ(list[0]["bytes"], 32);
  EXPECT_EQ(list[1]["bytes"], 32);
}

// The same server is listed twice and a zoned literal once. Each entry sends its own request, so
// the fake receives three.
TEST(NetStun, Ipv6AndTheSameServerTwice) {
  UdpFake fake("::1", 0, [](const Received& r, std::size_t) {
    return std::vector<Bytes>{fakes::stun_success(r.bytes, r.from)};
  });
  const std::string server = "[::1]:" + std::to_string(fake.port());
  // A literal with a zone is used as it stands, and its requests go to that socket address.
  const std::string zoned = "[::1%1]:" + std::to_string(fake.port());
  const auto answer = net::net_stun({server, server, zoned}, 6, 0, 2);
  ASSERT_TRUE(answer) << answer.error();
  const auto got = fake.received();
  ASSERT_EQ(got.size(), 3u);
  // Each record has its own transaction id.
  EXPECT_NE(Bytes(got[0].bytes.begin() + 8, got[0].bytes.end()),
            Bytes(got[1].bytes.begin() + 8, got[1].bytes.end()));
  for (const auto& s : (*answer)["servers"]) {
    EXPECT_EQ(s["to"], s["server"]);
    EXPECT_EQ(s["address"], "::1");
    EXPECT_EQ(s["port"], (*answer)["local"]);
    EXPECT_EQ(s["error"], "");
  }
}

// The silent fake gets sends at 0, 0.5, 1.5 and 3.5 s. The next would fall at 7.5 s, past the
// 4-second deadline, so the record shows 4 sends and waits out the full 4000 ms.
TEST(NetStun, ResendsOnTheDoublingScheduleUntilTheDeadline) {
  UdpFake silent("127.0.0.1", 0, none);
  // Answers only the third request.
  UdpFake late("127.0.0.1", 0, [](const Received& r, std::size_t i) {
    // i counts the requests received from 0, so i == 2 is the third request, sent at 1.5 s.
    return i == 2 ? std::vector<Bytes>{fakes::stun_success(r.bytes, r.from)} : std::vector<Bytes>{};
  });
  const auto answer = net::net_stun(
      {"127.0.0.1:" + std::to_string(silent.port()), "127.0.0.1:" + std::to_string(late.port())}, 4, 0, 4);
  ASSERT_TRUE(answer) << answer.error();
  const auto& s = (*answer)["servers"];
  EXPECT_EQ(s[0]["error"], "no answer in 4 seconds");
  EXPECT_EQ(s[0]["sends"], 4);
  EXPECT_GE(s[0]["milliseconds"].get<int>(), 4000);
  EXPECT_EQ(s[0]["answer"], "");
  expect_schedule(silent.received_all(), {0, 0.5, 1.5, 3.5});
  EXPECT_EQ(s[1]["sends"], 3);
  EXPECT_EQ(s[1]["error"], "");
  EXPECT_NEAR(s[1]["milliseconds"].get<int>(), 1500, 200);
  // Resends repeat the same request.
  const auto resent = late.received();
  // A resend repeats the first request byte for byte, so an answer to any send matches it.
  EXPECT_EQ(resent[0].bytes, resent[2].bytes);
}

// Bad server texts fail only their own record. A zero-second deadline sends nothing, even to the
// open server. Port 65536 is past the 16-bit range, and "x" is not a number.
TEST(NetStun, ServerTextsThatFailAlone) {
  UdpFake fake("127.0.0.1", 0, none);
  const auto open = "127.0.0.1:" + std::to_string(fake.port());
  const auto answer =
      net::net_stun({"no-colon", "localhost:65536", "localhost:x", open, "[::1]:3478"}, 4, 0, 0);
  ASSERT_TRUE(answer) << answer.error();
  const auto& s = (*answer)["servers"];
  const char* errors[] = {"invalid socket address", "invalid port value", "invalid port value",
                          "no answer in 0 seconds", "[::1]:3478 has no IPv4 address"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(s[i]["error"], errors[i]) << i;
    EXPECT_EQ(s[i]["sends"], 0) << i;
  }
  EXPECT_EQ(s[0]["to"], "");
  // The open server's "to" is filled in even though nothing was sent to it.
  EXPECT_EQ(s[3]["to"], open);
  EXPECT_TRUE(fake.received_all().empty());

  const auto v6 = net::net_stun({"127.0.0.1:3478"}, 6, 0, 0);
  EXPECT_EQ((*v6)["servers"][0]["error"], "127.0.0.1:3478 has no IPv6 address");
  // Names under .invalid never resolve, so the record carries the system's error text.
  const auto unknown = net::net_stun({"name.invalid:3478"}, 4, 0, 0);
  EXPECT_NE((*unknown)["servers"][0]["error"].get<std::string>().find("(os error"), std::string::npos);

  // An empty list still succeeds, with an empty "servers" array.
  const auto empty = net::net_stun({}, 4, 0, 4);
  ASSERT_TRUE(empty);
  EXPECT_TRUE((*empty)["servers"].empty());
}

TEST(NetStun, AClosedPortDoesNotEndTheExchange) {
  // The fake is destroyed at the end of this block, leaving a port with nothing bound to it.
  int port_of_nothing;
  {
    UdpFake gone("127.0.0.1", 0, none);
    port_of_nothing = gone.port();
  }
  // Answers only the second request, at 0.5 s, so the exchange must carry on past the other
  // server's closed port.
  UdpFake good("127.0.0.1", 0, [](const Received& r, std::size_t i) {
    return i == 1 ? std::vector<Bytes>{fakes::stun_success(r.bytes, r.from)} : std::vector<Bytes>{};
  });
  const auto answer = net::net_stun(
      {"127.0.0.1:" + std::to_string(port_of_nothing), "127.0.0.1:" + std::to_string(good.port())}, 4, 0, 2);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["servers"][0]["error"], "no answer in 2 seconds");
  EXPECT_EQ((*answer)["servers"][1]["error"], "");
}

TEST(NetStun, ATakenPortFailsTheCommand) {
  // Binds the wildcard address on a system-chosen port. Asking net_stun for that local port then
  // fails the whole call, even with no servers.
  UdpFake holder("0.0.0.0", 0, none);
  const auto answer = net::net_stun({}, 4, holder.port(), 1);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Address already in use (os error 98)");
}

// ---- PCP ----

namespace {

// Parses a dotted IPv4 text into the address type the probes take.
asio::ip::address_v4 gw(const char* text) {
  return asio::ip::make_address_v4(text);
}

}  // namespace

// Each case uses its own loopback address, since every gateway fake listens on 5351.
TEST(NetPcp, AnswersInEitherForm) {
  const struct {
    const char* gateway;
    Bytes reply;
    int version, result;
    unsigned epoch;
  } cases[] = {
      {"127.0.5.1", pcp_answer(0, 77), 2, 0, 77},
      {"127.0.5.2", pcp_answer(8, 1234), 2, 8, 1234},  // an error code is still an answer
      {"127.0.5.3", {0, 0x80, 0, 1, 0, 0, 0, 42}, 0, 1, 42},
  };
  for (const auto& c : cases) {
    // Made inside the loop, so each fake is closed before the next case starts.
    UdpFake fake(c.gateway, 5351, [&](const Received&, std::size_t) { return std::vector<Bytes>{c.reply}; });
    const auto answer = net::net_pcp_announce(gw(c.gateway), 2);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), shell::Json({{"version", c.version},
                                           {"result", c.result},
                                           {"epoch", c.epoch},
                                           {"sends", 1},
                                           {"bytes", c.reply.size()},
                                           {"answer", hex(c.reply)}})
                                  .dump());
    const auto got = fake.received();
    ASSERT_EQ(got.size(), 1u);
    // Version 2, ANNOUNCE, lifetime 0, the client's own address mapped into IPv6.
    Bytes want = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    // from is a sockaddr_storage. Reading it as sockaddr_in holds here because the probe sends
    // from IPv4 loopback.
    const auto& from = reinterpret_cast<const sockaddr_in&>(got[0].from);
    const auto* source = reinterpret_cast<const std::uint8_t*>(&from.sin_addr);
    want.insert(want.end(), source, source + 4);
    EXPECT_EQ(got[0].bytes, want);
  }
}

// The first two requests each draw three datagrams that the probe passes over. Only the third
// request gets a usable answer, so sends is 3.
TEST(NetPcp, PassesOverOddDatagramsAndCountsSends) {
  UdpFake fake("127.0.5.4", 5351, [](const Received&, std::size_t i) {
    if (i < 2)
      return std::vector<Bytes>{
          Bytes{2, 0x80, 0, 0, 0, 0, 0, 0}, Bytes{0, 0x80, 0},
          Bytes{2, 0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    return std::vector<Bytes>{pcp_answer(0, 5)};
  });
  const auto answer = net::net_pcp_announce(gw("127.0.5.4"), 4);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["sends"], 3);
  EXPECT_EQ((*answer)["epoch"], 5);
}

// Silence lasts the full 4 seconds, on the same doubling schedule as STUN.
TEST(NetPcp, SilenceRefusalAndNoTime) {
  UdpFake silent("127.0.5.5", 5351, none);
  const auto t0 = net::Clock::now();
  const auto answer = net::net_pcp_announce(gw("127.0.5.5"), 4);
  EXPECT_GE(net::Clock::now() - t0, 4s);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "no answer in 4 seconds");
  expect_schedule(silent.received_all(), {0, 0.5, 1.5, 3.5});

  // Nothing listens here, so the system reports the port unreachable.
  EXPECT_EQ(net::net_pcp_announce(gw("127.0.5.6"), 4).error(), "the gateway refused port 5351");

  UdpFake zero("127.0.5.7", 5351, none);
  // With zero seconds PCP sends nothing at all, unlike NAT-PMP below, which sends once.
  EXPECT_EQ(net::net_pcp_announce(gw("127.0.5.7"), 0).error(), "no answer in 0 seconds");
  EXPECT_TRUE(zero.received_all().empty());
}

// ---- NAT-PMP ----

TEST(NetNatpmp, AnswersTheAddressOrTheRightError) {
  const struct {
    const char* gateway;
    Bytes reply;
    std::string want;  // the answer's JSON, or the error text
  } cases[] = {
      {"127.0.6.1", {0, 128, 0, 0, 0, 0, 1, 0, 198, 51, 100, 7}, R"({"address":"198.51.100.7","epoch":256})"},
      {"127.0.6.2",
       {0, 129, 0, 0, 0, 0, 0, 9, 0x1f, 0x90, 0x1f, 0x91, 0, 0, 0x1c, 0x20},
       "the router answered a mapping rather than its address: UDP mapping, epoch 9, private port 8080, "
       "public "
       "port 8081, lifetime 7200"},
      {"127.0.6.3",
       {0, 130, 0, 0, 0, 0, 0, 9, 0, 1, 0, 2, 0, 0, 0, 3},
       "the router answered a mapping rather than its address: TCP mapping, epoch 9, private port 1, public "
       "port 2, lifetime 3"},
      {"127.0.6.4", {0, 128, 0, 2, 0, 0, 0, 0}, "not authorized"},
      {"127.0.6.5", {1, 128, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, "unsupported nat-pmp version error from server"},
      {"127.0.6.6", {0, 131, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, "unsupported nat-pmp opcode error from server"},
  };
  for (const auto& c : cases) {
    UdpFake fake(c.gateway, 5351, [&](const Received&, std::size_t) { return std::vector<Bytes>{c.reply}; });
    const auto t0 = net::Clock::now();
    const auto answer = net::net_natpmp(gw(c.gateway), 4);
    // Any reply, an error one included, ends the wait at once instead of drawing resends.
    EXPECT_LT(net::Clock::now() - t0, 1s) << "answered at once";
    EXPECT_EQ(answer ? answer->dump() : answer.error(), c.want);
    ASSERT_EQ(fake.received().size(), 1u);
    EXPECT_EQ(fake.received()[0].bytes, (Bytes{0, 0}));
  }
}

TEST(NetNatpmp, SilenceFollowsItsOwnScheduleAndRefusalIsNoSupport) {
  UdpFake silent("127.0.6.7", 5351, none);
  const auto answer = net::net_natpmp(gw("127.0.6.7"), 4);
  EXPECT_EQ(answer.error(), "no answer in 4 seconds");
  // NAT-PMP starts at 0.25 s and doubles: the gaps are 0.25, 0.5, 1 and 2 s. The next send would
  // fall at 7.75 s, past 4 s, so there are five sends.
  expect_schedule(silent.received_all(), {0, 0.25, 0.75, 1.75, 3.75});

  EXPECT_EQ(net::net_natpmp(gw("127.0.6.8"), 4).error(), "the gateway refused port 5351");

  // One request and one poll, then the deadline has passed.
  UdpFake zero("127.0.6.9", 5351, none);
  EXPECT_EQ(net::net_natpmp(gw("127.0.6.9"), 0).error(), "no answer in 0 seconds");
  EXPECT_EQ(zero.received_all().size(), 1u);

  // The largest value is refused with its full digits in the text. The dispatch test shows this
  // check runs before anything is sent.
  EXPECT_EQ(net::net_natpmp(gw("127.0.6.9"), std::numeric_limits<std::uint64_t>::max()).error(),
            "18446744073709551615 seconds is past the clock's range");
}

TEST(NetNatpmp, ShortAnswersArePassedOver) {
  UdpFake fake("127.0.6.10", 5351, [](const Received&, std::size_t i) {
    // The first request draws two answers shorter than the full one, which the probe passes over.
    // It then resends, and the full answer to the second request gives two requests in all.
    if (i == 0) return std::vector<Bytes>{Bytes{0, 128}, Bytes{0, 128, 0, 0, 0, 0, 0, 1}};
    return std::vector<Bytes>{Bytes{0, 128, 0, 0, 0, 0, 0, 1, 10, 0, 0, 1}};
  });
  const auto answer = net::net_natpmp(gw("127.0.6.10"), 4);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["address"], "10.0.0.1");
  EXPECT_EQ(fake.received().size(), 2u);
}

// Sixteen calls run at once. For i from 0 to 15, i % 3 picks 6 STUN calls, 5 NAT-PMP and 5 PCP
// against one gateway fake. The fake tells them apart by request size, and NAT-PMP requests are 2
// bytes.
TEST(NetProbes, ManyRunAtOnce) {
  UdpFake stun("127.0.0.1", 0, [](const Received& r, std::size_t) {
    return std::vector<Bytes>{fakes::stun_success(r.bytes, r.from)};
  });
  UdpFake gateway("127.0.7.1", 5351, [](const Received& r, std::size_t) {
    if (r.bytes.size() == 2) return std::vector<Bytes>{Bytes{0, 128, 0, 0, 0, 0, 0, 3, 203, 0, 113, 9}};
    return std::vector<Bytes>{pcp_answer(0, 3)};
  });
  const auto server = "127.0.0.1:" + std::to_string(stun.port());
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < 16; ++i) {
    // i is captured by value because the loop changes it. The fakes and server text are captured
    // by reference, and they stay alive until every future is read below.
    calls.push_back(std::async(std::launch::async, [&, i]() -> std::string {
      if (i % 3 == 0) {
        auto a = net::net_stun({server}, 4, 0, 4);
        if (!a) return a.error();
        const auto& s = (*a)["servers"][0];
        // On a mismatch the record is returned whole, so the failure message shows it.
        return s["port"] == (*a)["local"] ? std::string("ok") : s.dump();
      }
      auto a = i % 3 == 1 ? net::net_natpmp(gw("127.0.7.1"), 4) : net::net_pcp_announce(gw("127.0.7.1"), 4);
      return a ? "ok" : a.error();
    }));
  }
  // get waits for each call in turn.
  for (auto& c : calls) EXPECT_EQ(c.get(), "ok");
}
