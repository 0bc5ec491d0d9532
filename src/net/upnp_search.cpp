// The UPnP search: one M-SEARCH to the SSDP group, then each answer's descriptions read until one gateway is
// usable or the time is up. An answer that fails anywhere is passed over and listening goes on.

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>

#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "src/net/upnp.hpp"

namespace quillmar_lib::net {

namespace {

constexpr const char* kNoResponse = "No response within timeout";

std::string io_error() {
  return "IO error: " + platform::last_os_error();
}

// A description from the gateway, bounded by what is left of the search's time; no redirect is followed.
std::expected<std::string, std::string> fetch(const std::string& url, Clock::time_point deadline) {
  GetRequest request{url, kUpnpBodyCap, 0, std::nullopt, false, {}};
  request.within = deadline - Clock::now();
  auto reply = http_exchange(request);
  if (!reply) return std::unexpected("HTTP error " + reply.error());
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected("HTTP error " + std::to_string(reply->status));
  if (reply->over)
    return std::unexpected("HTTP error the answer ran past " + std::to_string(kUpnpBodyCap) + " bytes");
  return std::move(reply->body);
}

// The gateway behind one answer to the search, read from its descriptions.
std::expected<UpnpGateway, std::string> read_answer(std::string_view datagram, const sockaddr_storage& from,
                                                    Clock::time_point deadline) {
  const auto location = ssdp_location(datagram);
  if (!location) return std::unexpected("Invalid response");
  // The location must name the host that answered: a device can't send the client to another one.
  const auto url = parse_http_url(*location);
  if (!url || !is_host(from, url->host)) return std::unexpected("Invalid response");
  auto gateway = from;
  reinterpret_cast<sockaddr_in&>(gateway).sin_port = htons(url->port);

  const auto root_url = gateway_url(gateway, url->path);
  if (!root_url) return std::unexpected("Invalid response");
  const auto root = fetch(*root_url, deadline);
  if (!root) return std::unexpected(root.error());
  auto services = read_device_description(*root);
  if (!services) return std::unexpected(services.error);
  auto& [wan, firewall] = *services.value;
  const auto schema_url = gateway_url(gateway, wan.scpd);
  if (!schema_url) return std::unexpected("Invalid response");
  const auto schema = fetch(*schema_url, deadline);
  if (!schema) return std::unexpected(schema.error());
  auto actions = read_service_actions(*schema);
  if (!actions) return std::unexpected(actions.error);
  return UpnpGateway{socket_address_text(gateway), url->path,           std::move(wan.control),
                     std::move(wan.scpd),          std::move(wan.type), std::move(*actions.value),
                     std::move(firewall)};
}

}  // namespace

Result net_upnp_search(std::uint64_t seconds) {
  auto gateway = upnp_search_gateway(seconds);
  if (!gateway) return std::unexpected(gateway.error());
  return upnp_gateway_json(*gateway);
}

std::expected<UpnpGateway, std::string> upnp_search_gateway(std::uint64_t seconds) {
  const auto deadline = deadline_after(Clock::now(), seconds).value_or(Clock::time_point::max());
  platform::unique_fd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::unexpected(io_error());
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
    return std::unexpected(io_error());
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(1900);
  group.sin_addr.s_addr = htonl(0xEFFFFFFA);  // 239.255.255.250
  const auto request = ssdp_search_request();
  if (platform::retry_eintr([&] {
        return ::sendto(socket.get(), request.data(), request.size(), 0,
                        reinterpret_cast<const sockaddr*>(&group), sizeof group);
      }) < 0)
    return std::unexpected(io_error());

  std::array<char, 1500> buffer;
  while (true) {
    const auto now = Clock::now();
    if (now >= deadline) return std::unexpected(kNoResponse);
    // The wait for each answer is as long as the whole search, so what is left of the search bounds it.
    const int ready = wait_readable(socket.get(), deadline - now);
    if (ready < 0 && errno != EINTR) return std::unexpected(io_error());
    if (ready <= 0) continue;
    sockaddr_storage from{};
    socklen_t from_length = sizeof from;
    const auto n = ::recvfrom(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                              reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return std::unexpected(io_error());
    }
    if (from.ss_family != AF_INET) continue;
    if (auto gateway =
            read_answer(std::string_view(buffer.data(), static_cast<std::size_t>(n)), from, deadline))
      return gateway;
  }
}

}  // namespace quillmar_lib::net
