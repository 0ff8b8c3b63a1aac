/*
 * Loads libcurl with dlopen on first use, binds every entry point TCurlLibrary holds plus
 * curl_global_init, and runs global initialisation. Curl wraps this in call_once, so concurrent
 * first callers wait and all get the same pointer, or nullptr when opening, binding or
 * initialisation failed; a failure is not retried.
 */
#include "netservices/http/CurlLibrary.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <string>

#include "transport/log/Log.h"

namespace tarnix {
namespace {

constexpr const char* kLibraryName = "libcurl.so.4";

template <class Function>
bool Bind(void* handle, const char* name, Function& function) {
  // dlsym returns void*, cast to the field's exact pointer type; a missing symbol is logged by
  // name.
  function = reinterpret_cast<Function>(dlsym(handle, name));
  if (function != nullptr) return true;
  WriteLog(std::string(kLibraryName) + " has no " + name);
  return false;
}

std::unique_ptr<TCurlLibrary> Open() {
  // Kept open for the rest of the program: curl's global state lives in it.
  void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    WriteLog(std::string("Cannot open ") + kLibraryName + ": " + (reason ? reason : "unknown"));
    return nullptr;
  }
  auto library = std::make_unique<TCurlLibrary>();
  CURLcode (*globalInit)(long) = nullptr;
  // The && chain stops at the first missing symbol, so only that one is logged.
  const bool bound = Bind(handle, "curl_global_init", globalInit) &&
                     Bind(handle, "curl_easy_init", library->curl_easy_init) &&
                     Bind(handle, "curl_easy_setopt", library->curl_easy_setopt) &&
                     Bind(handle, "curl_easy_perform", library->curl_easy_perform) &&
                     Bind(handle, "curl_easy_getinfo", library->curl_easy_getinfo) &&
                     Bind(handle, "curl_easy_cleanup", library->curl_easy_cleanup) &&
                     Bind(handle, "curl_easy_strerror", library->curl_easy_strerror) &&
                     Bind(handle, "curl_slist_append", library->curl_slist_append) &&
                     Bind(handle, "curl_slist_free_all", library->curl_slist_free_all);
  if (!bound) return nullptr;
  // globalInit is a local, not a field, because it is called only here, once.
  const CURLcode init = globalInit(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) {
    WriteLog(std::string(kLibraryName) + ": global initialisation failed with code " +
             std::to_string(static_cast<int>(init)));
    return nullptr;
  }
  return library;
}

}  // namespace

const TCurlLibrary* Curl() {
  static std::once_flag once;
  // Static locals live until program exit, so the returned pointer stays valid for every caller.
  static std::unique_ptr<TCurlLibrary> library;  // written once, under once
  std::call_once(once, [] { library = Open(); });
  return library.get();
}

}  // namespace tarnix
