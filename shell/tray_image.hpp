#pragma once
// Icon images for the tray and the window: reading an ICO directory, choosing an entry by width, decoding it
// to RGBA.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace shell {

// 32-bit RGBA, rows from the top, no padding.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  bool operator==(const Image&) const = default;
};

struct IcoEntry {
  int width = 0;  // a width byte of 0 means 256
  int height = 0;
  std::size_t offset = 0;
  std::size_t size = 0;
};

// The directory of an ICO file, or nothing when it is not one or an entry points outside the file.
std::optional<std::vector<IcoEntry>> ico_directory(std::span<const std::uint8_t> file);

// The narrowest entry at least `wanted` wide (the first of equals); when none is that wide, the widest (the
// last of equals). Nothing for an empty directory.
std::optional<std::size_t> ico_pick(const std::vector<IcoEntry>& entries, int wanted);

// Decodes a PNG (or any format the system's image loader knows) to RGBA.
std::optional<Image> image_decode(std::span<const std::uint8_t> bytes);

// ico_directory, ico_pick and image_decode in one: the file's image for an icon `wanted` pixels wide.
std::optional<Image> ico_image(std::span<const std::uint8_t> file, int wanted);

// The desktop's small-icon width in pixels (what the menus use).
int small_icon_width();

// The image as ARGB32 in network byte order, the pixel format of tray icon pixmaps.
std::vector<std::uint8_t> argb32_big_endian(const Image& image);

}  // namespace shell
