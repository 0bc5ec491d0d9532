#pragma once
// Network probes for the Connection view: HTTPS GET, local address, name resolution, STUN, PCP and NAT-PMP.
// Every probe is stateless: it makes its own socket or client on the calling (pool) thread and closes it
// before it answers.

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/address.hpp>

#include "shell/call.hpp"
#include "src/net/parse.hpp"

namespace quillmar_lib::net {

using Result = std::expected<shell::Json, std::string>;

// ---- commands ----

Result net_get(std::string url, std::uint64_t limit, std::uint64_t seconds, std::optional<std::string> save);
Result net_local(asio::ip::address toward);
Result net_resolve(std::string name);
Result net_stun(std::vector<std::string> servers, std::uint8_t family, std::uint16_t port,
                std::uint64_t seconds);
Result net_pcp_announce(asio::ip::address_v4 gateway, std::uint64_t seconds);
Result net_natpmp(asio::ip::address_v4 gateway, std::uint64_t seconds);

// ---- HTTP GET ----

using Clock = std::chrono::steady_clock;

struct GetRequest {
  std::string url;
  std::uint64_t limit = 0;
  std::uint64_t seconds = 0;
  std::optional<std::string> save;  // the saved form: stream into "{save}.part", then rename
  bool https_only = true;
  std::string ca_file;  // extra trust roots; empty keeps the system's (tests give their own authority here)
  // Only the gateway's exchanges use these.
  std::optional<Clock::duration> within;  // bounds the whole exchange in place of `seconds`
  std::optional<std::string> post;        // sent as the body of a POST
  std::vector<std::string> headers;       // "Name: value", added to the request
};

// The body as text, or in the saved form the SHA-256 of the saved body in lower-case hexadecimal.
std::expected<std::string, std::string> http_get(const GetRequest& request);

struct HttpReply {
  long status = 0;
  std::string body;   // at most limit + 1 bytes
  bool over = false;  // more than `limit` bytes came
};

// One exchange in the text form's caps, answered whatever its status: a SOAP fault comes with status 500.
std::expected<HttpReply, std::string> http_exchange(const GetRequest& request);

// ---- address texts ----

// Dotted decimal for IPv4; the compressed lower-case form for IPv6, "::ffff:a.b.c.d" for a mapped IPv4
// address.
std::string ip_text(const asio::ip::address& address);
// The system's form of an address and port, and its length.
sockaddr_storage socket_address(const asio::ip::address& address, std::uint16_t port);
socklen_t socket_length(const sockaddr_storage& address);

// "{}:{}" for IPv4, "[{}]:{}" for IPv6, "[{}%{}]:{}" for IPv6 with a scope.
std::string socket_address_text(const sockaddr_storage& address);

// "a.b.c.d:port", "[v6]:port" or "[v6%zone]:port" with a decimal zone; no host names.
std::optional<sockaddr_storage> parse_socket_address(std::string_view text);
// A port in decimal, 0 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);

// Resolves a host with the system resolver (any family, stream sockets), in the resolver's order.
std::expected<std::vector<sockaddr_storage>, std::string> resolve_host(const std::string& host);

// ---- shared by the UDP probes ----

// The start plus whole seconds, or nothing when the clock can't hold it.
std::optional<Clock::time_point> deadline_after(Clock::time_point start, std::uint64_t seconds);

// Sleeps until the socket has something to read (a datagram or an error) or the wait is over; answers ppoll's
// result: above 0 when readable, 0 when the wait ran out.
int wait_readable(int socket, Clock::duration wait);

std::string no_answer_text(std::uint64_t seconds);
// A wait so long that the clock cannot hold its end.
std::string past_range_text(std::uint64_t seconds);

}  // namespace quillmar_lib::net
