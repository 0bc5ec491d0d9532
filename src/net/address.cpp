// Address texts, the local-address and resolution probes, and what the UDP probes share.

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <limits>

#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "src/net/net.hpp"

namespace quillmar_lib::net {

namespace {

// Tries the text as IPv4 first, then as IPv6, writing into the matching view of one zeroed
// storage, so the port stays 0; net_resolve only tests whether it succeeded.
std::expected<sockaddr_storage, int> parse_ip(const std::string& text) {
  sockaddr_storage out{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    return out;
  }
  if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    return out;
  }
  return std::unexpected(0);
}

// Any family other than AF_INET is read as IPv6.
std::string sockaddr_ip_text(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    return ipv4_text(
        std::span<const std::uint8_t, 4>(reinterpret_cast<const std::uint8_t*>(&v4.sin_addr), 4));
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  return ipv6_text(std::span<const std::uint8_t, 16>(v6.sin6_addr.s6_addr, 16));
}

}  // namespace

// The local address the system would send from toward an address; connecting a UDP socket sends nothing.
Result net_local(asio::ip::address toward) {
  // The peer's port only fills in the address. The bound address is the unspecified one of the
  // same family with port 0, so the kernel picks the port, and connect then fixes the source
  // address from the route toward the peer.
  const auto peer = socket_address(toward, 9);
  const auto bound = socket_address(toward.is_v4() ? asio::ip::address(asio::ip::address_v4::any())
                                                   : asio::ip::address(asio::ip::address_v6::any()),
                                    0);
  // One length serves bind and connect, since peer and bound always share a family.
  const auto length = socket_length(peer);
  platform::unique_fd socket(::socket(bound.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::unexpected(platform::last_os_error());
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&bound), length) != 0)
    return std::unexpected(platform::last_os_error());
  if (platform::retry_eintr(
          [&] { return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&peer), length); }) != 0)
    return std::unexpected(platform::last_os_error());
  sockaddr_storage local{};
  socklen_t local_length = sizeof local;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &local_length) != 0)
    return std::unexpected(platform::last_os_error());
  return shell::Json(sockaddr_ip_text(local));
}

Result net_resolve(std::string name) {
  // A literal address comes back as a one-element list without asking the resolver.
  if (auto literal = parse_ip(name)) return shell::Json::array({sockaddr_ip_text(*literal)});
  auto found = resolve_host(name);
  if (!found) return std::unexpected(found.error());
  auto list = shell::Json::array();
  for (const auto& address : *found) list.push_back(sockaddr_ip_text(address));
  return list;
}

// Asks for stream sockets only, so each address comes once rather than once per socket type.
// Entries of other families are skipped, and a lookup that leaves none still succeeds with an
// empty list.
std::expected<std::vector<sockaddr_storage>, std::string> resolve_host(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (code != 0) {
    // The resolver's own codes are not errno values; they keep their number and the resolver's message.
    if (code == EAI_SYSTEM) return std::unexpected(platform::last_os_error());
    return std::unexpected(std::string(::gai_strerror(code)) + " (os error " + std::to_string(code) + ")");
  }
  std::vector<sockaddr_storage> out;
  for (auto* at = list; at; at = at->ai_next) {
    if (at->ai_family != AF_INET && at->ai_family != AF_INET6) continue;
    sockaddr_storage one{};
    // ai_addrlen fits in sockaddr_storage for both families that reach this copy.
    std::memcpy(&one, at->ai_addr, at->ai_addrlen);
    out.push_back(one);
  }
  ::freeaddrinfo(list);
  return out;
}

// The storage is zeroed first, so fields left unset, such as the IPv6 flow label and scope id, are
// 0. The port is stored in network byte order.
sockaddr_storage socket_address(const asio::ip::address& address, std::uint16_t port) {
  sockaddr_storage out{};
  if (address.is_v4()) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(out);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    const auto bytes = address.to_v4().to_bytes();
    std::memcpy(&v4.sin_addr, bytes.data(), bytes.size());
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(&v6.sin6_addr, bytes.data(), bytes.size());
  }
  return out;
}

// Anything that is not AF_INET gets the IPv6 length.
socklen_t socket_length(const sockaddr_storage& address) {
  return address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

std::string ip_text(const asio::ip::address& address) {
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    return ipv4_text(bytes);
  }
  const auto bytes = address.to_v6().to_bytes();
  return ipv6_text(bytes);
}

// IPv6 is bracketed so its colons stay apart from the port's, with "%scope" added only when the
// scope id is nonzero. IPv4 is written as address, colon, port.
std::string socket_address_text(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    return sockaddr_ip_text(address) + ':' + std::to_string(ntohs(v4.sin_port));
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  std::string out = '[' + sockaddr_ip_text(address);
  if (v6.sin6_scope_id != 0) out += '%' + std::to_string(v6.sin6_scope_id);
  return out + "]:" + std::to_string(ntohs(v6.sin6_port));
}

// Accepts only 1 to 5 decimal digits with nothing after them, up to 65535. For example, "80" gives
// 80, while "65536", "+80", "8a" and "" give none.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  const auto [at, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || text.size() > 5 || ec != std::errc() || at != text.data() + text.size() ||
      value > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Takes "[v6%zone]:port" or "v4:port", and the zone must be decimal digits. A port is required,
// and host names are refused because only inet_pton reads the address.
std::optional<sockaddr_storage> parse_socket_address(std::string_view text) {
  sockaddr_storage out{};
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    // substr(close + 1, 1) is empty when ']' ends the text, so a missing port fails here.
    if (close == std::string_view::npos || text.substr(close + 1, 1) != ":") return std::nullopt;
    auto inside = text.substr(1, close - 1);
    std::uint32_t zone = 0;
    if (const auto percent = inside.find('%'); percent != std::string_view::npos) {
      const auto digits = inside.substr(percent + 1);
      const auto [at, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), zone);
      if (digits.empty() || ec != std::errc() || at != digits.data() + digits.size()) return std::nullopt;
      inside = inside.substr(0, percent);
    }
    const auto port = parse_port(text.substr(close + 2));
    auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
    if (!port || inet_pton(AF_INET6, std::string(inside).c_str(), &v6.sin6_addr) != 1) return std::nullopt;
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(*port);
    v6.sin6_scope_id = zone;
    return out;
  }
  // In the unbracketed form the first colon splits host from port. A bare IPv6 text such as
  // "::1:80" therefore leaves an empty host and a port part with colons, and both are refused.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = parse_port(text.substr(colon + 1));
  auto& v4 = reinterpret_cast<sockaddr_in&>(out);
  if (!port || inet_pton(AF_INET, std::string(text.substr(0, colon)).c_str(), &v4.sin_addr) != 1)
    return std::nullopt;
  v4.sin_family = AF_INET;
  v4.sin_port = htons(*port);
  return out;
}

// Answers start plus the seconds, or none when that would pass the clock's largest time point. The
// room left is truncated to whole seconds before the comparison.
std::optional<Clock::time_point> deadline_after(Clock::time_point start, std::uint64_t seconds) {
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - start);
  if (room.count() < 0 || seconds > static_cast<std::uint64_t>(room.count())) return std::nullopt;
  return start + std::chrono::seconds(seconds);
}

std::string no_answer_text(std::uint64_t seconds) {
  return "no answer in " + std::to_string(seconds) + " seconds";
}

std::string past_range_text(std::uint64_t seconds) {
  return std::to_string(seconds) + " seconds is past the clock's range";
}

// Returns ppoll's count: 1 when readable, 0 when the wait ran out, and -1 with errno set on
// failure. net_pcp_announce only calls it with a positive wait.
int wait_readable(int socket, Clock::duration wait) {
  // ppoll sleeps on a high-resolution timer; a socket's read time-out would round up to the scheduler's tick.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
  // Splits the nanoseconds into whole seconds and the remainder; for example, 1,250,000,000 ns
  // becomes 1 s and 250,000,000 ns.
  timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  pollfd one{socket, POLLIN, 0};
  return ::ppoll(&one, 1, &ts, nullptr);
}

}  // namespace quillmar_lib::net
