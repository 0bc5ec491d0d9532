// The gateway probes on UDP port 5351: PCP ANNOUNCE, and the NAT-PMP public-address request.

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "kestle/data.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "src/net/net.hpp"

namespace quillmar_lib::net {

namespace {

constexpr std::uint16_t kGatewayPort = 5351;
constexpr const char* kRefused = "the gateway refused port 5351";

// An IPv4 address always leaves the storage holding a sockaddr_in, so the cast reads back what
// socket_address wrote.
sockaddr_in gateway_address(const asio::ip::address_v4& gateway) {
  const auto address = socket_address(asio::ip::address(gateway), kGatewayPort);
  return reinterpret_cast<const sockaddr_in&>(address);
}

// ---- NAT-PMP client: open, send, poll; resends on RFC 6886's schedule from the monotonic clock ----

class NatpmpClient {
 public:
  // Returns an error text, or nothing once the socket is bound to any local address, non-blocking
  // and connected to the gateway. Connecting lets a refusal surface as ECONNREFUSED on a later
  // receive.
  std::optional<std::string> open(const asio::ip::address_v4& gateway) {
    gateway_ = gateway_address(gateway);
    socket_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket_) return "socket failed";
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return "socket failed";
    const int flags = ::fcntl(socket_.get(), F_GETFL);
    // Non-blocking, so recvfrom in poll returns EAGAIN at once instead of waiting for an answer.
    if (flags < 0 || ::fcntl(socket_.get(), F_SETFL, flags | O_NONBLOCK) != 0) return "fcntl failed";
    if (platform::retry_eintr([&] {
          return ::connect(socket_.get(), reinterpret_cast<sockaddr*>(&gateway_), sizeof gateway_);
        }) != 0)
      return "connect failed";
    return std::nullopt;
  }

  // Waits up to the pause between polls, waking early when a datagram arrives, so an answer is taken at once.
  void wait(std::chrono::milliseconds pause) {
    pollfd one{socket_.get(), POLLIN, 0};
    ::poll(&one, 1, static_cast<int>(pause.count()));
  }

  // Starts the resend schedule: the first resend falls due 250 ms after this send, and the gaps
  // then double from 500 ms.
  std::optional<std::string> send_request() {
    sends_ = 1;
    const auto failed = send_once();
    retry_at_ = Clock::now() + std::chrono::milliseconds(250);
    interval_ = std::chrono::milliseconds(500);
    return failed;
  }

  // Nothing yet (an empty response of kind none), an answer, or the probe's error text. Never blocks.
  std::expected<NatpmpResponse, std::string> poll() {
    sockaddr_in source{};
    socklen_t source_length = sizeof source;
    const auto n = platform::retry_eintr([&] {
      return ::recvfrom(socket_.get(), buffer_.data(), buffer_.size(), 0,
                        reinterpret_cast<sockaddr*>(&source), &source_length);
    });
    if (n < 0) {
      if (errno == ECONNREFUSED) return std::unexpected(kRefused);
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected("recvfrom failed");
      // For example, with the first send at 0 ms, resends fall due at 250, 750, 1750 and 3750 ms,
      // and so on. Once nine sends have gone out (the ninth near 63.75 s), the next due time ends
      // the probe with an error instead of a tenth send.
      if (Clock::now() >= retry_at_) {
        if (sends_ >= 9) return std::unexpected(kRefused);
        // Each resend counts from the time it was due, not from this late poll.
        retry_at_ += interval_;
        interval_ *= 2;
        ++sends_;
        if (auto failed = send_once()) return std::unexpected(*failed);
      }
      return NatpmpResponse{};
    }
    // A datagram from any other address is reported as an error, not skipped.
    if (source.sin_family != AF_INET || source.sin_addr.s_addr != gateway_.sin_addr.s_addr)
      return std::unexpected("packet not received from the gateway");
    // Only the n bytes received are parsed, and a failed parse comes back as its error text.
    auto parsed =
        natpmp_parse_answer(std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(n)));
    if (parsed.kind == NatpmpResponse::Kind::failed) return std::unexpected(std::move(parsed.error));
    return parsed;
  }

 private:
  // The same fixed two-byte request goes out on every send, and a short send counts as a failure.
  std::optional<std::string> send_once() {
    static constexpr std::uint8_t kRequest[2] = {0, 0};
    const auto sent =
        platform::retry_eintr([&] { return ::send(socket_.get(), kRequest, sizeof kRequest, 0); });
    if (sent != static_cast<ssize_t>(sizeof kRequest)) return "send failed";
    return std::nullopt;
  }

  platform::unique_fd socket_;
  sockaddr_in gateway_{};
  // Requests sent so far, the first one included; poll stops at nine.
  unsigned sends_ = 0;
  // When the next resend falls due.
  Clock::time_point retry_at_;
  // The gap added to retry_at_ at the next resend; it doubles after each resend.
  Clock::duration interval_{};
  // Room for one datagram; recvfrom cuts a longer one to this size.
  std::array<std::uint8_t, 1500> buffer_{};
};

// Describes a mapping answer for the error text; any kind other than udp_mapping is named TCP.
std::string mapping_text(const NatpmpResponse& r) {
  return std::string(r.kind == NatpmpResponse::Kind::udp_mapping ? "UDP" : "TCP") + " mapping, epoch " +
         std::to_string(r.epoch) + ", private port " + std::to_string(r.private_port) + ", public port " +
         std::to_string(r.public_port) + ", lifetime " + std::to_string(r.lifetime);
}

}  // namespace

// Sends one request on a connected UDP socket and resends it with doubling gaps until an answer
// parses, the deadline passes or the gateway refuses. The answer's version, result and epoch come
// back with the number of sends and the whole datagram in base 16.
Result net_pcp_announce(asio::ip::address_v4 gateway, std::uint64_t seconds) {
  platform::unique_fd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::unexpected(platform::last_os_error());
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
    return std::unexpected(platform::last_os_error());
  auto peer = gateway_address(gateway);
  if (platform::retry_eintr(
          [&] { return ::connect(socket.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer); }) != 0)
    return std::unexpected(platform::last_os_error());
  // The kernel chose the source address at connect; it is read back here so it can be copied into
  // the request.
  sockaddr_storage local{};
  socklen_t local_length = sizeof local;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &local_length) != 0)
    return std::unexpected(platform::last_os_error());
  if (local.ss_family != AF_INET) return std::unexpected("the socket has no IPv4 address");

  // Twenty-four bytes, zero except for the first byte, bytes 18 and 19, and the last four, which
  // receive the local IPv4 address.
  std::array<std::uint8_t, 24> request{2, 0, 0, 0, 0, 0, 0, 0};
  request[18] = 0xFF;
  request[19] = 0xFF;
  std::memcpy(&request[20], &reinterpret_cast<sockaddr_in&>(local).sin_addr, 4);

  const auto start = Clock::now();
  const auto deadline = deadline_after(start, seconds);
  if (!deadline) return std::unexpected(past_range_text(seconds));
  // The first send is due at once.
  auto next_send = start;
  Clock::duration interval = std::chrono::milliseconds(500);
  std::uint32_t sends = 0;
  std::array<std::uint8_t, 1500> buffer;

  while (true) {
    // For example, with seconds = 3, sends go out at 0, 0.5 and 1.5 s, and the next would fall at
    // 3.5 s, so the deadline at 3 s ends the probe first. Unlike the NAT-PMP client, each next
    // send counts from the actual send time.
    if (Clock::now() >= *deadline) return std::unexpected(no_answer_text(seconds));
    const auto now = Clock::now();
    if (next_send <= now) {
      const auto sent =
          platform::retry_eintr([&] { return ::send(socket.get(), request.data(), request.size(), 0); });
      if (sent < 0) {
        if (errno == ECONNREFUSED || errno == ECONNRESET) return std::unexpected(kRefused);
        return std::unexpected(platform::last_os_error());
      }
      ++sends;
      next_send = now + interval;
      interval *= 2;
    }
    // Sleeps until the deadline or the next send, whichever comes first. A wait that is already
    // used up goes round the loop again to check both.
    const auto wait = std::min(*deadline, next_send) - Clock::now();
    if (wait <= Clock::duration::zero()) continue;
    const int ready = wait_readable(socket.get(), wait);
    if (ready < 0 && errno != EINTR) return std::unexpected(platform::last_os_error());
    // A time-out or an interrupted wait only goes round the loop again.
    if (ready <= 0) continue;
    // MSG_DONTWAIT keeps this blocking socket from stalling if the readiness turns out to have
    // nothing to read.
    const auto n = ::recv(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0) {
      const int code = errno;
      // ETIMEDOUT and EINTR are treated as no datagram yet.
      if (code == EAGAIN || code == EWOULDBLOCK || code == ETIMEDOUT || code == EINTR) continue;
      if (code == ECONNREFUSED || code == ECONNRESET) return std::unexpected(kRefused);
      return std::unexpected(platform::os_error_text(code));
    }
    const std::span<const std::uint8_t> datagram(buffer.data(), static_cast<std::size_t>(n));
    // A datagram that does not parse is dropped, and the wait goes on.
    if (auto form = pcp_parse_answer(datagram)) {
      shell::Json out = shell::Json::object();
      out["version"] = form->version;
      out["result"] = form->result;
      out["epoch"] = form->epoch;
      out["sends"] = sends;
      out["bytes"] = static_cast<std::uint64_t>(datagram.size());
      out["answer"] = kestle::base16(kestle::data_from_bytes(datagram));
      return out;
    }
  }
}

// Polls every 10 ms, waking early for a datagram and leaving the resends to the client. It ends
// when an address answer comes, the deadline passes or the client fails.
Result net_natpmp(asio::ip::address_v4 gateway, std::uint64_t seconds) {
  // The deadline is checked before the socket opens, so an out-of-range time opens no socket.
  const auto deadline = deadline_after(Clock::now(), seconds);
  if (!deadline) return std::unexpected(past_range_text(seconds));
  NatpmpClient client;
  if (auto failed = client.open(gateway)) return std::unexpected(*failed);
  if (auto failed = client.send_request()) return std::unexpected(*failed);
  while (true) {
    auto outcome = client.poll();
    if (!outcome) return std::unexpected(outcome.error());
    switch (outcome->kind) {
      case NatpmpResponse::Kind::failed:  // the client turns these into its error
      case NatpmpResponse::Kind::none:
        // The deadline is checked only after a poll finds nothing, so an answer already waiting is
        // taken even at the deadline.
        if (Clock::now() >= *deadline) return std::unexpected(no_answer_text(seconds));
        client.wait(std::chrono::milliseconds(10));
        continue;
      case NatpmpResponse::Kind::address: {
        shell::Json out = shell::Json::object();
        out["address"] = ipv4_text(outcome->address);
        out["epoch"] = outcome->epoch;
        return out;
      }
      // A mapping answer to an address request is reported as an error, with its fields in the
      // text.
      case NatpmpResponse::Kind::udp_mapping:
      case NatpmpResponse::Kind::tcp_mapping:
        return std::unexpected("the router answered a mapping rather than its address: " +
                               mapping_text(*outcome));
    }
  }
}

}  // namespace quillmar_lib::net
