// The lab's router and internet, run inside the router's network namespace:
//   lab_router authority           makes the test's certificate authority and prints its folder
//   lab_router serve SCENARIO      runs the scenario's fakes, prints "ready", and ends when standard input
//   ends
//
// The scenario is a JSON file:
//   authority    the folder `authority` printed
//   stun         [{address, mapped, port}]: a STUN server answering the mapped address and port, the
//                request's own source port when `port` is absent
//   reflectors   [{address, answer}]: HTTPS on port 443 answering the text
//   gateway      {address, natpmp, pcp, epoch, upnp, doctype, friendly}: port 5351, answering NAT-PMP
//                with the external address `natpmp` unless it is null and PCP ANNOUNCE when `pcp` is true,
//                and never otherwise; with `upnp`, an Internet Gateway Device whose external address it is,
//                found by the search, its root description holding `doctype` before the root and
//                `friendly` as the root device's name

#include <arpa/inet.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/https/https_fake.hpp"
#include "tests/fakes/udp/udp_fake.hpp"
#include "tests/fakes/upnp/igd_fake.hpp"

namespace {

using fakes::Bytes;
using fakes::Received;
using nlohmann::json;

// The names the lab's certificate holds: the reflectors', and the project site's, which the update test
// serves on the machine.
const std::vector<std::string> kServedNames = {"ip4.quillmar.example", "ip6.quillmar.example",
                                               "quillmar.example"};

sockaddr_storage mapped(const json& server, const Received& request) {
  const auto from = request.from.ss_family == AF_INET
                        ? ntohs(reinterpret_cast<const sockaddr_in&>(request.from).sin_port)
                        : ntohs(reinterpret_cast<const sockaddr_in6&>(request.from).sin6_port);
  return fakes::socket_address(server.at("mapped"), server.value("port", from));
}

Bytes natpmp_answer(const std::string& external, std::uint32_t epoch) {
  Bytes out = {0, 128, 0, 0};
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(epoch >> (24 - 8 * i)));
  in_addr address{};
  if (inet_pton(AF_INET, external.c_str(), &address) != 1) throw std::runtime_error("not IPv4: " + external);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address);
  out.insert(out.end(), bytes, bytes + 4);
  return out;
}

// NAT-PMP's public-address request is two bytes of version 0; PCP's starts with version 2.
std::vector<Bytes> gateway_answer(const json& gateway, const Received& request) {
  const std::uint32_t epoch = gateway.value("epoch", 0u);
  if (request.bytes.size() == 2 && request.bytes[0] == 0 && gateway.at("natpmp").is_string())
    return {natpmp_answer(gateway["natpmp"], epoch)};
  if (!request.bytes.empty() && request.bytes[0] == 2 && gateway.value("pcp", false))
    return {fakes::pcp_answer(0, epoch)};
  return {};
}

struct Router {
  std::vector<std::unique_ptr<fakes::UdpFake>> udp;
  std::vector<std::unique_ptr<fakes::HttpsFake>> https;
  std::unique_ptr<fakes::IgdFake> igd;
};

std::unique_ptr<Router> serve(const json& scenario) {
  auto router = std::make_unique<Router>();
  for (const auto& server : scenario.value("stun", json::array()))
    router->udp.push_back(std::make_unique<fakes::UdpFake>(
        server.at("address"), 3478, [server](const Received& r, std::size_t) {
          return std::vector<Bytes>{fakes::stun_success(r.bytes, mapped(server, r))};
        }));
  if (scenario.contains("reflectors")) {
    const auto authority = fakes::TestAuthority::in(scenario.at("authority"));
    for (const auto& reflector : scenario["reflectors"]) {
      const std::string answer = reflector.at("answer");
      router->https.push_back(std::make_unique<fakes::HttpsFake>(
          authority,
          [answer](const std::string&) {
            return fakes::HttpAnswer{200, {}, answer};
          },
          reflector.at("address"), 443));
    }
  }
  if (scenario.contains("gateway")) {
    const auto gateway = scenario["gateway"];
    router->udp.push_back(std::make_unique<fakes::UdpFake>(
        gateway.at("address"), 5351,
        [gateway](const Received& r, std::size_t) { return gateway_answer(gateway, r); }));
    if (gateway.contains("upnp")) {
      fakes::IgdScript script;
      script.external = gateway["upnp"];
      script.doctype = gateway.value("doctype", "");
      script.friendly_name = gateway.value("friendly", "");
      router->igd = std::make_unique<fakes::IgdFake>(gateway["address"], script);
    }
  }
  return router;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "authority" && argc == 2) {
      std::cout << fakes::TestAuthority::make(kServedNames).folder << std::endl;
      return 0;
    }
    if (mode == "serve" && argc == 3) {
      std::ifstream file(argv[2]);
      const auto router = serve(json::parse(file));
      std::cout << "ready" << std::endl;
      char byte;
      while (::read(0, &byte, 1) > 0) {
      }
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << "lab_router: " << e.what() << std::endl;
    return 1;
  }
  std::cerr << "usage: lab_router authority | lab_router serve SCENARIO.json" << std::endl;
  return 2;
}
