#include "tests/fakes/udp/udp_fake.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace fakes {

UdpFake::UdpFake(const std::string& address, std::uint16_t port, Script script) : script_(std::move(script)) {
  const sockaddr_storage bound = socket_address(address, port);
  const socklen_t length = bound.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  socket_ = ::socket(bound.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0 || ::bind(socket_, reinterpret_cast<const sockaddr*>(&bound), length) != 0)
    throw std::runtime_error("fake can't bind " + address + ": " + std::strerror(errno));
  sockaddr_storage local{};
  socklen_t local_length = sizeof local;
  ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &local_length);
  port_ = ntohs(local.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(local).sin_port
                                           : reinterpret_cast<sockaddr_in6&>(local).sin6_port);
  thread_ = std::thread([this] { run(); });
}

UdpFake::~UdpFake() {
  ::shutdown(socket_, SHUT_RDWR);
  thread_.join();
  ::close(socket_);
}

void UdpFake::join(const std::string& group, const std::string& interface_address) {
  ip_mreq request{};
  if (inet_pton(AF_INET, group.c_str(), &request.imr_multiaddr) != 1 ||
      inet_pton(AF_INET, interface_address.c_str(), &request.imr_interface) != 1 ||
      ::setsockopt(socket_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0)
    throw std::runtime_error("fake can't join " + group + ": " + std::strerror(errno));
}

std::vector<Received> UdpFake::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void UdpFake::run() {
  std::uint8_t buffer[2048];
  while (true) {
    Received one;
    socklen_t from_length = sizeof one.from;
    const auto n =
        ::recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&one.from), &from_length);
    one.at = std::chrono::steady_clock::now();
    // A shutdown wakes the receive with an empty read.
    if (n <= 0) return;
    one.bytes.assign(buffer, buffer + n);
    std::size_t index;
    {
      std::lock_guard lock(mutex_);
      index = received_.size();
      received_.push_back(one);
    }
    for (const auto& answer : script_(one, index))
      ::sendto(socket_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&one.from), from_length);
  }
}

sockaddr_storage socket_address(const std::string& address, std::uint16_t port) {
  sockaddr_storage out{};
  auto& v4 = reinterpret_cast<sockaddr_in&>(out);
  auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
  if (inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
  } else if (inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
  } else {
    throw std::runtime_error("not an IP address: " + address);
  }
  return out;
}

Bytes stun_message(const Bytes& request, std::uint16_t type, const Bytes& attributes, int length) {
  const auto declared =
      static_cast<std::uint16_t>(length >= 0 ? length : static_cast<int>(attributes.size()));
  Bytes out = {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
               static_cast<std::uint8_t>(declared >> 8), static_cast<std::uint8_t>(declared)};
  out.insert(out.end(), request.begin() + 4, request.begin() + 20);
  out.insert(out.end(), attributes.begin(), attributes.end());
  return out;
}

Bytes stun_success(const Bytes& request, const sockaddr_storage& from) {
  Bytes value;
  if (from.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(from);
    const auto port = static_cast<std::uint16_t>(ntohs(v4.sin_port) ^ 0x2112);
    value = {0, 1, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
    const auto* address = reinterpret_cast<const std::uint8_t*>(&v4.sin_addr);
    for (int i = 0; i < 4; ++i) value.push_back(address[i] ^ request[4 + i]);
  } else {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(from);
    const auto port = static_cast<std::uint16_t>(ntohs(v6.sin6_port) ^ 0x2112);
    value = {0, 2, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
    for (int i = 0; i < 16; ++i) value.push_back(v6.sin6_addr.s6_addr[i] ^ request[4 + i]);
  }
  Bytes attribute = {0x00, 0x20, 0, static_cast<std::uint8_t>(value.size())};
  attribute.insert(attribute.end(), value.begin(), value.end());
  return stun_message(request, 0x0101, attribute);
}

Bytes pcp_answer(std::uint8_t result, std::uint32_t epoch) {
  Bytes out(24, 0);
  out[0] = 2;
  out[1] = 0x80;
  out[3] = result;
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<std::uint8_t>(epoch >> (24 - 8 * i));
  return out;
}

}  // namespace fakes
