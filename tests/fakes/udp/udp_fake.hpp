#pragma once
// A scripted UDP server on a loopback address: it records every datagram with its arrival time and answers
// with whatever the test's script gives back for it.

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

using Bytes = std::vector<std::uint8_t>;

struct Received {
  Bytes bytes;
  sockaddr_storage from{};
  std::chrono::steady_clock::time_point at;  // when the system took it in, however late the fake reads it
};

class UdpFake {
 public:
  // Given the datagram and how many came before it, the datagrams to send back to its source.
  using Script = std::function<std::vector<Bytes>(const Received&, std::size_t index)>;

  // Binds `address` (an IP text) at `port`, 0 for any free port.
  UdpFake(const std::string& address, std::uint16_t port, Script script);
  ~UdpFake();
  UdpFake(const UdpFake&) = delete;
  UdpFake& operator=(const UdpFake&) = delete;

  std::uint16_t port() const { return port_; }
  // Joins an IPv4 multicast group on the interface that holds `interface_address`.
  void join(const std::string& group, const std::string& interface_address);
  std::vector<Received> received() const;
  // Every datagram sent to it before this call, once the fake has read them all: it sends itself a mark,
  // which queues behind them and is neither recorded nor answered. Throws when the mark never comes back.
  std::vector<Received> received_all();

 private:
  void run();

  int socket_ = -1;
  sockaddr_storage local_{};
  std::uint16_t port_ = 0;
  Script script_;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  std::condition_variable marked_;
  std::uint64_t marks_ = 0;
  std::thread thread_;
};

// The socket address of an IP text and a port; throws when the text is not an IP address.
sockaddr_storage socket_address(const std::string& address, std::uint16_t port);

// A STUN Binding Success Response to `request` holding XOR-MAPPED-ADDRESS of `from`.
Bytes stun_success(const Bytes& request, const sockaddr_storage& from);
// A STUN message of `type` with the request's cookie and id and the given attribute bytes; `length` overrides
// the declared message length when set.
Bytes stun_message(const Bytes& request, std::uint16_t type, const Bytes& attributes, int length = -1);
// A PCP version 2 answer to ANNOUNCE with the result code and the epoch.
Bytes pcp_answer(std::uint8_t result, std::uint32_t epoch);

}  // namespace fakes
