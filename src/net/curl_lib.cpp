/*
 * Loads the HTTP client library at run time, fills a table of its function pointers by name and
 * starts the library once. curl_lib publishes the finished table through an atomic pointer, so
 * later callers skip the lock. A failed load keeps nothing and leaves the pointer empty for the
 * next attempt.
 */
#include "src/net/curl_lib.hpp"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace quillmar_lib::net {
namespace {

std::expected<CurlLib, std::string> load() {
  // RTLD_NOW resolves the library's symbols up front, so a library that cannot be linked fails
  // here rather than at a later call.
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return std::unexpected(std::string("could not load the HTTP client: ") + dlerror());
  CurlLib c{};
  bool missing = false;
  // Each lookup records a missing name but keeps going, so one check after all fifteen lookups
  // covers them.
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
  if (missing || c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    dlclose(lib);
    return std::unexpected(missing ? "the HTTP client lacks a function this program uses"
                                   : "could not start the HTTP client");
  }
  // Once started, the library stays loaded for the life of the process, like a linked one.
  return c;
}

}  // namespace

std::expected<const CurlLib*, std::string> curl_lib() {
  static std::atomic<const CurlLib*> ready{nullptr};
  static std::mutex loading;
  // The acquire load pairs with the release store below, so a caller that sees the pointer also
  // sees the filled table.
  if (const CurlLib* lib = ready.load(std::memory_order_acquire)) return lib;
  std::lock_guard lock(loading);
  // Rechecked under the lock, because another thread may have finished loading while this one
  // waited.
  if (const CurlLib* lib = ready.load(std::memory_order_relaxed)) return lib;
  auto loaded = load();
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // Only the first successful load reaches this line, because the lock and the recheck send later
  // callers back earlier.
  static const CurlLib kept = *loaded;  // reached once: later calls find it ready
  ready.store(&kept, std::memory_order_release);
  return &kept;
}

}  // namespace quillmar_lib::net
