#pragma once
// Curl: libcurl opened on the first HTTP request. A program that never makes
// one (an offline start) maps none of libcurl's TLS, LDAP and SSH libraries,
// which are most of its start-up linking and a tenth of its memory.
// Calls go through the pointers below: curl's checking macros, which take
// the functions' names, are left out.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

namespace tarnix {

// The entry points HttpGet uses, under libcurl's own names.
struct TCurlLibrary {
  CURL* (*curl_easy_init)();
  CURLcode (*curl_easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*curl_easy_perform)(CURL*);
  CURLcode (*curl_easy_getinfo)(CURL*, CURLINFO, ...);
  void (*curl_easy_cleanup)(CURL*);
  const char* (*curl_easy_strerror)(CURLcode);
  curl_slist* (*curl_slist_append)(curl_slist*, const char*);
  void (*curl_slist_free_all)(curl_slist*);
};

// Any thread: the library, opened and globally initialised once; nullptr
// when it cannot be opened (logged once, with the loader's reason).
const TCurlLibrary* Curl();

}  // namespace tarnix
