#pragma once
// Readers of the UDP probes' answers, straight from the wire, and the address texts they write. Plain C++20
// with nothing else, so the fuzzer's compiler builds them alone.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quillmar_lib::net {

// Dotted decimal for IPv4; the compressed lower-case form for IPv6, "::ffff:a.b.c.d" for a mapped IPv4
// address.
std::string ipv4_text(std::span<const std::uint8_t, 4> bytes);
std::string ipv6_text(std::span<const std::uint8_t, 16> bytes);

using StunRequest = std::array<std::uint8_t, 20>;

struct StunParse {
  enum class Kind { not_ours, mapped, failed };
  Kind kind = Kind::not_ours;
  std::string address;  // mapped
  std::uint16_t port = 0;
  std::string error;  // failed
};

// Reads one datagram as the answer to one Binding Request.
StunParse stun_parse_answer(std::span<const std::uint8_t> datagram, const StunRequest& request);

struct PcpForm {
  std::uint8_t version = 0;  // 2 for PCP, 0 for the NAT-PMP form
  std::uint16_t result = 0;
  std::uint32_t epoch = 0;
};

// An accepted answer to an ANNOUNCE, or nothing for a datagram to pass over.
std::optional<PcpForm> pcp_parse_answer(std::span<const std::uint8_t> datagram);

struct NatpmpResponse {
  enum class Kind { none, failed, address, udp_mapping, tcp_mapping };
  Kind kind = Kind::none;  // none: too short to read, passed over
  std::string error;       // failed
  std::uint32_t epoch = 0;
  std::array<std::uint8_t, 4> address{};
  std::uint16_t private_port = 0;
  std::uint16_t public_port = 0;
  std::uint32_t lifetime = 0;
};

// Checks one datagram from the gateway; a failure's text is the whole probe's.
NatpmpResponse natpmp_parse_answer(std::span<const std::uint8_t> datagram);

}  // namespace quillmar_lib::net
