#pragma once
// libcurl, loaded when the first exchange needs it: the program's start uses no HTTP, and the client brings a
// dozen libraries (TLS, LDAP, SSH, RTMP) whose loading every start would otherwise pay.

#include <curl/curl.h>

#include <expected>
#include <string>

namespace quillmar_lib::net {

struct CurlLib {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* curl);
  CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* curl);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
  CURLU* (*url)();
  CURLUcode (*url_set)(CURLU* url, CURLUPart part, const char* text, unsigned int flags);
  CURLUcode (*url_get)(const CURLU* url, CURLUPart part, char** text, unsigned int flags);
  void (*url_cleanup)(CURLU* url);
  const char* (*url_strerror)(CURLUcode code);
  void (*free)(void* p);
};

// The loaded and initialised library, or why it could not be had now. Any thread. A load that worked holds
// for the life of the process; one that failed is tried again on the next call, as its cause may have passed
// (no file descriptors left to open the library with).
std::expected<const CurlLib*, std::string> curl_lib();

}  // namespace quillmar_lib::net
