/*
 * Builds the shell's web configuration from the fixed identity, security values and page access
 * list, and takes the window's icon out of the embedded icon file. If no 32-pixel image can be
 * found, shell::fatal is called, so a broken icon stops start-up.
 */
#include "config/context.hpp"

#include <span>
#include <utility>

#include "config/access.hpp"
#include "config/identity.hpp"
#include "config/security.hpp"
#include "shell/panic.hpp"
#include "shell/tray_image.hpp"

namespace config {

std::span<const std::uint8_t> program_icon();  // icons/icon.ico, embedded at build time

// Walks the icon's directory, skips entries not listed as 32 × 32, decodes each candidate and
// returns the first whose decoded image is also 32 × 32, so the directory's claim and the decoded
// size must both match.
std::vector<std::uint8_t> window_icon_32() {
  const auto ico = program_icon();
  const auto entries = shell::ico_directory(ico);
  if (!entries) shell::fatal("the program's icon is not an icon file");
  for (const auto& entry : *entries) {
    if (entry.width != 32 || entry.height != 32) continue;
    auto image = shell::image_decode(ico.subspan(entry.offset, entry.size));
    if (image && image->width == 32 && image->height == 32) return std::move(image->rgba);
  }
  shell::fatal("the program's icon has no 32-pixel image");
}

shell::WebConfig context_make(const shell::PageFiles& files, bool automation) {
  shell::WebConfig c;
  c.scheme = std::string(kPageScheme);
  c.origin = std::string(kPageOrigin);
  c.policy = std::string(kContentSecurityPolicy);
  // Only a pointer to the page table is kept, so the caller's table must outlive the returned
  // config.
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

}  // namespace config
