#include "config/context.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <span>

#include "config/access.hpp"
#include "config/identity.hpp"
#include "config/security.hpp"
#include "shell/panic.hpp"

namespace quillmar_config {

std::span<const std::uint8_t> program_icon();  // icons/icon.ico, embedded at build time

namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::vector<std::uint8_t> window_icon_32() {
  const auto ico = program_icon();
  if (ico.size() < 6) shell::fatal("the program's icon is not an icon file");
  const unsigned count = ico[4] | ico[5] << 8;
  for (unsigned i = 0; i < count && 6 + 16 * (i + 1) <= ico.size(); ++i) {
    const std::uint8_t* e = ico.data() + 6 + 16 * i;
    if (e[0] != 32 || e[1] != 32) continue;
    const std::uint32_t size = le32(e + 8), offset = le32(e + 12);
    if (offset > ico.size() || size > ico.size() - offset) break;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool ok = gdk_pixbuf_loader_write(loader, ico.data() + offset, size, nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pix = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::vector<std::uint8_t> rgba;
    if (pix && gdk_pixbuf_get_width(pix) == 32 && gdk_pixbuf_get_height(pix) == 32) {
      GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pix, FALSE, 0, 0, 0);
      const int stride = gdk_pixbuf_get_rowstride(with_alpha);
      const guint8* px = gdk_pixbuf_read_pixels(with_alpha);
      rgba.resize(32 * 32 * 4);
      for (int row = 0; row < 32; ++row) std::memcpy(rgba.data() + row * 128, px + row * stride, 128);
      g_object_unref(with_alpha);
    }
    g_object_unref(loader);
    if (!rgba.empty()) return rgba;
  }
  shell::fatal("the program's icon has no 32-pixel image");
}

shell::WebConfig context_make(const shell::PageFiles& files, bool automation) {
  shell::WebConfig c;
  c.scheme = std::string(kPageScheme);
  c.origin = std::string(kPageOrigin);
  c.policy = std::string(kContentSecurityPolicy);
  c.files = &files;
  c.access = page_access();
  c.name = std::string(config::kProductName);
  c.version = std::string(config::kVersion);
  c.identifier = std::string(config::kAppIdentifier);
  c.icon_rgba = window_icon_32();
  c.icon_size = 32;
  // The page is written for the platform it names; the words inside the parentheses of the user agent say it.
  c.user_agent_platform = "Windows NT 10.0; Win64; x64";
  c.automation = automation;
  return c;
}

}  // namespace quillmar_config
