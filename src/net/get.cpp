// HTTPS GET over libcurl, as text held to a cap or streamed into a file and hashed.
// Both caps are counted here: the wire bytes as they arrive, and the bytes after our own gzip decoding.

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "kestle/data.hpp"
#include "kestle/excerpt.hpp"
#include "kestle/sha256.hpp"
#include "kestle/utf8.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/file.hpp"
#include "src/net/curl_lib.hpp"
#include "src/net/net.hpp"

namespace quillmar_lib::net {

namespace {

constexpr std::size_t kChunk = 65536;

std::string ran_past(std::uint64_t limit) {
  return "the answer ran past " + std::to_string(limit) + " bytes";
}

// The scheme an address begins with, in lower case ("ms-settings" of "ms-settings:apps"); none when it begins
// with no scheme.
std::optional<std::string> scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  std::string scheme(url.substr(0, colon));
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char& c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return scheme;
}

struct Transfer {
  const GetRequest& request;
  std::uint64_t cap;  // limit + 1, saturating
  const CurlLib* lib = nullptr;
  CURL* curl = nullptr;

  bool any_status = false;  // an exchange answers error statuses with their body too
  long status = 0;
  bool head_done = false;
  bool gzip = false;                   // the current head's Content-Encoding
  bool capped = false;                 // the outer cap ended the body: not an error
  std::optional<std::string> failure;  // our own reason for stopping the transfer

  std::uint64_t wire = 0;
  std::uint64_t delivered = 0;
  z_stream zs{};
  bool zs_open = false;
  bool zs_ended = false;

  std::string body;  // the text form
  // The saved form.
  std::string part_path;
  platform::unique_fd part;
  kestle::Sha256 hash;
  std::unique_ptr<std::uint8_t[]> buffer;

  ~Transfer() {
    if (zs_open) inflateEnd(&zs);
  }

  bool stop(std::string why) {
    failure = std::move(why);
    return false;
  }

  bool on_head_end() {
    lib->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return true;  // an interim head; the real one follows
    head_done = true;
    if (!any_status && status >= 400 && status < 600) return stop("http status: " + std::to_string(status));
    if (gzip) {
      if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return stop("could not start the gzip decoder");
      zs_open = true;
    }
    if (request.save) {
      part_path = *request.save + ".part";
      part.reset(::open(part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      if (!part) {
        part_path.clear();  // not made, so nothing to remove
        return stop(platform::last_os_error());
      }
    }
    return true;
  }

  // Bytes after decoding, held to the outer cap.
  bool deliver(const std::uint8_t* data, std::size_t n) {
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, cap - delivered));
    delivered += take;
    if (request.save) {
      if (delivered > request.limit) return stop(ran_past(request.limit));
      hash.write(std::span<const std::uint8_t>(data, take));
      if (auto written = platform::write_all(part.get(), std::span(data, take)); !written)
        return stop(platform::os_error_text(written.error()));
    } else {
      body.append(reinterpret_cast<const char*>(data), take);
    }
    if (delivered == cap) {
      capped = true;
      return false;
    }
    return true;
  }

  bool inflate_some(const std::uint8_t* data, std::size_t n) {
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(n);
    while (zs.avail_in > 0) {
      if (zs_ended) {
        // Another gzip member follows the one that ended.
        if (inflateReset(&zs) != Z_OK) return stop("error decoding response body");
        zs_ended = false;
      }
      zs.next_out = buffer.get();
      zs.avail_out = kChunk;
      const int rc = inflate(&zs, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        return stop(std::string("error decoding response body: ") + (zs.msg ? zs.msg : "bad gzip data"));
      if (rc == Z_STREAM_END) zs_ended = true;
      const std::size_t produced = kChunk - zs.avail_out;
      if (produced > 0 && !deliver(buffer.get(), produced)) return false;
      if (rc == Z_BUF_ERROR && produced == 0) break;
    }
    return true;
  }

  // Body bytes as they came off the wire (transfer coding removed, content coding kept).
  bool on_body(const std::uint8_t* data, std::size_t n) {
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(n, cap - wire));
    if (!gzip) {
      // Here the decoded count equals the wire count, so the outer cap always ends the body first.
      wire += room;
      return deliver(data, room);
    }
    wire += room;
    if (room > 0 && !inflate_some(data, room)) return false;
    if (room < n) return stop("the response body is larger than request limit: " + std::to_string(cap));
    return true;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  try {
    if (line.starts_with("HTTP/")) t.gzip = false;
    if (line == "\r\n" || line == "\n") return t.on_head_end() ? size * count : 0;
    constexpr std::string_view kEncoding = "content-encoding:";
    if (line.size() > kEncoding.size() &&
        std::equal(kEncoding.begin(), kEncoding.end(), line.begin(),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
      std::string value(line.substr(kEncoding.size()));
      std::erase_if(value, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
      std::transform(value.begin(), value.end(), value.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      t.gzip = value == "gzip" || value == "x-gzip";
    }
    return size * count;
  } catch (const std::exception& e) {
    t.failure = e.what();
    return 0;
  }
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  try {
    return t.on_body(reinterpret_cast<const std::uint8_t*>(data), size * count) ? size * count : 0;
  } catch (const std::exception& e) {
    t.failure = e.what();
    return 0;
  }
}

void remove_part(Transfer& t) {
  t.part.reset();
  if (!t.part_path.empty()) ::unlink(t.part_path.c_str());
}

struct CurlDeleter {
  const CurlLib* lib;
  void operator()(CURL* c) const { lib->easy_cleanup(c); }
  void operator()(CURLU* u) const { lib->url_cleanup(u); }
  void operator()(curl_slist* l) const { lib->slist_free_all(l); }
};

// Runs one exchange into the transfer; the failure's text when it fails, after removing any part file.
std::optional<std::string> perform(Transfer& t) {
  const GetRequest& request = t.request;
  const auto loaded = curl_lib();
  if (!loaded) return loaded.error();
  const CurlLib& lib = **loaded;
  t.lib = &lib;

  // The scheme is checked before anything else, so a refused address opens no connection; any scheme parses,
  // so one the client does not know is refused for being no https, like the rest.
  std::unique_ptr<CURLU, CurlDeleter> parsed(lib.url(), {&lib});
  if (request.https_only) {
    if (auto scheme = scheme_of(request.url); scheme && *scheme != "https")
      return "configured for https only: " + kestle::excerpt(request.url);
  }
  if (const auto rc = lib.url_set(parsed.get(), CURLUPART_URL, request.url.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK)
    return std::string(lib.url_strerror(rc)) + ": " + kestle::excerpt(request.url);
  char* scheme = nullptr;
  if (lib.url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
    return "no scheme in " + kestle::excerpt(request.url);
  const std::string scheme_text(scheme);
  lib.free(scheme);
  if (request.https_only && scheme_text != "https")
    return "configured for https only: " + kestle::excerpt(request.url);
  const long max_ms = std::numeric_limits<long>::max();
  long timeout_ms;
  if (request.within) {
    // Rounded up, so an exchange bounded by a deadline never gives up before it.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*request.within).count();
    timeout_ms = ms > max_ms ? max_ms : static_cast<long>(ms);
  } else {
    timeout_ms = request.seconds > static_cast<std::uint64_t>(max_ms / 1000)
                     ? max_ms
                     : static_cast<long>(request.seconds * 1000);
  }
  // A time-out of no time has run out before the exchange starts; the client would read 0 as "never".
  if (timeout_ms <= 0) return lib.easy_strerror(CURLE_OPERATION_TIMEDOUT);

  std::unique_ptr<CURL, CurlDeleter> curl(lib.easy_init(), {&lib});
  if (!curl) return "could not start the HTTP client";
  t.curl = curl.get();
  t.buffer = std::make_unique<std::uint8_t[]>(kChunk);
  char error_text[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, CurlDeleter> headers(nullptr, {&lib});
  for (const auto& header : request.headers) {
    curl_slist* more = lib.slist_append(headers.get(), header.c_str());
    if (!more) return "could not start the HTTP client";
    if (!headers) headers.reset(more);  // later appends keep the list's head
  }

  CURL* c = curl.get();
  lib.easy_setopt(c, CURLOPT_CURLU, parsed.get());
  lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
  lib.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
  lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  lib.easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Offer gzip only, and decode it ourselves so the wire bytes can be counted.
  lib.easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
  lib.easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  lib.easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  lib.easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  lib.easy_setopt(c, CURLOPT_HEADERDATA, &t);
  lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write);
  lib.easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (!request.ca_file.empty()) lib.easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  if (request.post) {
    lib.easy_setopt(c, CURLOPT_POSTFIELDS, request.post->data());
    lib.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.post->size()));
  }
  if (headers) lib.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode rc = lib.easy_perform(c);
  auto fail = [&](std::string text) {
    remove_part(t);
    return std::optional(std::move(text));
  };
  if (t.failure) return fail(*t.failure);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.capped))
    return fail(error_text[0] ? error_text : lib.easy_strerror(rc));
  if (!t.head_done) return fail("the answer ended before its head");
  if (t.zs_open && t.wire > 0 && !t.zs_ended && !t.capped)
    return fail("error decoding response body: the gzip stream was cut short");
  return std::nullopt;
}

std::uint64_t cap_of(std::uint64_t limit) {
  return limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
}

}  // namespace

Result net_get(std::string url, std::uint64_t limit, std::uint64_t seconds, std::optional<std::string> save) {
  auto got = http_get({std::move(url), limit, seconds, std::move(save), true, {}});
  if (!got) return std::unexpected(got.error());
  return shell::Json(std::move(*got));
}

std::expected<HttpReply, std::string> http_exchange(const GetRequest& request) {
  if (request.save) return std::unexpected("an exchange has no saved form");
  Transfer t{request, cap_of(request.limit)};
  t.any_status = true;
  if (auto failed = perform(t)) return std::unexpected(std::move(*failed));
  return HttpReply{t.status, std::move(t.body), t.delivered > request.limit};
}

std::expected<std::string, std::string> http_get(const GetRequest& request) {
  Transfer t{request, cap_of(request.limit)};
  if (auto failed = perform(t)) return std::unexpected(std::move(*failed));

  if (!request.save) {
    if (!kestle::valid_utf8(t.body)) return std::unexpected("stream did not contain valid UTF-8");
    if (t.delivered > request.limit) return std::unexpected(ran_past(request.limit));
    return std::move(t.body);
  }

  auto fail = [&](std::string text) {
    remove_part(t);
    return std::unexpected(std::move(text));
  };
  if (t.delivered > request.limit) return fail(ran_past(request.limit));
  if (::fsync(t.part.get()) != 0) return fail(platform::last_os_error());
  t.buffer.reset();
  const int fd = t.part.release();
  if (::close(fd) != 0) return fail(platform::last_os_error());
  if (::rename(t.part_path.c_str(), request.save->c_str()) != 0) return fail(platform::last_os_error());
  return kestle::base16(sha256_finish(std::move(t.hash)));
}

}  // namespace quillmar_lib::net
