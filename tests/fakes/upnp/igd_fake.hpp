#pragma once
// A scriptable Internet Gateway Device: an SSDP responder on port 1900 and a plain HTTP server for its
// descriptions and SOAP actions. Made on a thread inside the gateway's network namespace, its sockets stay
// there.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/udp/udp_fake.hpp"

namespace fakes {

struct IgdRequest {
  std::string method;
  std::string path;
  std::string soap_action;   // the SOAPAction header as sent, quotes included
  std::string content_type;  // the Content-Type header
  std::string body;
  std::string local;                           // the address the connection came to
  std::chrono::steady_clock::time_point at{};  // when its head had come
};

struct IgdReply {
  int status = 200;
  std::string body;
  std::vector<std::string> headers;    // "Name: value"
  std::chrono::milliseconds delay{0};  // before anything is sent
};

// What the device offers and answers.
struct IgdScript {
  bool ppp_first = false;   // a WANPPPConnection comes before the WANIPConnection in the device walk
  bool firewall = true;     // the device offers WANIPv6FirewallControl
  std::size_t entries = 3;  // port mappings; the index after the last answers `end_code`
  int end_code = 713;
  std::size_t error_index = std::numeric_limits<std::size_t>::max();  // answers `error_code` there
  int error_code = 501;
  std::string external = "203.0.113.7";
  int external_error = 0;  // a UPnP error code instead of the address
  bool firewall_enabled = true;
  bool pinholes = false;
  int firewall_error = 0;
  std::string doctype;  // stands between the XML declaration and the root element of the root description
  std::string friendly_name;  // the root device's, as it is written; "Fake {type}" when empty
};

class IgdFake {
 public:
  // The datagrams that answer one search; "{base}" in them stands for "http://{address}:{port}", "{port}" for
  // the HTTP port.
  using Answers = std::function<std::vector<std::string>(const std::string& search)>;
  // Answers a request in place of the device when it gives a reply.
  using Override = std::function<std::optional<IgdReply>(const IgdRequest&)>;

  // SSDP on 0.0.0.0:1900, joined to the group on the interface holding `address`; HTTP on every address at a
  // free port. Everything is opened in the calling thread's network namespace, one fake at a time in each.
  IgdFake(std::string address, IgdScript script, Answers answers = {}, Override override = {});
  ~IgdFake();
  IgdFake(const IgdFake&) = delete;
  IgdFake& operator=(const IgdFake&) = delete;

  std::string base() const;
  std::uint16_t port() const { return port_; }
  std::vector<std::string> searches() const;
  std::vector<IgdRequest> requests() const;

  // The device's own reply to a request.
  IgdReply device(const IgdRequest& request) const;

 private:
  void serve(int fd);

  std::string address_;
  IgdScript script_;
  Answers answers_;
  Override override_;
  std::unique_ptr<UdpFake> ssdp_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<IgdRequest> requests_;
  std::thread acceptor_;
};

// An answer to the search that points at `location`.
std::string ssdp_answer(const std::string& location);
// A SOAP fault carrying a UPnP error.
std::string soap_fault(int code, const std::string& description);

}  // namespace fakes
