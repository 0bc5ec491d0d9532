/*
 * Unit tests for the network helpers: the text forms of IPv6 and socket addresses, the readers of
 * STUN, PCP and NAT-PMP answers, name resolution, local address lookup, deadline arithmetic and
 * the lazy loading of the HTTP client. Datagrams are written as hex text, and hex() turns them
 * into bytes before they reach the parsers. kRequest is the STUN request those answers must match.
 * The two NetGet tests read /proc/self/maps to see whether a file whose path contains /libcurl is
 * mapped. The test that starves descriptors runs in a child process, so
 * LoadsTheHttpClientOnFirstUse still finds the library unloaded in this process.
 */
#include <arpa/inet.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "src/net/net.hpp"
#include "tests/support/in_child.hpp"

namespace net = quillmar_lib::net;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Parses the text with the C library and writes it back through ipv6_text, so each case checks
// only the formatter. A text that inet_pton refuses fails the test with that text attached.
std::string v6(const char* text) {
  std::array<std::uint8_t, 16> bytes;
  EXPECT_EQ(inet_pton(AF_INET6, text, bytes.data()), 1) << text;
  return net::ipv6_text(bytes);
}

// Turns hex text into bytes, two digits at a time, and passes over spaces. On a space, i steps
// back by one so that the loop's += 2 lands just past it. For "ab cd", i goes to 0 ("ab"), then 2
// (a space, back to 1), then 3 ("cd"). A trailing odd digit is dropped by the i + 1 < size test.
Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    if (text[i] == ' ') {
      --i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// A 20-byte request header. Its last sixteen bytes are what kTail spells out, so answers built
// from kTail carry the same cookie and transaction id and are taken as answers to this request.
const net::StunRequest kRequest = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1,  2,
                                   3,    4,    5,    6,    7,    8,    9,    10,   11, 12};
// The header of an answer to kRequest, without type and length.
const std::string kTail = "2112a442 0102030405060708090a0b0c";

// Linux only: true when some mapping of the process has a path containing /libcurl. The NetGet
// tests use it to tell whether the HTTP client's library has been loaded.
bool curl_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string text{std::istreambuf_iterator<char>(maps), {}};
  return text.find("/libcurl") != std::string::npos;
}

}  // namespace

// Each input goes through inet_pton and back. The cases cover zero-run compression (the longest
// run, the first of two equal runs, never a single zero group), lower case, and a dotted tail that
// is kept only for ::ffff: mapped addresses.
TEST(NetAddressText, FollowsRfc5952) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"::2:3", "::2:3"},  // the C library writes ::0.2.0.3
      {"1:0:0:0:1:0:0:0", "1::1:0:0:0"},
      {"2001:db8:0:1:0:0:0:20", "2001:db8:0:1::20"},
      {"2001:DB8::1", "2001:db8::1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},  // first of two equal runs
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"::1.2.3.4", "::102:304"},
      {"fe80::abcd:ef01", "fe80::abcd:ef01"},
  };
  for (const auto& c : cases) EXPECT_EQ(v6(c.in), c.want) << c.in;
  // The IPv4 side of ip_text passes the dotted form through unchanged.
  EXPECT_EQ(net::ip_text(asio::ip::make_address("10.0.0.255")), "10.0.0.255");
}

// Both families are built in one sockaddr_storage. IPv6 is put in brackets so its colons don't run
// into the port's, and a nonzero scope id is written as a number after % inside the brackets.
TEST(NetAddressText, SocketAddresses) {
  sockaddr_storage s{};
  auto& a4 = reinterpret_cast<sockaddr_in&>(s);
  a4.sin_family = AF_INET;
  a4.sin_port = htons(3478);
  inet_pton(AF_INET, "192.0.2.7", &a4.sin_addr);
  EXPECT_EQ(net::socket_address_text(s), "192.0.2.7:3478");
  // Zeroing the storage clears the IPv4 fields before the IPv6 ones are written over the same
  // bytes.
  s = {};
  auto& a6 = reinterpret_cast<sockaddr_in6&>(s);
  a6.sin6_family = AF_INET6;
  a6.sin6_port = htons(9);
  inet_pton(AF_INET6, "2001:db8::1", &a6.sin6_addr);
  EXPECT_EQ(net::socket_address_text(s), "[2001:db8::1]:9");
  a6.sin6_scope_id = 3;
  EXPECT_EQ(net::socket_address_text(s), "[2001:db8::1%3]:9");
}

TEST(NetStunParse, Answers) {
  const struct {
    std::string datagram;
    net::StunParse::Kind kind;
    std::string text;  // the address and port, or the error
  } cases[] = {
      // XOR-MAPPED-ADDRESS IPv4 192.0.2.1:3478 -> port 0x0d96 ^ 0x2112, address ^ cookie
      {"0101000c" + kTail + "00200008 0001 2c84 e112a643", net::StunParse::Kind::mapped, "192.0.2.1:3478"},
      // IPv6 2001:db8::1 port 3478, XOR with cookie and id
      {"01010018" + kTail + "00200014 0002 2c84 0113a9fa 0102030405060708090a0b0d",
       net::StunParse::Kind::mapped, "2001:db8::1:3478"},
      // an unknown attribute with padding before the mapped address
      {"01010014" + kTail + "80220003 61626300 00200008 0001 2c84 e112a643", net::StunParse::Kind::mapped,
       "192.0.2.1:3478"},
      {"0101000c" + kTail + "00010008 0001 0d96 c0000201", net::StunParse::Kind::failed,
       "the answer has no mapped address"},
      {"0101000c" + kTail + "00200008 0002 2c84 0113a9fa", net::StunParse::Kind::failed,
       "the mapped address is cut short"},
      {"0101000c" + kTail + "00200008 0003 2c84 e112a643", net::StunParse::Kind::failed,
       "the mapped address has family 3, which isn't IPv4 or IPv6"},
      {"01110008" + kTail + "00090004 00000414", net::StunParse::Kind::failed,
       "the server answered error 420"},
      {"01110000" + kTail, net::StunParse::Kind::failed, "the server answered an error"},
      {"0101000c" + kTail + "00200010 0001 2c84", net::StunParse::Kind::failed,
       "the answer's attributes run past its end"},
      // another type is not ours, unless its attributes run past the end
      {"0001000c" + kTail + "00200008 0001 2c84 e112a643", net::StunParse::Kind::not_ours, ""},
      {"0001000c" + kTail + "00200010 0001 2c84", net::StunParse::Kind::failed,
       "the answer's attributes run past its end"},
      // a declared length of 0 ends the walk before the attribute
      {"01010000" + kTail + "00200008 0001 2c84 e112a643", net::StunParse::Kind::failed,
       "the answer has no mapped address"},
      // a declared length past the datagram stops at its end
      {"01010040" + kTail + "00200008 0001 2c84 e112a643", net::StunParse::Kind::mapped, "192.0.2.1:3478"},
      // under 20 bytes, or another transaction id
      {"0101000c2112a442", net::StunParse::Kind::not_ours, ""},
      {"0101000c2112a442 0102030405060708090a0bff 00200008 0001 2c84 e112a643",
       net::StunParse::Kind::not_ours, ""},
  };
  // A mapped answer is compared as address:port, so the IPv6 case reads 2001:db8::1:3478 without
  // brackets. Any other kind is compared by its error text, which is empty for not_ours.
  for (const auto& c : cases) {
    const auto got = net::stun_parse_answer(hex(c.datagram), kRequest);
    EXPECT_EQ(got.kind, c.kind) << c.datagram;
    if (got.kind == net::StunParse::Kind::mapped) {
      EXPECT_EQ(got.address + ":" + std::to_string(got.port), c.text) << c.datagram;
    } else {
      EXPECT_EQ(got.error, c.text) << c.datagram;
    }
  }
}

// Version 2 answers need 24 bytes and version 0 answers need 8, as the short cases show. The
// expected epoch is 0xabcd for version 2 and 0x10, that is 16, for version 0.
TEST(NetGatewayParse, PcpForms) {
  const struct {
    std::string datagram;
    bool taken;
    int version, result;
    std::uint32_t epoch;
  } cases[] = {
      {"02800001 00000000 0000abcd 000000000000000000000000", true, 2, 1, 0xabcd},
      {"00800001 00000010", true, 0, 1, 16},
      {"02800001 00000000 0000abcd 0000000000000000000000", false, 0, 0, 0},  // version 2 under 24 bytes
      {"008000 01000000", false, 0, 0, 0},                                    // under 8 bytes
      {"02000001 00000000 0000abcd 000000000000000000000000", false, 0, 0, 0},
      {"00810000 00000010", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto got = net::pcp_parse_answer(hex(c.datagram));
    // A refused datagram yields no value at all, so only taken answers have fields to compare.
    ASSERT_EQ(got.has_value(), c.taken) << c.datagram;
    if (!got) continue;
    EXPECT_EQ(got->version, c.version);
    EXPECT_EQ(got->result, c.result);
    EXPECT_EQ(got->epoch, c.epoch);
  }
}

// A case with an error text must come back failed whatever its kind field holds, so those cases
// leave kind as {}. An empty error means the listed kind is expected, including none for datagrams
// too short for what they claim.
TEST(NetGatewayParse, NatpmpChecks) {
  const struct {
    std::string datagram;
    std::string error;  // "" for a good answer
    net::NatpmpResponse::Kind kind;
  } cases[] = {
      {"00800000 00000064 c6336401", "", net::NatpmpResponse::Kind::address},
      {"00810000 00000064 1f901f91 00001c20", "", net::NatpmpResponse::Kind::udp_mapping},
      {"00820000 00000064 1f901f91 00001c20", "", net::NatpmpResponse::Kind::tcp_mapping},
      {"01800000 00000064 c6336401", "unsupported nat-pmp version error from server", {}},
      {"00830000 00000064 c6336401", "unsupported nat-pmp opcode error from server", {}},
      {"00800001 00000064", "unsupported nat-pmp version error from server", {}},
      {"00800002 00000064", "not authorized", {}},
      {"00800003 00000064", "network failure", {}},
      {"00800004 00000064", "nat-pmp server out of resources", {}},
      {"00800005 00000064", "unsupported nat-pmp opcode error from server", {}},
      {"00800006 00000064", "undefined nat-pmp server error", {}},
      {"00800100 00000064", "undefined nat-pmp server error", {}},
      // too short for what it claims: passed over, never read past its end
      {"008000", "", net::NatpmpResponse::Kind::none},
      {"00800000 00000064", "", net::NatpmpResponse::Kind::none},
      {"00810000 00000064 1f901f91", "", net::NatpmpResponse::Kind::none},
  };
  for (const auto& c : cases) {
    const auto got = net::natpmp_parse_answer(hex(c.datagram));
    EXPECT_EQ(got.error, c.error) << c.datagram;
    EXPECT_EQ(got.kind, c.error.empty() ? c.kind : net::NatpmpResponse::Kind::failed) << c.datagram;
  }
  // Field values on the good answers: 0x64 is epoch 100, the ports 0x1f90 and 0x1f91 are 8080 and
  // 8081, and 0x1c20 is a lifetime of 7200.
  const auto address = net::natpmp_parse_answer(hex("00800000 00000064 c6336401"));
  EXPECT_EQ(net::ipv4_text(address.address), "198.51.100.1");
  EXPECT_EQ(address.epoch, 100u);
  const auto mapping = net::natpmp_parse_answer(hex("00810000 00000064 1f901f91 00001c20"));
  EXPECT_EQ(mapping.private_port, 8080);
  EXPECT_EQ(mapping.public_port, 8081);
  EXPECT_EQ(mapping.lifetime, 7200u);
}

// An address literal comes back as a one-element JSON array in the formatter's text. Upper-case
// IPv6 is lowered, and the ::ffff: form keeps its dotted tail.
TEST(NetResolve, LiteralsAnswerThemselves) {
  EXPECT_EQ(net::net_resolve("192.0.2.1").value(), shell::Json::array({"192.0.2.1"}));
  EXPECT_EQ(net::net_resolve("2001:DB8::1").value(), shell::Json::array({"2001:db8::1"}));
  EXPECT_EQ(net::net_resolve("::ffff:192.0.2.1").value(), shell::Json::array({"::ffff:192.0.2.1"}));
}

TEST(NetResolve, NamesGoToTheResolver) {
  const auto local = net::net_resolve("localhost");
  ASSERT_TRUE(local) << local.error();
  EXPECT_NE(std::find(local->begin(), local->end(), "127.0.0.1"), local->end()) << local->dump();
  const auto unknown = net::net_resolve("name.invalid");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().ends_with(")")) << unknown.error();
  EXPECT_NE(unknown.error().find(" (os error "), std::string::npos) << unknown.error();
}

// A loopback target answers with the loopback address of its own family.
TEST(NetLocal, LoopbackAnswersItsOwnFamily) {
  EXPECT_EQ(net::net_local(asio::ip::make_address("127.0.0.1")).value(), "127.0.0.1");
  EXPECT_EQ(net::net_local(asio::ip::make_address("::1")).value(), "::1");
}

// A duration that the clock's time point can't represent is refused instead of wrapped. 2^62 is
// refused as well as the 64-bit maximum, while 4 fits.
TEST(NetDeadline, RefusesWhatTheClockCantHold) {
  const auto now = net::Clock::now();
  EXPECT_TRUE(net::deadline_after(now, 4));
  EXPECT_FALSE(net::deadline_after(now, std::numeric_limits<std::uint64_t>::max()));
  EXPECT_FALSE(net::deadline_after(now, 1ull << 62));
}

// A first load that fails for a passing reason, no descriptor left to open the library with, is not kept:
// the next exchange loads it. In a child of its own, so the library is loaded there first.
TEST(NetGet, TriesAFailedLoadOfTheHttpClientAgain) {
  // Exit codes of the child: 77 means the library was already mapped, 2 that the starved load did
  // not fail with the load error, 1 that the second exchange kept that failure, and 0 that it did
  // not.
  constexpr int kLoadedFirst = 77, kKeptTheFailure = 1, kFailedFirst = 2;
  const int code = quillmar_test::in_child(
      [] {
        if (curl_mapped()) return kLoadedFirst;
        rlimit limits{};
        ::getrlimit(RLIMIT_NOFILE, &limits);
        // dup returns the lowest free descriptor. Closing it again and setting the soft limit to
        // that number leaves no descriptor free to open, so loading the library fails.
        const int lowest_free = ::dup(0);
        ::close(lowest_free);
        rlimit none = limits;
        none.rlim_cur = static_cast<rlim_t>(lowest_free);
        ::setrlimit(RLIMIT_NOFILE, &none);
        // The starved call is expected to fail only because the library could not be loaded. The
        // limits are restored right after it, so the second call has descriptors to load with.
        const auto starved = net::net_get("https://127.0.0.1:9/", 10, 1, std::nullopt);
        ::setrlimit(RLIMIT_NOFILE, &limits);
        if (starved || !starved.error().starts_with("could not load the HTTP client")) return kFailedFirst;
        // The second call passes whether it succeeds or fails for another reason. Only the load
        // error again means the first failure was kept.
        const auto again = net::net_get("https://127.0.0.1:9/", 10, 1, std::nullopt);
        return !again && again.error().starts_with("could not load the HTTP client") ? kKeptTheFailure : 0;
      },
      30);
  if (code == kLoadedFirst) GTEST_SKIP() << "the HTTP client was loaded before the test";
  EXPECT_NE(code, kFailedFirst) << "the starved load did not fail as it should";
  EXPECT_EQ(code, 0);
}

// The HTTP client's libraries are loaded by the first exchange, not by the program's start.
TEST(NetGet, LoadsTheHttpClientOnFirstUse) {
  // This assertion holds only if nothing earlier in this process loaded the client. An http URL is
  // refused as https-only and still loads the library, so the load comes before the scheme check.
  ASSERT_FALSE(curl_mapped());
  const auto refused = net::net_get("http://127.0.0.1:9/", 10, 1, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "configured for https only: http://127.0.0.1:9/");
  EXPECT_TRUE(curl_mapped());
}
