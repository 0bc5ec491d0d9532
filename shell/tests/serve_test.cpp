/*
 * Tests page serving from a table of Brotli-compressed files. page_answer maps an app URL to a
 * file, falling back to the index page. It sets the content type and the cross-origin header, and
 * on HTML only a content security policy extended with the page's script hashes. The file also
 * checks lenient percent and UTF-8 decoding of keys, Brotli decoding of damaged and large input,
 * and AccessList grants by command name, window and origin. Table packs each plain file and pairs
 * its key with the packed stream.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <string>
#include <vector>

#include "shell/access.hpp"
#include "shell/page.hpp"

namespace {

std::vector<std::uint8_t> pack(std::string_view plain) {
  // BrotliEncoderMaxCompressedSize gives the worst-case size; the buffer is then cut to the size
  // the encoder reports.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  std::size_t size = out.size();
  // Quality 5 with the default window; a failed compress fails the calling test through
  // EXPECT_TRUE rather than aborting it.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()));
  out.resize(size);
  return out;
}

constexpr std::string_view kIndex =
    "<!DOCTYPE html>\n<html lang=\"en\"><body><div id=\"app\"></div></body></html>";
constexpr std::string_view kOrigin = "app://localhost";
constexpr std::string_view kPolicy = "default-src 'self'; img-src 'self' data:";

struct Table {
  std::vector<std::vector<std::uint8_t>> streams;
  std::vector<shell::PageFile> files;
  // Both hashes are expected in the policy of every HTML answer.
  std::vector<std::string_view> hashes{"'sha256-one'", "'sha256-two'"};
  shell::PageFiles page;

  Table() {
    const std::pair<std::string_view, std::string_view> plain[] = {
        {"/index.html", kIndex},
        {"/assets/a.js", "export const a = 1;"},
        {"/assets/s.css", "body{}"},
        {"/fonts/f.woff2", std::string_view("wOF2\0\1\0\0", 8)},
        {"/fonts/license.txt", "Copyright"},
        {"/docs/index.html", "<html>docs</html>"},
        {"/about.html", "<html>about</html>"},
        {"/ünï.txt", "unicode"},
    };
    for (auto& [k, v] : plain) streams.push_back(pack(v));
    // streams[i] matches plain[i] because both loops walk plain in the same order.
    for (std::size_t i = 0; i < std::size(plain); ++i) files.push_back({plain[i].first, streams[i]});
    page = {files, hashes, {}};
  }
};

std::string header(const shell::PageAnswer& a, std::string_view name) {
  for (auto& [k, v] : a.headers)
    if (k == name) return v;
  // A missing header reads as (none), so tests can assert its absence with EXPECT_EQ.
  return "(none)";
}

}  // namespace

TEST(PageAnswer, LooksUpWithFallbacksAndTypes) {
  Table t;
  // Every URL must answer 200. The bare origin, a trailing slash and unknown paths serve the
  // index, and query and fragment are dropped. A backslash acts as a slash, and an extensionless
  // path finds its .html file. A directory path finds its index.html, and escapes are decoded
  // before lookup. An escape that is not valid UTF-8, or a foreign origin, falls back to the
  // index.
  const struct {
    const char* url;
    const char* body_start;
    const char* type;
  } cases[] = {
      {"app://localhost", "<!DOCTYPE", "text/html"},
      {"app://localhost/", "<!DOCTYPE", "text/html"},
      {"app://localhost/index.html?x=1#y", "<!DOCTYPE", "text/html"},
      {"app://localhost/connection", "<!DOCTYPE", "text/html"},
      {"app://localhost/assets/missing.js", "<!DOCTYPE", "text/html"},
      {"app://localhost/assets/a.js", "export", "text/javascript"},
      {"app://localhost/assets/a.js?v=2", "export", "text/javascript"},
      {"app://localhost/assets/s.css", "body", "text/css"},
      {"app://localhost/fonts/f.woff2", "wOF2", "application/font-woff"},
      {"app://localhost/fonts/license.txt", "Copyright", "text/plain"},
      {"app://localhost/fonts\\license.txt", "Copyright", "text/plain"},
      {"app://localhost/about", "<html>about", "text/html"},
      {"app://localhost/docs/", "<html>docs", "text/html"},
      {"app://localhost/%C3%BCn%C3%AF.txt", "unicode", "text/plain"},
      {"app://localhost/%ff.txt", "<!DOCTYPE", "text/html"},
      {"other://host/assets/a.js", "<!DOCTYPE", "text/html"},
  };
  for (const auto& c : cases) {
    const auto a = shell::page_answer(t.page, kOrigin, kPolicy, c.url);
    const std::string body(a.body.begin(), a.body.end());
    EXPECT_EQ(a.status, 200) << c.url;
    EXPECT_TRUE(body.starts_with(c.body_start)) << c.url << " gave " << body;
    EXPECT_EQ(a.content_type, c.type) << c.url;
    EXPECT_EQ(header(a, "Access-Control-Allow-Origin"), kOrigin) << c.url;
  }
}

TEST(PageAnswer, PolicyOnlyOnHtmlWithEveryScriptHash) {
  Table t;
  // The missing script path still answers with the index page, so it carries the policy. A
  // script-src with each hash, in table order, is appended after the given policy.
  const auto index = shell::page_answer(t.page, kOrigin, kPolicy, "app://localhost/nowhere.js");
  EXPECT_EQ(header(index, "Content-Security-Policy"),
            "default-src 'self'; img-src 'self' data:; script-src 'self' 'sha256-one' 'sha256-two'");
  for (const char* url : {"app://localhost/assets/a.js", "app://localhost/assets/s.css",
                          "app://localhost/fonts/f.woff2", "app://localhost/fonts/license.txt"})
    EXPECT_EQ(header(shell::page_answer(t.page, kOrigin, kPolicy, url), "Content-Security-Policy"), "(none)")
        << url;
}

TEST(PageAnswer, KeysDecodeLeniently) {
  // The trailing slash is dropped and %20 is decoded.
  EXPECT_EQ(shell::page_key("app://localhost", "app://localhost/a%20b/"), "/a b");
  // Escapes that decode to invalid UTF-8 are replaced, not refused, and the bytes around them
  // stay.
  EXPECT_EQ(shell::page_key("app://localhost", "app://localhost/%E2%28%A1"), "/\xEF\xBF\xBD(\xEF\xBF\xBD");
  // A percent sign without two hex digits after it is kept as it is.
  EXPECT_EQ(shell::page_key("app://localhost", "app://localhost/100%"), "/100%");
  // Each byte of an invalid sequence gets its own replacement: two bad bytes give two, three give
  // three.
  EXPECT_EQ(shell::utf8_lenient("a\xC0\xAF"
                                "b\xED\xA0\x80z"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz");
}

TEST(PageAnswer, DamagedStreamDecodesToNothing) {
  const std::uint8_t junk[] = {1, 2, 3, 4, 5};
  // Junk gives an empty result rather than an error.
  EXPECT_TRUE(shell::brotli_decode(junk).empty());
  // A large, highly compressible input checks that the whole output comes back, down to the marker
  // at its end.
  const auto big = std::string(300000, 'x') + "end";
  const auto packed = pack(big);
  const auto plain = shell::brotli_decode(packed);
  EXPECT_EQ(std::string(plain.begin(), plain.end()), big);
}

TEST(AccessList, GrantsByNameWindowAndOrigin) {
  shell::AccessList list;
  // The third argument of check stands for the origin; the grant needs name, window and origin all
  // to pass.
  list.allow("plugin:window|show", {"main"});
  list.deny("plugin:window|show", {"other"});
  EXPECT_TRUE(list.check("plugin:window|show", "main", true));
  EXPECT_FALSE(list.check("plugin:window|show", "main", false));
  // Window labels match whole, not by prefix.
  EXPECT_FALSE(list.check("plugin:window|show", "mainx", true));
  EXPECT_FALSE(list.check("plugin:window|show", "other", true));
  EXPECT_FALSE(list.check("plugin:window|hide", "main", true));
  EXPECT_EQ(list.check("plugin:window|hide", "main", true).error(), "plugin:window|hide is not allowed");
  // The program's own commands are not looked up at all.
  EXPECT_TRUE(list.check("disk_write", "elsewhere", false));
}
