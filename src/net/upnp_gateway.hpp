#pragma once
// The gateway record the UPnP search answers and the other UPnP commands take back unchanged, and the
// client's own gateway value made from it.

#include <sys/socket.h>

#include <expected>
#include <optional>
#include <string>

#include "shell/call.hpp"
#include "src/net/upnp_wire.hpp"

namespace quillmar_lib::net {

struct UpnpGateway {
  std::string address;  // "{ip}:{port}", "[{ip}]:{port}" or "[{ip}%{zone}]:{port}"
  std::string root;     // path and query of the root device description
  std::string control;  // the WAN connection service's control URL, as the description wrote it
  std::string schema;   // its service description's URL, kept the same way
  std::string service;  // its service type
  UpnpActions actions;
  std::optional<std::string> firewall;  // the IPv6 firewall control URL; none when the gateway has none

  bool operator==(const UpnpGateway&) const = default;
};

shell::Json upnp_gateway_json(const UpnpGateway& gateway);

// Reads a record back from the page: an object with the seven members (`firewall` may be left out), or an
// array of the seven values in order. Other members are ignored.
std::expected<UpnpGateway, std::string> upnp_gateway_from_json(const shell::Json& json);

// The client's gateway value: the record with its address parsed.
struct GatewayValue {
  sockaddr_storage address{};
  UpnpGateway record;
};

// Fails with "invalid socket address syntax" unless `address` is an IP address and a port.
std::expected<GatewayValue, std::string> gateway_from_page(const UpnpGateway& gateway);

// Whether `ip`, an IP address text, is the address's own.
bool is_host(const sockaddr_storage& address, const std::string& ip);

// The http address of a URL the gateway wrote, on the gateway at `address`: a path is taken on that address,
// an http address only when it names the gateway's own host. Nothing for anything else: the client talks to
// no other host.
std::optional<std::string> gateway_url(const sockaddr_storage& address, std::string_view url);

}  // namespace quillmar_lib::net
