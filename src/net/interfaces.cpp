/*
 * Turns the platform's adapter list into a JSON array, one object per adapter. net_interfaces
 * walks the adapters and, for each, maps its numeric type through kind and its status through the
 * kStatus table. It then renders every unicast address with address_json and every gateway with
 * ip_text. Numbered enums become words through name_from_table, which falls back to decimal text
 * for numbers past a table's end, so an unlisted value still shows.
 */
#include "src/net/interfaces.hpp"

#include <netinet/in.h>

#include <array>
#include <cstdlib>

#include "kestle/utf8.hpp"
#include "platform/adapters.hpp"
#include "src/net/net.hpp"

namespace quillmar_lib::net {
namespace {

// Indexed by the status number itself, so entry 0 stands for a status of zero and, for example, 2
// reads "down".
constexpr std::array<const char*, 8> kStatus{"0",       "up",      "down",        "testing",
                                             "unknown", "dormant", "not-present", "lower-layer-down"};
constexpr std::array<const char*, 5> kPrefixOrigin{"other", "manual", "well-known", "dhcp",
                                                   "router-advertisement"};
constexpr std::array<const char*, 6> kSuffixOrigin{"other", "manual",     "well-known",
                                                   "dhcp",  "link-layer", "random"};
constexpr std::array<const char*, 5> kDadState{"invalid", "tentative", "duplicate", "deprecated",
                                               "preferred"};

// Names only the adapter types listed here; any other value shows as its number, so 53 gives "type
// 53".
std::string kind(std::uint32_t type) {
  switch (type) {
    case 6:
      return "ethernet";
    case 23:
      return "ppp";
    case 24:
      return "loopback";
    case 71:
      return "wifi";
    case 131:
      return "tunnel";
    case 243:
    case 244:
      return "mobile-broadband";
    default:
      return "type " + std::to_string(type);
  }
}

template <class E>
std::string word(E value, std::span<const char* const> words) {
  return name_from_table(static_cast<std::int32_t>(value), words);
}

// Only AF_INET reads the first four bytes; every other family is written as sixteen-byte IPv6.
std::string ip_text(const platform::IpBytes& ip) {
  if (ip.family == AF_INET) return ipv4_text(std::span<const std::uint8_t, 4>(ip.bytes.data(), 4));
  return ipv6_text(ip.bytes);
}

shell::Json address_json(const platform::AdapterAddress& a) {
  shell::Json out;
  out["address"] = ip_text(a.ip);
  out["prefix"] = a.prefix;
  out["flags"] =
      shell::Json::array({"prefix " + word(a.prefix_origin, kPrefixOrigin),
                          "suffix " + word(a.suffix_origin, kSuffixOrigin), word(a.dad, kDadState)});
  out["valid"] = a.valid;
  out["preferred"] = a.preferred;
  return out;
}

}  // namespace

std::expected<shell::Json, std::string> net_interfaces() {
  auto adapters = platform::adapter_list();
  // A failed adapter query ends the whole call with its text, so no partial list is returned.
  if (!adapters) return std::unexpected(adapters.error());
  shell::Json list = shell::Json::array();
  for (const auto& adapter : *adapters) {
    shell::Json one;
    one["name"] = kestle::lenient_utf8(adapter.name);
    one["description"] = kestle::lenient_utf8(adapter.description);
    one["index"] = adapter.index;
    one["flags"] = shell::Json::array({kind(adapter.type), word(adapter.status, kStatus)});
    one["addresses"] = shell::Json::array();
    for (const auto& a : adapter.addresses) one["addresses"].push_back(address_json(a));
    one["gateways"] = shell::Json::array();
    for (const auto& g : adapter.gateways) one["gateways"].push_back(ip_text(g));
    list.push_back(std::move(one));
  }
  return list;
}

std::string name_from_table(std::int32_t number, std::span<const char* const> words) {
  // Widening to 64 bits before negating keeps the lowest int32 from overflowing; -3 gives "-3".
  if (number < 0) return "-" + std::to_string(-static_cast<std::int64_t>(number));
  if (static_cast<std::size_t>(number) < words.size()) return words[static_cast<std::size_t>(number)];
  return std::to_string(number);
}

}  // namespace quillmar_lib::net
