#pragma once
// Serving a fixed table of page files under one origin: lookups with fallbacks, content types, the policy
// header.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

// One file of the table, kept as a complete brotli stream.
struct PageFile {
  std::string_view key;  // path from the page root, beginning with "/"
  std::span<const std::uint8_t> brotli;
};

// Hashes of the scripts written inside one HTML file.
struct InlineHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

// The whole table with the script hashes that complete the content security policy of HTML answers.
struct PageFiles {
  std::span<const PageFile> files;
  std::span<const std::string_view> script_hashes;  // "'sha256-...'" of every plain script
  std::span<const InlineHashes> inline_hashes;

  const PageFile* find(std::string_view key) const;
  // The script hashes followed by the inline-script hashes of the HTML file `key`.
  std::vector<std::string_view> hashes_for(std::string_view key) const;
};

struct PageAnswer {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // without Content-Type
  std::vector<std::uint8_t> body;
};

// The table key a request address names, before the fallbacks: query and fragment dropped, origin removed,
// one trailing slash dropped, percent-decoded leniently, backslashes read as slashes.
std::string page_key(std::string_view origin, std::string_view url);

// Answers one request of the web view for `url` from the table; every request gets a file ("/index.html"
// last). `policy` is the configured content security policy, completed with "script-src" on HTML answers.
PageAnswer page_answer(const PageFiles& files, std::string_view origin, std::string_view policy,
                       std::string_view url);

// Decodes one complete brotli stream; empty on a damaged stream.
std::vector<std::uint8_t> brotli_decode(std::span<const std::uint8_t> stream);

// Replaces every byte sequence that is not UTF-8 with U+FFFD.
std::string utf8_lenient(std::string_view bytes);

}  // namespace shell
