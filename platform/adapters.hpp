#pragma once
// The machine's network adapters with their unicast addresses and default gateways, read from rtnetlink and
// told in the adapter list's own terms: IANA interface types, operational status, address origins and
// duplicate-detection states, lifetimes in seconds with 4294967295 for infinite.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace platform {

// IANA interface types that the list names.
namespace if_type {
inline constexpr std::uint32_t other = 1;
inline constexpr std::uint32_t ethernet = 6;
inline constexpr std::uint32_t ppp = 23;
inline constexpr std::uint32_t loopback = 24;
inline constexpr std::uint32_t wifi = 71;
inline constexpr std::uint32_t tunnel = 131;
inline constexpr std::uint32_t mobile_broadband = 243;
}  // namespace if_type

enum class OperStatus : std::int32_t {
  up = 1,
  down,
  testing,
  unknown,
  dormant,
  not_present,
  lower_layer_down
};
enum class PrefixOrigin : std::int32_t { other, manual, well_known, dhcp, router_advertisement };
enum class SuffixOrigin : std::int32_t { other, manual, well_known, dhcp, link_layer, random };
enum class DadState : std::int32_t { invalid, tentative, duplicate, deprecated, preferred };

inline constexpr std::uint32_t kInfiniteLifetime = 0xFFFFFFFF;

// An IPv4 address fills the first four bytes.
struct IpBytes {
  int family = 0;  // AF_INET or AF_INET6
  std::array<std::uint8_t, 16> bytes{};
};

struct AdapterAddress {
  IpBytes ip;
  std::uint8_t prefix = 0;
  PrefixOrigin prefix_origin = PrefixOrigin::other;
  SuffixOrigin suffix_origin = SuffixOrigin::other;
  DadState dad = DadState::preferred;
  std::uint32_t valid = kInfiniteLifetime;
  std::uint32_t preferred = kInfiniteLifetime;
};

struct Adapter {
  std::string name;         // the interface name's bytes, as the kernel holds them
  std::string description;  // the device's model name from udev, or empty
  std::uint32_t index = 0;
  std::uint32_t type = if_type::other;
  OperStatus status = OperStatus::unknown;
  std::vector<AdapterAddress> addresses;  // IPv4 then IPv6, each in the kernel's order
  std::vector<IpBytes> gateways;  // next hops of the main table's default routes, in the kernel's order
};

// Every link in the kernel's order, loopback and links that are down included; a failure of any netlink
// request fails the whole list with one text.
std::expected<std::vector<Adapter>, std::string> adapter_list();

// ---- the rules that turn what Linux says into the list's terms ----

struct LinkFacts {
  std::uint16_t hardware_type = 0;  // ARPHRD_*
  bool wireless = false;            // sysfs has "wireless" or "phy80211" for it
  bool wwan = false;                // its device type is "wwan"
};
std::uint32_t interface_type(const LinkFacts& link);

// From IF_OPER_* and the link's IFF_* flags.
OperStatus oper_status(std::uint8_t operstate, unsigned flags);

struct AddressFacts {
  IpBytes ip;
  std::uint8_t prefix = 0;
  std::uint32_t flags = 0;                     // IFA_F_*
  std::uint8_t proto = 0;                      // IFAPROT_*, 0 when the kernel gave none
  std::span<const std::uint8_t> link_address;  // the link's hardware address
};
struct AddressOrigins {
  PrefixOrigin prefix;
  SuffixOrigin suffix;
  DadState dad;
};
AddressOrigins address_origins(const AddressFacts& address);

}  // namespace platform
