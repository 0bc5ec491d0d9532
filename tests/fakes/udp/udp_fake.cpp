/*
 * Runs a scripted UDP peer for tests: it binds a datagram socket, turns on kernel arrival
 * timestamps and receives on its own thread. Each datagram is recorded in received_ under mutex_
 * with its sender and arrival time. It is then passed with its index to the script, and any
 * datagrams the script returns go back to the sender. received() copies what has been recorded so
 * far. received_all first sends a mark datagram to the fake's own socket and waits until the
 * receiving thread reaches it, so every datagram queued before the call is recorded by then.
 * Helpers turn address texts into socket addresses and build STUN and PCP answer bytes.
 */
#include "tests/fakes/udp/udp_fake.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace fakes {
namespace {

// A datagram of exactly these bytes from the fake's own port is received_all's mark and is never
// recorded.
const Bytes kMark = {'u', 'd', 'p', '-', 'f', 'a', 'k', 'e', ' ', 'm', 'a', 'r', 'k'};

socklen_t length_of(const sockaddr_storage& address) {
  return address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

std::uint16_t port_of(const sockaddr_storage& address) {
  return ntohs(address.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(address).sin_port
                                            : reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
}

}  // namespace

// With port 0 the system chooses a port, and it is read back into port_ so that marks can be told
// apart by their sender port.
UdpFake::UdpFake(const std::string& address, std::uint16_t port, Script script) : script_(std::move(script)) {
  const sockaddr_storage bound = socket_address(address, port);
  socket_ = ::socket(bound.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  // SO_TIMESTAMPNS makes each received datagram carry its arrival time in a control message, which
  // run reads.
  if (socket_ < 0 || ::bind(socket_, reinterpret_cast<const sockaddr*>(&bound), length_of(bound)) != 0 ||
      ::setsockopt(socket_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0)
    throw std::runtime_error("fake can't bind " + address + ": " + std::strerror(errno));
  socklen_t local_length = sizeof local_;
  ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local_), &local_length);
  port_ = port_of(local_);
  // The thread starts last, after socket_, local_ and port_ are set, since run reads them.
  thread_ = std::thread([this] { run(); });
}

// The shutdown wakes the blocked recvmsg with an empty read, so run returns and the join ends.
UdpFake::~UdpFake() {
  ::shutdown(socket_, SHUT_RDWR);
  thread_.join();
  ::close(socket_);
}

// Joins an IPv4 multicast group on the given interface. Both arguments are IPv4 texts, and a bad
// text or a refused join throws.
void UdpFake::join(const std::string& group, const std::string& interface_address) {
  ip_mreq request{};
  if (inet_pton(AF_INET, group.c_str(), &request.imr_multiaddr) != 1 ||
      inet_pton(AF_INET, interface_address.c_str(), &request.imr_interface) != 1 ||
      ::setsockopt(socket_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0)
    throw std::runtime_error("fake can't join " + group + ": " + std::strerror(errno));
}

// A copy taken under mutex_, so datagrams still queued in the socket are not in it yet.
std::vector<Received> UdpFake::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

// marks_ is read before the send, so a change in it means this mark has arrived. wait_for releases
// the lock while waiting, which lets run take mutex_ to count the mark.
std::vector<Received> UdpFake::received_all() {
  std::unique_lock lock(mutex_);
  const auto before = marks_;
  // The mark goes to local_, the fake's own address, so it queues behind every datagram already
  // waiting in the socket.
  if (::sendto(socket_, kMark.data(), kMark.size(), 0, reinterpret_cast<const sockaddr*>(&local_),
               length_of(local_)) != static_cast<ssize_t>(kMark.size()))
    throw std::runtime_error(std::string("fake can't mark its queue: ") + std::strerror(errno));
  // A generous bound only keeps a broken run from hanging.
  if (!marked_.wait_for(lock, std::chrono::seconds(30), [&] { return marks_ != before; }))
    throw std::runtime_error("the fake's mark never came back");
  // The copy is made with the lock still held, and it holds every datagram recorded before the
  // mark.
  return received_;
}

void UdpFake::run() {
  std::uint8_t buffer[2048];
  while (true) {
    Received one;
    iovec data{buffer, sizeof buffer};
    // Room for one control message holding a timespec, aligned as cmsghdr needs.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_name = &one.from;
    message.msg_namelen = sizeof one.from;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const auto n = ::recvmsg(socket_, &message, 0);
    // A shutdown wakes the receive with an empty read.
    if (n <= 0) return;
    // The system's arrival time, so a fake that reads late still records when the datagram came.
    const auto now = std::chrono::steady_clock::now();
    one.at = now;
    // Only a SOL_SOCKET message of type SCM_TIMESTAMPNS is used. Without one, at keeps the time at
    // which recvmsg returned.
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
      timespec arrived;
      std::memcpy(&arrived, CMSG_DATA(c), sizeof arrived);
      // The kernel's stamp is on the system clock, so its age is measured on that clock and then
      // taken off the steady clock: a stamp 5 ms older than the system time gives at = now minus 5
      // ms.
      const auto since = std::chrono::system_clock::now().time_since_epoch() -
                         (std::chrono::seconds(arrived.tv_sec) + std::chrono::nanoseconds(arrived.tv_nsec));
      one.at = now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(since);
    }
    one.bytes.assign(buffer, buffer + n);
    std::size_t index;
    {
      std::lock_guard lock(mutex_);
      // A mark counts only when it comes from the fake's own port, so the same bytes from any
      // other sender are recorded like any datagram. A mark is never passed to the script.
      if (one.bytes == kMark && port_of(one.from) == port_) {
        ++marks_;
        marked_.notify_all();
        continue;
      }
      // index is the datagram's place in received_, counting from 0, and the script gets it with
      // the datagram.
      index = received_.size();
      received_.push_back(one);
    }
    // The script runs, and its answers are sent, after the lock is released. Each answer goes to
    // the sender, using the address length recvmsg gave.
    for (const auto& answer : script_(one, index))
      ::sendto(socket_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&one.from),
               message.msg_namelen);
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

// The header is the type and the declared length, both big-endian, then the request's bytes 4
// through 19 copied unchanged, then the attributes. A negative length declares the attributes'
// size, 12 for a 12 byte attribute; a length of 0 or more is declared as given, whatever the
// attributes hold. request needs at least 20 bytes.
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
    // The port is XORed with 0x2112, and each address byte with the request's byte at the same
    // place counting from offset 4: port 50000, 0xC350, goes out as 0xE242.
    const auto port = static_cast<std::uint16_t>(ntohs(v4.sin_port) ^ 0x2112);
    // The value is a zero byte, the family number (1 for IPv4, 2 for IPv6), the XORed port and the
    // XORed address: 8 bytes for IPv4 and 20 for IPv6.
    value = {0, 1, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
    const auto* address = reinterpret_cast<const std::uint8_t*>(&v4.sin_addr);
    for (int i = 0; i < 4; ++i) value.push_back(address[i] ^ request[4 + i]);
  } else {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(from);
    const auto port = static_cast<std::uint16_t>(ntohs(v6.sin6_port) ^ 0x2112);
    value = {0, 2, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
    for (int i = 0; i < 16; ++i) value.push_back(v6.sin6_addr.s6_addr[i] ^ request[4 + i]);
  }
  // The attribute starts with type 0x0020 and the value's length in its low byte, followed by the
  // value itself.
  Bytes attribute = {0x00, 0x20, 0, static_cast<std::uint8_t>(value.size())};
  attribute.insert(attribute.end(), value.begin(), value.end());
  return stun_message(request, 0x0101, attribute);
}

// A 24 byte answer that is zero except for byte 0 (2), byte 1 (0x80), the result at byte 3, and
// the epoch big-endian in bytes 8 to 11: epoch 0x01020304 puts 01 02 03 04 there.
Bytes pcp_answer(std::uint8_t result, std::uint32_t epoch) {
  Bytes out(24, 0);
  out[0] = 2;
  out[1] = 0x80;
  out[3] = result;
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<std::uint8_t>(epoch >> (24 - 8 * i));
  return out;
}

}  // namespace fakes
