// The STUN probe: one Binding Request per server from one UDP socket, resent on a doubling schedule.

#include <arpa/inet.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "kestle/data.hpp"
#include "kestle/excerpt.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "src/net/net.hpp"

namespace quillmar_lib::net {

namespace {

constexpr std::uint8_t kCookie[4] = {0x21, 0x12, 0xA4, 0x42};

// Per-server state for one probe run. done marks a record that needs no more sends, whether
// answered, failed or never resolved; the fields under "answered" are filled only when it
// finishes.
struct Server {
  std::string text;
  std::optional<sockaddr_storage> to;
  StunRequest request{};
  // Time of the next resend and the gap to use after it; the gap doubles after each send.
  Clock::time_point next_send;
  Clock::duration interval{};
  bool done = false;
  // answered
  std::string address;
  std::uint16_t port = 0;
  std::uint64_t milliseconds = 0;
  std::uint32_t sends = 0;
  std::uint64_t bytes = 0;
  std::string from;
  std::string answer;
  std::string error;
};

// The first address of the wanted family that the server text names, or why there is none.
std::expected<sockaddr_storage, std::string> server_address(const std::string& text, int family,
                                                            std::uint8_t family_number) {
  // A literal socket address is used as is; otherwise the text after the last colon is the port
  // and the part before it is resolved as a host name.
  std::vector<sockaddr_storage> found;
  if (auto literal = parse_socket_address(text)) {
    found.push_back(*literal);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::unexpected("invalid socket address");
    const auto port = parse_port(std::string_view(text).substr(colon + 1));
    if (!port) return std::unexpected("invalid port value");
    auto resolved = resolve_host(text.substr(0, colon));
    if (!resolved) return std::unexpected(resolved.error());
    for (auto& address : *resolved) {
      // The parsed port is written into each resolved address in network byte order.
      if (address.ss_family == AF_INET) reinterpret_cast<sockaddr_in&>(address).sin_port = htons(*port);
      if (address.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(*port);
      found.push_back(address);
    }
  }
  // Only the first address of the socket's family is used, so a host with only IPv4 addresses
  // probed over IPv6 gets the "has no IPv6 address" error.
  for (const auto& address : found)
    if (address.ss_family == family) return address;
  return std::unexpected(kestle::excerpt(text) + " has no IPv" + std::to_string(family_number) + " address");
}

std::uint64_t whole_milliseconds(Clock::duration elapsed) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

shell::Json server_json(const Server& s) {
  shell::Json out = shell::Json::object();
  out["server"] = s.text;
  out["to"] = s.to ? socket_address_text(*s.to) : std::string();
  out["address"] = s.address;
  out["port"] = s.port;
  out["milliseconds"] = s.milliseconds;
  out["sends"] = s.sends;
  out["bytes"] = s.bytes;
  out["from"] = s.from;
  out["answer"] = s.answer;
  out["error"] = s.error;
  return out;
}

}  // namespace

Result net_stun(std::vector<std::string> servers, std::uint8_t family, std::uint16_t port,
                std::uint64_t seconds) {
  // Any family number other than 6 means IPv4.
  const int af = family == 6 ? AF_INET6 : AF_INET;
  platform::unique_fd socket(::socket(af, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::unexpected(platform::last_os_error());
  // Binds to the wildcard address on the requested port; with port 0 the system picks one, and
  // getsockname then reports the port actually bound.
  const auto bound = socket_address(af == AF_INET ? asio::ip::address(asio::ip::address_v4::any())
                                                  : asio::ip::address(asio::ip::address_v6::any()),
                                    port);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&bound), socket_length(bound)) != 0)
    return std::unexpected(platform::last_os_error());
  sockaddr_storage local{};
  socklen_t local_length = sizeof local;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &local_length) != 0)
    return std::unexpected(platform::last_os_error());
  const std::uint16_t local_port = ntohs(af == AF_INET ? reinterpret_cast<sockaddr_in&>(local).sin_port
                                                       : reinterpret_cast<sockaddr_in6&>(local).sin6_port);

  std::vector<Server> records(servers.size());
  for (std::size_t i = 0; i < servers.size(); ++i) {
    auto& s = records[i];
    s.text = servers[i];
    // A server that can't be resolved gets its error and is marked done up front, so it is never
    // sent to but still appears in the result.
    auto to = server_address(s.text, af, family);
    if (!to) {
      s.error = to.error();
      s.done = true;
      continue;
    }
    s.to = *to;
    // The Binding Request header has a zero body length and the cookie; the 12 random bytes after
    // it are the transaction ID that stun_parse_answer matches.
    s.request = {0x00, 0x01, 0x00, 0x00, kCookie[0], kCookie[1], kCookie[2], kCookie[3]};
    // A short random read fails the whole probe, even after earlier servers were set up.
    if (::getrandom(s.request.data() + 8, 12, 0) != 12) return std::unexpected(platform::last_os_error());
  }

  const auto start = Clock::now();
  const auto deadline = deadline_after(start, seconds);
  // A number of seconds the clock can't hold fails before anything is sent.
  if (!deadline) return std::unexpected(past_range_text(seconds));
  for (auto& s : records) {
    s.next_send = start;
    // Every server is first sent at the start and then after gaps of 500 ms, 1 s, 2 s and so on,
    // so sends fall at 0, 0.5, 1.5 and 3.5 seconds.
    s.interval = std::chrono::milliseconds(500);
  }
  std::array<std::uint8_t, 1500> buffer;

  while (Clock::now() < *deadline) {
    const auto now = Clock::now();
    for (auto& s : records) {
      if (s.done || s.next_send > now) continue;
      const auto sent = platform::retry_eintr([&] {
        return ::sendto(socket.get(), s.request.data(), s.request.size(), 0,
                        reinterpret_cast<sockaddr*>(&*s.to), socket_length(*s.to));
      });
      if (sent < 0) {
        s.error = platform::last_os_error();
        s.milliseconds = whole_milliseconds(Clock::now() - start);
        s.done = true;
        continue;
      }
      ++s.sends;
      // The next send is measured from this pass's now rather than from the planned time, so a
      // late pass doesn't bunch resends together.
      s.next_send = now + s.interval;
      s.interval *= 2;
    }
    // Sleeps until the earliest pending resend or the deadline, whichever comes first; once every
    // record is done the loop ends early.
    auto wake = *deadline;
    bool waiting = false;
    for (const auto& s : records)
      if (!s.done) waiting = true, wake = std::min(wake, s.next_send);
    if (!waiting) break;
    const auto wait = wake - Clock::now();
    // A resend already due skips the wait and goes straight back to sending.
    if (wait <= Clock::duration::zero()) continue;
    const int ready = wait_readable(socket.get(), wait);
    // An interrupted wait just loops; any other poll failure ends the probe.
    if (ready < 0 && errno != EINTR) return std::unexpected(platform::last_os_error());
    if (ready <= 0) continue;

    sockaddr_storage source{};
    socklen_t source_length = sizeof source;
    const auto n = ::recvfrom(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                              reinterpret_cast<sockaddr*>(&source), &source_length);
    if (n < 0) {
      const int code = errno;
      // Nothing to read, refused, reset, timed-out and interrupted receives are skipped, so one
      // unreachable server can't end the probe for the others.
      if (code == EAGAIN || code == EWOULDBLOCK || code == ETIMEDOUT || code == ECONNREFUSED ||
          code == ECONNRESET || code == EINTR)
        continue;
      return std::unexpected(platform::os_error_text(code));
    }
    const std::span<const std::uint8_t> datagram(buffer.data(), static_cast<std::size_t>(n));
    // Each datagram is offered to every pending server until one claims it by transaction ID. A
    // claimed failure, such as a STUN error answer, finishes that server just as a mapped address
    // does.
    for (auto& s : records) {
      if (s.done) continue;
      auto parsed = stun_parse_answer(datagram, s.request);
      if (parsed.kind == StunParse::Kind::not_ours) continue;
      if (parsed.kind == StunParse::Kind::mapped) {
        s.address = std::move(parsed.address);
        s.port = parsed.port;
      } else {
        s.error = std::move(parsed.error);
      }
      // The raw answer is kept in hexadecimal alongside its size and sender.
      s.bytes = datagram.size();
      s.from = socket_address_text(source);
      s.answer = kestle::base16(kestle::data_from_bytes(datagram));
      s.milliseconds = whole_milliseconds(Clock::now() - start);
      s.done = true;
      break;
    }
  }

  shell::Json list = shell::Json::array();
  for (auto& s : records) {
    // Servers still pending at the deadline get the no-answer text and the full elapsed time.
    if (!s.done) {
      s.error = no_answer_text(seconds);
      s.milliseconds = whole_milliseconds(Clock::now() - start);
    }
    list.push_back(server_json(s));
  }
  shell::Json out = shell::Json::object();
  // The bound local port is reported once for all servers, since every request went out from the
  // same socket.
  out["local"] = local_port;
  out["servers"] = std::move(list);
  return out;
}

}  // namespace quillmar_lib::net
