// The gateway record: written for the page, read back with the JSON reader's texts, parsed for the client.

#include "src/net/upnp_gateway.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstring>

#include "shell/payload.hpp"
#include "src/net/net.hpp"

namespace quillmar_lib::net {

namespace {

using shell::Json;
using std::unexpected;

// The record's fields in struct order. A name's index here is its position in the array form and
// read_field's selector. The last field, firewall, is the only one that may be missing.
constexpr std::array<const char*, 7> kFields = {"address", "root",    "control", "schema",
                                                "service", "actions", "firewall"};

// What the reader found, in its own words.
std::string found(const Json& v) {
  // Integers of either sign read as integer, and objects and any other type read as map. A string
  // is shown quoted, by dump.
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + found(v) + ", expected " + std::string(expected);
}

std::expected<std::string, std::string> read_text(const Json& v) {
  if (!v.is_string()) return unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::expected<UpnpActions, std::string> read_actions(const Json& v) {
  if (!v.is_object()) return unexpected(invalid_type(v, "a map"));
  UpnpActions actions;
  for (const auto& [name, arguments] : v.items()) {
    if (name == shell::kRepeatedMember) continue;  // an action named twice keeps its last list
    if (!arguments.is_array()) return unexpected(invalid_type(arguments, "a sequence"));
    // Clearing the list makes a name that is met again start from empty, so its last list wins
    // instead of the two being joined.
    auto& list = actions[name];
    list.clear();
    for (const auto& argument : arguments) {
      auto text = read_text(argument);
      if (!text) return unexpected(text.error());
      list.push_back(std::move(*text));
    }
  }
  return actions;
}

// Reads field `index` of the record from `v`.
std::expected<void, std::string> read_field(UpnpGateway& g, std::size_t index, const Json& v) {
  // Indexes 0 to 4 map onto the five text fields through this table. Index 5 is the actions and 6
  // is the firewall, where null clears the field instead of failing.
  std::string* texts[] = {&g.address, &g.root, &g.control, &g.schema, &g.service};
  if (index < 5) {
    auto text = read_text(v);
    if (!text) return unexpected(text.error());
    *texts[index] = std::move(*text);
  } else if (index == 5) {
    auto actions = read_actions(v);
    if (!actions) return unexpected(actions.error());
    g.actions = std::move(*actions);
  } else if (v.is_null()) {
    g.firewall.reset();
  } else {
    auto text = read_text(v);
    if (!text) return unexpected(text.error());
    g.firewall = std::move(*text);
  }
  return {};
}

std::expected<UpnpGateway, std::string> from_array(const Json& j) {
  UpnpGateway g;
  // Fields are read before the length is checked, so an array with a bad element reports that
  // element's type error first: ["a", 2] fails on the integer, not on its length.
  for (std::size_t i = 0; i < std::min(j.size(), kFields.size()); ++i)
    if (auto ok = read_field(g, i, j[i]); !ok) return unexpected(ok.error());
  if (j.size() < kFields.size())
    return unexpected("invalid length " + std::to_string(j.size()) +
                      ", expected struct UpnpGateway with 7 elements");
  if (j.size() > kFields.size())
    return unexpected("invalid length " + std::to_string(j.size()) + ", expected fewer elements in array");
  return g;
}

}  // namespace

// Writes the members in kFields order, with a missing firewall as null. The actions are copied
// name by name into a JSON object.
shell::Json upnp_gateway_json(const UpnpGateway& g) {
  Json actions = Json::object();
  for (const auto& [name, arguments] : g.actions) actions[name] = arguments;
  return Json{{"address", g.address},
              {"root", g.root},
              {"control", g.control},
              {"schema", g.schema},
              {"service", g.service},
              {"actions", std::move(actions)},
              {"firewall", g.firewall ? Json(*g.firewall) : Json(nullptr)}};
}

std::expected<UpnpGateway, std::string> upnp_gateway_from_json(const shell::Json& j) {
  if (j.is_array()) return from_array(j);
  if (!j.is_object()) return unexpected(invalid_type(j, "struct UpnpGateway"));
  // A known field named twice is refused before any value is read. Repeated unknown names are
  // ignored.
  if (auto repeated = j.find(shell::kRepeatedMember); repeated != j.end() && repeated->is_array()) {
    for (const auto& name : *repeated)
      if (name.is_string() && std::ranges::find(kFields, name.get<std::string>()) != kFields.end())
        return unexpected("duplicate field `" + name.get<std::string>() + "`");
  }
  UpnpGateway g;
  std::array<bool, kFields.size()> seen{};
  // Members in the order they came, as a reader of the text meets them.
  for (const auto& [key, value] : j.items()) {
    const auto field = std::ranges::find(kFields, key);
    // Keys that are not fields of the record are passed over.
    if (field == kFields.end()) continue;
    const auto index = static_cast<std::size_t>(field - kFields.begin());
    if (auto ok = read_field(g, index, value); !ok) return unexpected(ok.error());
    seen[index] = true;
  }
  // The check stops before the last field, so firewall is the only field that may be absent.
  for (std::size_t i = 0; i + 1 < kFields.size(); ++i)
    if (!seen[i]) return unexpected(std::string("missing field `") + kFields[i] + "`");
  return g;
}

// Parses ip as a literal of the address's family and compares raw bytes. A name, or a literal of
// the other family, never matches. The port and the IPv6 scope are not compared.
bool is_host(const sockaddr_storage& address, const std::string& ip) {
  std::array<unsigned char, 16> bytes{};
  if (address.ss_family == AF_INET)
    return inet_pton(AF_INET, ip.c_str(), bytes.data()) == 1 &&
           std::memcmp(&reinterpret_cast<const sockaddr_in&>(address).sin_addr, bytes.data(), 4) == 0;
  return inet_pton(AF_INET6, ip.c_str(), bytes.data()) == 1 &&
         std::memcmp(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, bytes.data(), 16) == 0;
}

std::optional<std::string> gateway_url(const sockaddr_storage& address, std::string_view url) {
  // Any control byte, space or DEL refuses the URL.
  if (std::ranges::any_of(url, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
    return std::nullopt;
  std::string authority = socket_address_text(address);
  // The zone separator % is written as %25 so the bracketed IPv6 authority stays a valid URL:
  // [fe80::1%3]:80 becomes [fe80::1%253]:80.
  if (const auto percent = authority.find('%'); percent != std::string::npos)
    authority.insert(percent + 1, "25");
  // A colon before the first slash ends a scheme: such a URL names its own host.
  if (const auto colon = url.find(':'); colon != std::string_view::npos && colon < url.find('/')) {
    const auto parsed = parse_http_url(url);
    if (!parsed) return std::nullopt;
    if (!is_host(address, parsed->host)) return std::nullopt;
    authority.replace(authority.rfind(':') + 1, std::string::npos, std::to_string(parsed->port));
    return "http://" + authority + parsed->path;
  }
  return "http://" + authority + (url.starts_with('/') ? "" : "/") + std::string(url);
}

// Pairs the parsed socket address with the record. The only failure is an address that
// parse_socket_address refuses.
std::expected<GatewayValue, std::string> gateway_from_page(const UpnpGateway& gateway) {
  auto address = parse_socket_address(gateway.address);
  if (!address) return unexpected("invalid socket address syntax");
  return GatewayValue{*address, gateway};
}

}  // namespace quillmar_lib::net
