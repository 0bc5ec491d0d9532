/*
 * Answers the web view's requests from a fixed table of brotli-compressed page files. page_answer
 * turns the address into a key with page_key, tries the fallbacks through PageFiles::find, decodes
 * the chosen file, types it by content and then by extension, and adds a cross-origin header plus,
 * for HTML files, a content security policy completed from hashes_for.
 */
#include "shell/page.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <brotli/decode.h>

namespace shell {

// Linear scan in table order, so with a duplicate key the first entry wins.
const PageFile* PageFiles::find(std::string_view key) const {
  for (const auto& f : files)
    if (f.key == key) return &f;
  return nullptr;
}

std::vector<std::string_view> PageFiles::hashes_for(std::string_view key) const {
  std::vector<std::string_view> out(script_hashes.begin(), script_hashes.end());
  // Every inline entry whose key matches contributes, in table order.
  for (const auto& i : inline_hashes)
    if (i.key == key) out.insert(out.end(), i.hashes.begin(), i.hashes.end());
  return out;
}

// Decodes in 64 KiB rounds for as long as the decoder reports it needs more output; any other
// result ends the loop.
std::vector<std::uint8_t> brotli_decode(std::span<const std::uint8_t> stream) {
  std::vector<std::uint8_t> out;
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return out;
  std::size_t avail_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::array<std::uint8_t, 65536> chunk;
  BrotliDecoderResult r;
  do {
    std::size_t avail_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), chunk.data(), next_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  // A truncated stream ends with a needs-more-input result, so it too gives an empty vector, as
  // does a failed instance creation.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) out.clear();
  return out;
}

std::string utf8_lenient(std::string_view s) {
  // Each maximal part of a broken sequence becomes one U+FFFD, as the web's own decoders do.
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80)
      len = 1;
    else if (c >= 0xC2 && c <= 0xDF)
      len = 2;
    else if (c >= 0xE0 && c <= 0xEF)
      len = 3;
    else if (c >= 0xF0 && c <= 0xF4)
      len = 4;
    // These leads narrow the second byte's range, refusing overlong forms, surrogates and code
    // points past U+10FFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    std::size_t k = 1;
    // k ends as the count of bytes that fit: it stops at the first bad continuation or at the end
    // of input. Example: "\xE2\x82" at the end gives k=2, so one U+FFFD covers both bytes.
    for (; len > 1 && k < len && i + k < s.size(); ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
    }
    if (len > 0 && k == len)
      out.append(s.substr(i, len));
    else
      out.append("\xEF\xBF\xBD");
    // A byte that cannot lead (len 0) consumes itself alone; "\xE0\x80" gives two U+FFFD, since
    // 0x80 fails E0's range and is then a bad lead.
    i += (len > 0 ? k : 1);
  }
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A malformed escape such as "%zz" is kept literally.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.ends_with(tail);
}

bool looks_like_html(std::span<const std::uint8_t> body) {
  // Only the first 512 bytes are inspected; after a BOM and whitespace, the first 16 lower-cased
  // bytes must begin with one of the tags.
  std::string_view s(reinterpret_cast<const char*>(body.data()), std::min<std::size_t>(body.size(), 512));
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  std::string head;
  for (char c : s.substr(0, 16))
    head.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (std::string_view tag : {"<!doctype html", "<html", "<head", "<body", "<script", "<!--"})
    if (head.starts_with(tag)) return true;
  return false;
}

std::string content_type(std::string_view path, std::span<const std::uint8_t> body) {
  // Content checks come before the extension table, so a fallback to index.html under "/docs" is
  // still typed text/html.
  if (body.size() >= 4 && std::equal(body.begin(), body.begin() + 4, "wOF2")) return "application/font-woff";
  if (looks_like_html(body)) return "text/html";
  const struct {
    std::string_view ext, type;
  } by_ext[] = {
      {".js", "text/javascript"}, {".mjs", "text/javascript"}, {".css", "text/css"},
      {".html", "text/html"},     {".txt", "text/plain"},      {".json", "application/json"},
      {".svg", "image/svg+xml"},  {".png", "image/png"},       {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
  };
  for (const auto& e : by_ext)
    if (ends_with(path, e.ext)) return std::string(e.type);
  // Also the type of an empty body whose path matches no extension.
  return "application/octet-stream";
}

}  // namespace

std::string page_key(std::string_view origin, std::string_view url) {
  if (auto q = url.find_first_of("?#"); q != std::string_view::npos) url = url.substr(0, q);
  std::string_view path;
  if (url.starts_with(origin)) path = url.substr(origin.size());
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = utf8_lenient(percent_decode(path));
  if (decoded.empty())
    decoded = "index.html";
  else if (decoded.front() == '/')
    decoded.erase(0, 1);
  std::string key = "/" + decoded;
  // Runs after decoding, so an escaped "%5C" also becomes "/".
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

PageAnswer page_answer(const PageFiles& files, std::string_view origin, std::string_view policy,
                       std::string_view url) {
  const std::string key = page_key(origin, url);
  const PageFile* file = nullptr;
  // For key "/docs" the order is "/docs", "/docs.html", "/docs/index.html", "/index.html"; the
  // first present wins.
  for (const std::string& k : {key, key + ".html", key + "/index.html", std::string("/index.html")})
    if ((file = files.find(k))) break;

  PageAnswer a;
  if (!file) {
    // Only when the table lacks "/index.html" too; the body stays empty.
    a.status = 404;
    a.content_type = "text/plain";
    return a;
  }
  a.body = brotli_decode(file->brotli);
  // The requested path types content that tells nothing by itself; a fallback to HTML is typed by its
  // content.
  a.content_type = content_type(key, a.body);
  a.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  // Keyed on the served file, so a fallback to index.html still gets the policy.
  if (file->key.ends_with(".html")) {
    std::string csp(policy);
    // Example: "default-src 'self'" becomes "default-src 'self'; script-src 'self'" followed by
    // each hash; an empty policy gives just the script-src part.
    if (!csp.empty()) csp += "; ";
    csp += "script-src 'self'";
    for (auto h : files.hashes_for(file->key)) {
      csp += ' ';
      csp += h;
    }
    a.headers.emplace_back("Content-Security-Policy", std::move(csp));
  }
  return a;
}

}  // namespace shell
