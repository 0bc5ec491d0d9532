/*
 * Checks the config end to end: the access list grants exactly 97 operations, allowing and
 * refusing chosen ones by window and by the third argument; the policy text is fixed; every
 * script's hash in the fixture page table matches one computed here with GLib; and the window icon
 * is 32 × 32 RGBA with both opaque and transparent pixels.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <set>
#include <string>

#include "config/access.hpp"
#include "config/context.hpp"
#include "config/security.hpp"
#include "shell/page.hpp"

const shell::PageFiles& fixture_page_files();

TEST(PageAccess, GrantsTheNinetySevenToMainOnly) {
  const auto names = config::granted_operations();
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 97u);
  const auto list = config::page_access();
  EXPECT_EQ(list.size(), 97u);
  for (const char* ok :
       {"plugin:window|set_theme", "plugin:window|show", "plugin:app|version", "plugin:event|listen",
        "plugin:path|resolve_directory", "plugin:window|available_monitors"})
    EXPECT_TRUE(list.check(ok, "main", true)) << ok;
  for (const char* refused : {"plugin:window|hide", "plugin:window|close", "plugin:window|set_title",
                              "plugin:window|unmaximize", "plugin:dialog|open", "plugin:dialog|save"})
    EXPECT_FALSE(list.check(refused, "main", true)) << refused;
  // The same operation is refused for a window other than "main", and for "main" when the third
  // argument is false.
  EXPECT_FALSE(list.check("plugin:window|is_maximized", "other", true));
  EXPECT_FALSE(list.check("plugin:window|is_maximized", "main", false));
  // These two names pass for a window other than "main" even with the third argument false.
  for (const char* own : {"engine_send", "disk_write"}) EXPECT_TRUE(list.check(own, "other", false)) << own;
}

TEST(PagePolicy, ThreeDirectivesInOrder) {
  EXPECT_EQ(config::kContentSecurityPolicy,
            "default-src 'self'; connect-src 'self'; img-src 'self' data: blob:");
}

// The generator's table: every script's hash is the SHA-256 of its plain bytes, and only scripts have one.
TEST(PageTable, ScriptHashesMatchThePlainScripts) {
  const auto& files = fixture_page_files();
  ASSERT_NE(files.find("/index.html"), nullptr);
  std::set<std::string> want;
  for (const auto& f : files.files) {
    // Only .js files are hashed, so a hash in the table for any other file makes the two sets
    // differ.
    if (!f.key.ends_with(".js")) continue;
    const auto plain = shell::brotli_decode(f.brotli);
    ASSERT_FALSE(plain.empty()) << f.key;
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, plain.data(), static_cast<gssize>(plain.size()));
    guint8 digest[32];
    gsize len = sizeof digest;
    g_checksum_get_digest(sum, digest, &len);
    g_checksum_free(sum);
    gchar* b64 = g_base64_encode(digest, len);
    // Each entry has the form 'sha256-', then the base64 digest, then a closing quote.
    want.insert("'sha256-" + std::string(b64) + "'");
    g_free(b64);
  }
  ASSERT_FALSE(want.empty());
  std::set<std::string> got(files.script_hashes.begin(), files.script_hashes.end());
  EXPECT_EQ(got, want);
  // 53 = 8 characters for the opening quote and sha256- plus 44 base64 characters for 32 bytes
  // plus the closing quote.
  for (const auto& h : got) EXPECT_EQ(h.size(), 53u) << h;
  // index.html must get one hash for each script in the table.
  EXPECT_EQ(files.hashes_for("/index.html").size(), want.size());
}

TEST(WindowIcon, ThirtyTwoPixelsOfRgba) {
  const auto icon = config::window_icon_32();
  // 4096 = 32 × 32 pixels × 4 bytes of RGBA.
  ASSERT_EQ(icon.size(), 4096u);
  // Our icon's mark is drawn on a transparent field: some pixels are opaque, some not.
  int opaque = 0, clear = 0;
  // Alpha is the fourth byte of each pixel, so the loop reads indexes 3, 7, 11 and so on.
  for (std::size_t i = 3; i < icon.size(); i += 4) {
    opaque += icon[i] == 255;
    clear += icon[i] == 0;
  }
  EXPECT_GT(opaque, 0);
  EXPECT_GT(clear, 0);
}
