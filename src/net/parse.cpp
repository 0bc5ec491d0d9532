// The UDP probes' answer readers and the address texts. Every read is checked against the datagram's length.

#include "src/net/parse.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace quillmar_lib::net {

namespace {

// Big-endian reads; callers must already have checked that two or four bytes exist at `at`.
std::uint16_t be16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}
std::uint32_t be32(const std::uint8_t* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

}  // namespace

std::string ipv4_text(std::span<const std::uint8_t, 4> bytes) {
  return std::to_string(bytes[0]) + '.' + std::to_string(bytes[1]) + '.' + std::to_string(bytes[2]) + '.' +
         std::to_string(bytes[3]);
}

// The C library writes "::2:3" as "::0.2.0.3"; this follows RFC 5952 instead.
std::string ipv6_text(std::span<const std::uint8_t, 16> bytes) {
  std::array<unsigned, 8> groups;
  for (int i = 0; i < 8; ++i) groups[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
  // Groups 0 to 4 all zero and group 5 all ones is the IPv4-mapped form, written with a dotted
  // tail rather than hex groups.
  const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 &&
                      groups[4] == 0 && groups[5] == 0xffff;
  if (mapped) return "::ffff:" + ipv4_text(bytes.subspan<12, 4>());

  // Finds the longest run of zero groups; the strict > keeps the first of equal runs, so
  // 1:0:0:2:0:0:3:4 collapses only its first pair, giving "1::2:0:0:3:4".
  int best_start = -1, best_length = 1;  // a single zero group is never shortened
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_length) best_start = i, best_length = j - i;
    i = j;
  }
  std::string out;
  char group[8];
  for (int i = 0; i < 8; ++i) {
    // Jumps over the whole run after writing "::"; the next group's separator check sees the
    // trailing ':' and adds none, and an all-zero address becomes just "::".
    if (i == best_start) {
      out += "::";
      i += best_length - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(group, sizeof group, "%x", groups[i]);
    out += group;
  }
  return out;
}

StunParse stun_parse_answer(std::span<const std::uint8_t> d, const StunRequest& request) {
  StunParse out;
  const std::size_t n = d.size();
  // Bytes 4 to 19, the cookie plus transaction ID, must match this server's request; anything
  // shorter or different stays not_ours so another server's record can claim it.
  if (n < 20 || std::memcmp(d.data() + 4, request.data() + 4, 16) != 0) return out;
  const std::uint16_t type = be16(&d[0]);
  // Attributes are walked only within the header's declared length, capped at the datagram's size:
  // a declared 12 in a 40-byte datagram stops at byte 32.
  const std::size_t end = std::min<std::size_t>(n, 20 + std::size_t{be16(&d[2])});
  auto fail = [&](std::string text) {
    out.kind = StunParse::Kind::failed;
    out.error = std::move(text);
    return out;
  };
  if (end >= 24) {
    for (std::size_t at = 20; at + 4 <= end;) {
      const std::uint16_t attribute = be16(&d[at]);
      const std::size_t length = be16(&d[at + 2]);
      const std::size_t value = at + 4;
      // A value may not run past the datagram itself, even when the declared length ends earlier.
      if (value + length > n) return fail("the answer's attributes run past its end");
      // The first XOR-MAPPED-ADDRESS in a Binding success decides the answer. The port is XORed
      // with the request's bytes 4 and 5. The address is XORed with the request's bytes from
      // offset 4 on: the cookie for IPv4, the cookie and transaction ID for IPv6.
      if (type == 0x0101 && attribute == 0x0020 && length >= 8) {
        const std::uint8_t address_family = d[value + 1];
        if (address_family != 1 && address_family != 2)
          return fail("the mapped address has family " + std::to_string(address_family) +
                      ", which isn't IPv4 or IPv6");
        if (address_family == 2 && length < 20) return fail("the mapped address is cut short");
        out.port = static_cast<std::uint16_t>(be16(&d[value + 2]) ^ 0x2112);
        if (address_family == 1) {
          std::array<std::uint8_t, 4> bytes;
          for (int i = 0; i < 4; ++i) bytes[i] = d[value + 4 + i] ^ request[4 + i];
          out.address = ipv4_text(bytes);
        } else {
          std::array<std::uint8_t, 16> bytes;
          for (int i = 0; i < 16; ++i) bytes[i] = d[value + 4 + i] ^ request[4 + i];
          out.address = ipv6_text(bytes);
        }
        out.kind = StunParse::Kind::mapped;
        return out;
      }
      if (type == 0x0111 && attribute == 0x0009 && length >= 4)
        return fail("the server answered error " + std::to_string((d[value + 2] & 7) * 100 + d[value + 3]));
      // Values are padded to a four-byte boundary, so a length of 5 moves the walk to value + 8.
      at = value + ((length + 3) & ~std::size_t{3});
    }
  }
  // A success or error answer without the attribute that explains it still fails; any other
  // message type leaves kind not_ours.
  if (type == 0x0101) return fail("the answer has no mapped address");
  if (type == 0x0111) return fail("the server answered an error");
  return out;
}

std::optional<PcpForm> pcp_parse_answer(std::span<const std::uint8_t> d) {
  // Two forms are accepted. The NAT-PMP style reply (version 0, opcode 0x80) has a 16-bit result
  // at byte 2 and the epoch at byte 4. The PCP reply (version 2) has an 8-bit result at byte 3 and
  // the epoch at byte 8.
  if (d.size() >= 8 && d[0] == 0 && d[1] == 0x80) return PcpForm{0, be16(&d[2]), be32(&d[4])};
  if (d.size() >= 24 && d[0] == 2 && d[1] == 0x80) return PcpForm{2, d[3], be32(&d[8])};
  return std::nullopt;
}

// A datagram too short for the fields its checks read is passed over rather than read past its end.
NatpmpResponse natpmp_parse_answer(std::span<const std::uint8_t> d) {
  NatpmpResponse out;
  auto failed = [&out](const char* text) {
    out.kind = NatpmpResponse::Kind::failed;
    out.error = text;
    return out;
  };
  // Shorter than the common header, so kind stays none and the caller passes it over.
  if (d.size() < 8) return out;
  if (d[0] != 0) return failed("unsupported nat-pmp version error from server");
  const std::uint8_t opcode = d[1];
  // Only the three reply opcodes 128 to 130 are accepted; anything else fails the probe.
  if (opcode < 128 || opcode > 130) return failed("unsupported nat-pmp opcode error from server");
  switch (be16(&d[2])) {
    case 0:
      break;
    case 1:
      return failed("unsupported nat-pmp version error from server");
    case 2:
      return failed("not authorized");
    case 3:
      return failed("network failure");
    case 4:
      return failed("nat-pmp server out of resources");
    case 5:
      return failed("unsupported nat-pmp opcode error from server");
    default:
      return failed("undefined nat-pmp server error");
  }
  // The result code is checked before the body length, so a short reply carrying an error still
  // reports it, while a short success is passed over.
  if (d.size() < (opcode == 128 ? 12u : 16u)) return out;
  out.epoch = be32(&d[4]);
  if (opcode == 128) {
    out.kind = NatpmpResponse::Kind::address;
    std::memcpy(out.address.data(), &d[8], 4);
  } else {
    // Opcode 129 is read as a UDP mapping and 130 as TCP.
    out.kind = opcode == 129 ? NatpmpResponse::Kind::udp_mapping : NatpmpResponse::Kind::tcp_mapping;
    out.private_port = be16(&d[8]);
    out.public_port = be16(&d[10]);
    out.lifetime = be32(&d[12]);
  }
  return out;
}

}  // namespace quillmar_lib::net
