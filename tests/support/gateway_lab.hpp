#pragma once
// A small network made of two namespaces joined by a veth pair: the client's (198.51.100.2/24, its default
// route through the gateway, so multicast leaves that way too) and the gateway's (198.51.100.1/24 and a
// second host 198.51.100.3/24). Work runs on a thread that has entered one of them; the caller's thread stays
// out. Names carry the process id and a count, so labs of runs at the same time never meet. Needs root.

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/support/netns.hpp"

namespace quillmar_test {

class GatewayLab {
 public:
  static constexpr const char* kClient = "198.51.100.2";
  static constexpr const char* kGateway = "198.51.100.1";
  static constexpr const char* kOtherHost = "198.51.100.3";

  // The lab, or nothing when this machine won't make namespaces (not root).
  static std::unique_ptr<GatewayLab> make() {
    static std::atomic<int> count{0};
    const std::string stem = "qmupnp-" + std::to_string(::getpid()) + "-" + std::to_string(count++);
    std::unique_ptr<GatewayLab> lab(new GatewayLab(stem + "-c", stem + "-g"));
    if (!run("ip netns add " + lab->client_)) return nullptr;
    lab->made_client_ = true;
    if (!run("ip netns add " + lab->gateway_)) return nullptr;
    lab->made_gateway_ = true;
    const std::string c = "ip -n " + lab->client_ + " ", g = "ip -n " + lab->gateway_ + " ";
    for (const auto& command :
         {c + "link set lo up", g + "link set lo up",
          c + "link add v0 type veth peer name v1 netns " + lab->gateway_,
          c + "addr add " + kClient + "/24 dev v0", g + "addr add " + kGateway + "/24 dev v1",
          g + "addr add " + kOtherHost + "/24 dev v1", c + "link set v0 up", g + "link set v1 up",
          c + "route add default via " + kGateway})
      if (!run(command)) throw std::runtime_error("lab set-up failed: " + command);
    return lab;
  }

  ~GatewayLab() {
    if (made_client_) run("ip netns del " + client_);
    if (made_gateway_) run("ip netns del " + gateway_);
  }

  template <typename F>
  auto in_client(F work) const {
    return in_namespace(client_, std::move(work));
  }
  template <typename F>
  auto in_gateway(F work) const {
    return in_namespace(gateway_, std::move(work));
  }
  // Runs an `ip` command in the client's namespace ("route del default").
  bool client_ip(const std::string& arguments) const { return run("ip -n " + client_ + " " + arguments); }

 private:
  GatewayLab(std::string client, std::string gateway)
      : client_(std::move(client)), gateway_(std::move(gateway)) {}

  static bool run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

  std::string client_;
  std::string gateway_;
  bool made_client_ = false;
  bool made_gateway_ = false;
};

}  // namespace quillmar_test
