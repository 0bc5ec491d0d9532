// The rules for what no test network can make: wireless and WWAN links, kernel-made and temporary
// addresses, failed duplicate detection. The rest is shown by the network-namespace test of the list.

#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_arp.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include "platform/adapters.hpp"

using namespace platform;

namespace {

// An IPv4 address in network order; for example, v4(10, 0, 0, 2) gives the bytes 10, 0, 0, 2.
IpBytes v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {AF_INET, {a, b, c, d}};
}

// An IPv6 address from its eight groups.
IpBytes v6(std::array<std::uint16_t, 8> groups) {
  IpBytes ip{AF_INET6, {}};
  for (std::size_t i = 0; i < 8; ++i) {
    // Each group is stored high byte first: 0x2001 becomes 0x20 then 0x01, and 0xdb8 becomes 0x0d
    // then 0xb8.
    ip.bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    ip.bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i]);
  }
  return ip;
}

}  // namespace

// Checks interface_type against the hardware type plus the wireless flag and the third LinkFacts
// field, then checks oper_status against the kernel operstate combined with the IFF_UP and
// IFF_RUNNING flags.
TEST(AdapterRules, KindAndStatus) {
  const struct {
    LinkFacts link;
    std::uint32_t type;
  } kinds[] = {
      {{ARPHRD_LOOPBACK}, 24},
      {{ARPHRD_ETHER}, 6},
      {{ARPHRD_ETHER, true}, 71},
      {{ARPHRD_ETHER, false, true}, 243},
      {{ARPHRD_NONE, false, true}, 243},
      {{ARPHRD_RAWIP}, 243},
      {{ARPHRD_PPP}, 23},
      {{ARPHRD_NONE}, 131},
      {{ARPHRD_SIT}, 131},
      {{ARPHRD_IPGRE}, 131},
      {{ARPHRD_IP6GRE}, 131},
      {{ARPHRD_INFINIBAND}, 1},
      {{ARPHRD_CAN}, 1},
  };
  // The failure message prints the hardware type and the wireless flag, since several rows share
  // one hardware type.
  for (const auto& k : kinds)
    EXPECT_EQ(interface_type(k.link), k.type) << k.link.hardware_type << " " << k.link.wireless;

  // IF_OPER_UNKNOWN gives up only when both IFF_UP and IFF_RUNNING are set. The last row's
  // operstate names none of the states above, and it maps to unknown.
  const struct {
    std::uint8_t operstate;
    unsigned flags;
    OperStatus status;
  } states[] = {
      {IF_OPER_UP, IFF_UP | IFF_RUNNING, OperStatus::up},
      {IF_OPER_UNKNOWN, IFF_UP | IFF_RUNNING, OperStatus::up},
      {IF_OPER_UNKNOWN, IFF_UP, OperStatus::unknown},
      {IF_OPER_UNKNOWN, 0, OperStatus::unknown},
      {IF_OPER_DORMANT, IFF_UP, OperStatus::dormant},
      {IF_OPER_TESTING, IFF_UP, OperStatus::testing},
      {IF_OPER_NOTPRESENT, IFF_UP, OperStatus::not_present},
      {IF_OPER_LOWERLAYERDOWN, IFF_UP, OperStatus::lower_layer_down},
      {IF_OPER_DOWN, 0, OperStatus::down},
      {9, IFF_UP | IFF_RUNNING, OperStatus::unknown},
  };
  for (const auto& s : states)
    EXPECT_EQ(oper_status(s.operstate, s.flags), s.status) << int(s.operstate) << " " << s.flags;
}

// Each case gives an address, its prefix length, the IFA_F flags and the IFAPROT_ protocol value,
// optionally with the link's hardware address. It expects a prefix origin, a suffix origin and a
// duplicate-detection state.
TEST(AdapterRules, AddressOrigins) {
  // Cases pass this address so the suffix can be compared with it. The suffix 0011:22ff:fe33:4455
  // is this address with ff:fe inserted after the third byte and the 0x02 bit of the first byte
  // cleared, so it counts as link_layer. 1a2b:3c4d:5e6f:7081 matches nothing, so it counts as
  // other.
  const std::array<std::uint8_t, 6> mac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  using P = PrefixOrigin;
  using S = SuffixOrigin;
  using D = DadState;
  const struct {
    const char* what;
    AddressFacts facts;
    AddressOrigins want;
  } cases[] = {
      {"kernel SLAAC, stable privacy",
       {v6({0x2001, 0xdb8, 0, 0, 0x1a2b, 0x3c4d, 0x5e6f, 0x7081}), 64, 0, IFAPROT_KERNEL_RA},
       {P::router_advertisement, S::other, D::preferred}},
      {"kernel SLAAC from the link address",
       {v6({0x2001, 0xdb8, 0, 0, 0x0011, 0x22ff, 0xfe33, 0x4455}), 64, 0, IFAPROT_KERNEL_RA, mac},
       {P::router_advertisement, S::link_layer, D::preferred}},
      {"temporary, on a kernel that names no origin",
       {v6({0x2001, 0xdb8, 0, 0, 0x9, 0x8, 0x7, 0x6}), 64, IFA_F_TEMPORARY, 0},
       {P::router_advertisement, S::random, D::preferred}},
      {"kernel link-local, stable privacy",
       {v6({0xfe80, 0, 0, 0, 0x1a2b, 0x3c4d, 0x5e6f, 0x7081}), 64, IFA_F_PERMANENT, IFAPROT_KERNEL_LL, mac},
       {P::well_known, S::link_layer, D::preferred}},
      {"IPv4 secondary is not temporary",
       {v4(10, 0, 0, 2), 24, IFA_F_SECONDARY | IFA_F_PERMANENT, 0},
       {P::manual, S::manual, D::preferred}},
      {"IPv4 lease", {v4(10, 0, 0, 3), 24, 0, 0}, {P::dhcp, S::dhcp, D::preferred}},
      {"IPv4 link-local set by hand",
       {v4(169, 254, 7, 9), 16, IFA_F_PERMANENT, 0},
       {P::well_known, S::manual, D::preferred}},
      {"IPv4 loopback",
       {v4(127, 0, 0, 1), 8, IFA_F_PERMANENT, IFAPROT_KERNEL_LO},
       {P::well_known, S::well_known, D::preferred}},
      {"failed duplicate detection",
       {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 7}), 64, IFA_F_PERMANENT | IFA_F_TENTATIVE | IFA_F_DADFAILED, 0},
       {P::manual, S::manual, D::duplicate}},
      {"optimistic",
       {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 8}), 64, IFA_F_OPTIMISTIC, IFAPROT_KERNEL_RA},
       {P::router_advertisement, S::other, D::tentative}},
      {"deprecated lease",
       {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 9}), 128, IFA_F_DEPRECATED, 0},
       {P::dhcp, S::dhcp, D::deprecated}},
  };
  // Each field is checked on its own, so a failure names which of the three origins differs,
  // tagged with the case's description.
  for (const auto& c : cases) {
    const auto got = address_origins(c.facts);
    EXPECT_EQ(got.prefix, c.want.prefix) << c.what;
    EXPECT_EQ(got.suffix, c.want.suffix) << c.what;
    EXPECT_EQ(got.dad, c.want.dad) << c.what;
  }
}
