#include "src/net/curl_lib.hpp"

#include <dlfcn.h>

namespace quillmar_lib::net {
namespace {

std::expected<CurlLib, std::string> load() {
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return std::unexpected(std::string("could not load the HTTP client: ") + dlerror());
  CurlLib c{};
  bool missing = false;
  auto take = [&]<typename F>(F& fn, const char* name) {
    fn = reinterpret_cast<F>(dlsym(lib, name));
    missing = missing || !fn;
  };
  take(c.global_init, "curl_global_init");
  take(c.easy_init, "curl_easy_init");
  take(c.easy_setopt, "curl_easy_setopt");
  take(c.easy_perform, "curl_easy_perform");
  take(c.easy_getinfo, "curl_easy_getinfo");
  take(c.easy_cleanup, "curl_easy_cleanup");
  take(c.easy_strerror, "curl_easy_strerror");
  take(c.slist_append, "curl_slist_append");
  take(c.slist_free_all, "curl_slist_free_all");
  take(c.url, "curl_url");
  take(c.url_set, "curl_url_set");
  take(c.url_get, "curl_url_get");
  take(c.url_cleanup, "curl_url_cleanup");
  take(c.url_strerror, "curl_url_strerror");
  take(c.free, "curl_free");
  // The library stays loaded for the life of the process, like a linked one.
  if (missing) return std::unexpected("the HTTP client lacks a function this program uses");
  if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    return std::unexpected("could not start the HTTP client");
  return c;
}

}  // namespace

const std::expected<CurlLib, std::string>& curl_lib() {
  static const std::expected<CurlLib, std::string> loaded = load();
  return loaded;
}

}  // namespace quillmar_lib::net
