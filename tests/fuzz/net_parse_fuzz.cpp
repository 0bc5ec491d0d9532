// Feeds arbitrary datagrams to the STUN, PCP and NAT-PMP answer readers; ASan and UBSan catch any read past
// the datagram. The datagram's own id is used as the request's too, so every input reaches the attribute
// walk.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "src/net/parse.hpp"

namespace net = quillmar_lib::net;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> datagram(data, size);

  net::StunRequest request{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
  if (size >= 20) std::memcpy(request.data() + 4, data + 4, 16);
  const auto stun = net::stun_parse_answer(datagram, request);
  if (stun.kind == net::StunParse::Kind::mapped && stun.address.empty()) std::abort();
  if (stun.kind == net::StunParse::Kind::failed && stun.error.empty()) std::abort();
  const net::StunRequest other{};
  if (net::stun_parse_answer(datagram, other).kind != net::StunParse::Kind::not_ours && size >= 20 &&
      std::memcmp(data + 4, other.data() + 4, 16) != 0)
    std::abort();

  if (const auto pcp = net::pcp_parse_answer(datagram); pcp && pcp->version != 0 && pcp->version != 2)
    std::abort();

  const auto natpmp = net::natpmp_parse_answer(datagram);
  if ((natpmp.kind == net::NatpmpResponse::Kind::failed) == natpmp.error.empty()) std::abort();

  if (size >= 16) net::ipv6_text(std::span<const std::uint8_t, 16>(data, 16));
  return 0;
}
