#pragma once
// What the stand-in engine reads of a torrent file: its name, files, size and info-hashes.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace standin {

struct Torrent {
  std::string name;
  std::uint64_t files = 0;
  std::uint64_t size = 0;  // bytes of all files, padding left out
  std::string v1;          // SHA-1 of the info dictionary in hexadecimal, when it has v1 pieces; else empty
  std::string v2;  // SHA-256 of the info dictionary in hexadecimal, when its meta version is 2; else empty
};

std::expected<Torrent, std::string> torrent_from_bytes(std::string_view bytes);
std::expected<Torrent, std::string> read_torrent(const std::string& path);

}  // namespace standin
