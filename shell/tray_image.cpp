/*
 * Reads an ICO file's directory, picks one entry by width and decodes its bytes through gdk-pixbuf
 * into tightly packed RGBA. It also converts RGBA into the ARGB byte order used for tray pixmaps.
 * ico_image chains the reading, picking and decoding; small_icon_width asks GTK for the menu icon
 * size.
 */
#include "shell/tray_image.hpp"

#include <cstring>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

namespace shell {

namespace {

// These read little-endian values; the bytes 0x01 0x02 give 0x0201.
std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::optional<std::vector<IcoEntry>> ico_directory(std::span<const std::uint8_t> file) {
  // The header is 6 bytes and each directory entry 16. The code requires the first header field to
  // be 0 and the second to be 1.
  constexpr std::size_t kHead = 6, kEntry = 16;
  if (file.size() < kHead || le16(&file[0]) != 0 || le16(&file[2]) != 1) return std::nullopt;
  const std::size_t count = le16(&file[4]);
  // Three entries need at least 6 + 3*16 = 54 bytes.
  if (count == 0 || file.size() < kHead + count * kEntry) return std::nullopt;
  std::vector<IcoEntry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = &file[kHead + i * kEntry];
    // Width and height come from the first two bytes, with 0 read as 256. The size comes from
    // bytes 8 to 11 and the offset from bytes 12 to 15.
    IcoEntry entry{e[0] == 0 ? 256 : e[0], e[1] == 0 ? 256 : e[1], le32(e + 12), le32(e + 8)};
    // Comparing size against file.size() - offset, after checking offset, avoids the overflow that
    // offset + size could hit.
    if (entry.size == 0 || entry.offset > file.size() || entry.size > file.size() - entry.offset)
      return std::nullopt;
    entries.push_back(entry);
  }
  return entries;
}

// For widths {16, 32, 48}: wanted 24 picks index 1 (32), and wanted 64 fits none, so it picks
// index 2 (48). The strict < keeps the first of equal fits, and >= keeps the last of equal widest.
std::optional<std::size_t> ico_pick(const std::vector<IcoEntry>& entries, int wanted) {
  std::optional<std::size_t> fit, widest;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const int w = entries[i].width;
    if (w >= wanted && (!fit || w < entries[*fit].width)) fit = i;
    if (!widest || w >= entries[*widest].width) widest = i;
  }
  return fit ? fit : widest;
}

// The loader gets all bytes and is then closed; a failure at either step gives nothing. The
// decoded pixbuf belongs to the loader, while the copy from gdk_pixbuf_add_alpha is this
// function's own and is unreffed.
std::optional<Image> image_decode(std::span<const std::uint8_t> bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
  g_clear_error(&error);
  const bool closed = gdk_pixbuf_loader_close(loader, &error);
  g_clear_error(&error);
  GdkPixbuf* decoded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<Image> image;
  if (decoded) {
    GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(decoded, false, 0, 0, 0);  // a copy with alpha, whatever came in
    // Only 8 bits per sample with 4 channels is copied; any other layout gives nothing.
    if (pixbuf && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 && gdk_pixbuf_get_n_channels(pixbuf) == 4) {
      Image out{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
      const int stride = gdk_pixbuf_get_rowstride(pixbuf);
      const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
      // Rows are copied one by one, because the pixbuf's stride may exceed width*4. A width of 10
      // gives 40-byte rows, which drops any padding.
      const std::size_t row = static_cast<std::size_t>(out.width) * 4;
      out.rgba.resize(row * static_cast<std::size_t>(out.height));
      for (int y = 0; y < out.height; ++y)
        std::memcpy(&out.rgba[row * y], pixels + static_cast<std::ptrdiff_t>(stride) * y, row);
      image = std::move(out);
    }
    if (pixbuf) g_object_unref(pixbuf);
  }
  g_object_unref(loader);
  return image;
}

std::optional<Image> ico_image(std::span<const std::uint8_t> file, int wanted) {
  auto entries = ico_directory(file);
  if (!entries) return std::nullopt;
  auto index = ico_pick(*entries, wanted);
  if (!index) return std::nullopt;
  const IcoEntry& entry = (*entries)[*index];
  return image_decode(file.subspan(entry.offset, entry.size));
}

int small_icon_width() {
  int width = 0, height = 0;
  // Falls back to 16 when GTK has no size for menu icons.
  if (!gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &width, &height) || width <= 0) return 16;
  return width;
}

// Each pixel's R, G, B, A bytes become A, R, G, B. The loop needs a full four bytes, so a trailing
// partial pixel stays zero.
std::vector<std::uint8_t> argb32_big_endian(const Image& image) {
  std::vector<std::uint8_t> out(image.rgba.size());
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    out[i] = image.rgba[i + 3];
    out[i + 1] = image.rgba[i];
    out[i + 2] = image.rgba[i + 1];
    out[i + 3] = image.rgba[i + 2];
  }
  return out;
}

}  // namespace shell
