// How the kernel's link types, states and address flags read as the adapter list's terms.

#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_arp.h>
#include <netinet/in.h>

#include <algorithm>

#include "platform/adapters.hpp"

namespace platform {

std::uint32_t interface_type(const LinkFacts& link) {
  if (link.wwan) return if_type::mobile_broadband;
  switch (link.hardware_type) {
    case ARPHRD_LOOPBACK:
      return if_type::loopback;
    case ARPHRD_ETHER:
      return link.wireless ? if_type::wifi : if_type::ethernet;
    case ARPHRD_PPP:
      return if_type::ppp;
    case ARPHRD_RAWIP:
      return if_type::mobile_broadband;
    // tun, WireGuard and the IP-in-IP, SIT and GRE families; links with no hardware at all
    case ARPHRD_NONE:
    case ARPHRD_VOID:
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_IP6GRE:
      return if_type::tunnel;
    default:
      return if_type::other;
  }
}

OperStatus oper_status(std::uint8_t operstate, unsigned flags) {
  switch (operstate) {
    case IF_OPER_UP:
      return OperStatus::up;
    case IF_OPER_DOWN:
      return OperStatus::down;
    case IF_OPER_TESTING:
      return OperStatus::testing;
    case IF_OPER_DORMANT:
      return OperStatus::dormant;
    case IF_OPER_NOTPRESENT:
      return OperStatus::not_present;
    case IF_OPER_LOWERLAYERDOWN:
      return OperStatus::lower_layer_down;
    case IF_OPER_UNKNOWN:
      // Drivers that never report a state (loopback, tun, dummy) leave "unknown" on a link that carries
      // traffic.
      return (flags & IFF_UP) && (flags & IFF_RUNNING) ? OperStatus::up : OperStatus::unknown;
    default:
      return OperStatus::unknown;
  }
}

namespace {

bool is_loopback(const IpBytes& ip) {
  if (ip.family == AF_INET) return ip.bytes[0] == 127;
  return std::all_of(ip.bytes.begin(), ip.bytes.begin() + 15, [](auto b) { return b == 0; }) &&
         ip.bytes[15] == 1;
}

bool is_link_local(const IpBytes& ip) {
  if (ip.family == AF_INET) return ip.bytes[0] == 169 && ip.bytes[1] == 254;
  return ip.bytes[0] == 0xfe && (ip.bytes[1] & 0xc0) == 0x80;
}

// The interface identifier is the modified EUI-64 of the link's Ethernet address.
bool from_link_address(const IpBytes& ip, std::span<const std::uint8_t> mac) {
  if (ip.family != AF_INET6 || mac.size() != 6) return false;
  const std::array<std::uint8_t, 8> id{
      static_cast<std::uint8_t>(mac[0] ^ 0x02), mac[1], mac[2], 0xff, 0xfe, mac[3], mac[4], mac[5]};
  return std::equal(id.begin(), id.end(), ip.bytes.begin() + 8);
}

}  // namespace

AddressOrigins address_origins(const AddressFacts& a) {
  const bool v6 = a.ip.family == AF_INET6;
  const bool kernel =
      a.proto == IFAPROT_KERNEL_LO || a.proto == IFAPROT_KERNEL_RA || a.proto == IFAPROT_KERNEL_LL;
  const bool permanent = a.flags & IFA_F_PERMANENT;
  // For IPv4 the same bit means a secondary address.
  const bool temporary = v6 && (a.flags & IFA_F_TEMPORARY);
  // A DHCPv6 lease is one address, /128; a finite IPv6 address on a shorter prefix came from a router
  // advertisement, whether the kernel or a network manager made it.
  const bool from_ra =
      v6 && (a.proto == IFAPROT_KERNEL_RA || temporary || (!kernel && !permanent && a.prefix < 128));
  const bool dhcp = !kernel && !permanent && !from_ra;
  const bool manual = !kernel && permanent;
  const bool loopback = is_loopback(a.ip);

  AddressOrigins o{PrefixOrigin::other, SuffixOrigin::other, DadState::preferred};
  if (loopback || is_link_local(a.ip))
    o.prefix = PrefixOrigin::well_known;
  else if (from_ra)
    o.prefix = PrefixOrigin::router_advertisement;
  else if (manual)
    o.prefix = PrefixOrigin::manual;
  else if (dhcp)
    o.prefix = PrefixOrigin::dhcp;

  if (loopback)
    o.suffix = SuffixOrigin::well_known;
  else if (temporary)
    o.suffix = SuffixOrigin::random;
  else if (a.proto == IFAPROT_KERNEL_LL || from_link_address(a.ip, a.link_address))
    o.suffix = SuffixOrigin::link_layer;
  else if (dhcp)
    o.suffix = SuffixOrigin::dhcp;
  else if (manual)
    o.suffix = SuffixOrigin::manual;

  if (a.flags & IFA_F_DADFAILED)
    o.dad = DadState::duplicate;
  else if (a.flags & (IFA_F_TENTATIVE | IFA_F_OPTIMISTIC))
    o.dad = DadState::tentative;
  else if (a.flags & IFA_F_DEPRECATED)
    o.dad = DadState::deprecated;
  return o;
}

}  // namespace platform
