#pragma once
// The UPnP gateway commands: the search for the Internet Gateway Device, and four read-only queries of the
// gateway it found. Each call makes its own socket and HTTP exchanges on the calling (pool) thread and keeps
// nothing afterwards.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "src/net/net.hpp"
#include "src/net/upnp_gateway.hpp"

namespace quillmar_lib::net {

// ---- commands ----

Result net_upnp_search(std::uint64_t seconds);
Result net_upnp_external(UpnpGateway gateway);
Result net_upnp_mappings(UpnpGateway gateway);
Result net_upnp_description(UpnpGateway gateway, std::uint64_t limit, std::uint64_t seconds);
Result net_upnp_firewall(UpnpGateway gateway);

// ---- bodies ----

// Sends one search and answers the first gateway whose descriptions can be read, or the client's text.
std::expected<UpnpGateway, std::string> upnp_search_gateway(std::uint64_t seconds);

// The largest description or SOAP answer the client reads.
inline constexpr std::uint64_t kUpnpBodyCap = 256 * 1024;

// The mapping walk's bounds. The check waits 4.25 s for its answer: stopping at 4 s leaves a quarter second
// for what was read to reach it, and no gateway is asked on behalf of a check that has stopped listening. A
// mebibyte holds a full table of 1000 ordinary entries (about 200 bytes each) five times over, while a
// gateway padding its descriptions stops after a few.
inline constexpr auto kMappingsTime = std::chrono::seconds(4);
inline constexpr std::size_t kMappingsBytes = 1024 * 1024;

// The mapping walk under a time bound of the caller's; the command's is kMappingsTime.
Result upnp_mappings_within(UpnpGateway gateway, std::chrono::seconds time);

}  // namespace quillmar_lib::net
