/*
 * Fakes the six language services over an in-memory table of sections, registered on a service
 * manager. The service procedures are captureless lambdas, so they reach the fake only through one
 * process-wide pointer. Each registration replaces that pointer, and the fake must outlive the
 * services. Create, free and close calls are logged as text in `calls`; reads and enumeration
 * steps are not.
 */
#pragma once
// A language provider of the test's own: the six "ui/language/" services over
// a table of sections, registered on a test bus. It records the calls the
// reader makes, so tests see handles freed and enumerations closed.
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/bus/ServiceManager.h"
#include "sdk/HCLanguage.h"

namespace tarnix::plugintest {

// Read and written by the registered procedures through CurrentFakeLanguage().
struct TFakeLanguage {
  // section -> entries in order (a name may repeat)
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> sections;
  // Copied into the caller's THCFontInfo on every create.
  THCFontInfo font{};
  // Returned by create; read and enumerate-section answer 0 for any other handle.
  uint32_t handle = 7;
  std::vector<std::string> calls;           // "create tarnix", "free 7", "close 3", ...
  std::map<intptr_t, size_t> enumerations;  // handle -> next entry
  // Every open enumeration reads from this section, the one opened most recently.
  std::string enumerated;                   // section of the open enumeration
  // Pre-incremented on each open, so the first enumeration handle is 101.
  intptr_t lastEnumeration = 100;
};

inline TFakeLanguage*& CurrentFakeLanguage() {
  static TFakeLanguage* current = nullptr;
  return current;
}

// Copies at most size bytes, with no terminating NUL, and returns the count. For example, "abc"
// with size 2 copies "ab" and returns 2.
inline int32_t FakeCopy(const std::string& text, char* buffer, int32_t size) {
  const int32_t n = static_cast<int32_t>(std::min<size_t>(text.size(), size));
  std::memcpy(buffer, text.data(), n);
  return n;
}

// Registers the services over `language` on `services`; answers their handles.
inline std::vector<uint32_t> RegisterFakeLanguage(THCServiceManager& services,
                                                  TFakeLanguage& language) {
  // Set before registering, because every procedure dereferences it on each call.
  CurrentFakeLanguage() = &language;
  using Proc = intptr_t (*)(intptr_t, intptr_t);
  const std::pair<const char*, Proc> procs[] = {
      {HC_LANGUAGE_CREATE,
       [](intptr_t w, intptr_t l) -> intptr_t {
         TFakeLanguage& f = *CurrentFakeLanguage();
         // wParam is read as a C string name; lParam receives the font.
         f.calls.push_back(std::string("create ") + reinterpret_cast<const char*>(w));
         *reinterpret_cast<THCFontInfo*>(l) = f.font;
         return f.handle;
       }},
      {HC_LANGUAGE_FREE,
       [](intptr_t w, intptr_t) -> intptr_t {
         CurrentFakeLanguage()->calls.push_back("free " + std::to_string(w));
         return 0;
       }},
      {HC_LANGUAGE_READVALUE,
       [](intptr_t w, intptr_t l) -> intptr_t {
         TFakeLanguage& f = *CurrentFakeLanguage();
         auto* request = reinterpret_cast<THCReadRequest*>(l);
         // A wrong handle, an unknown section or a missing key all answer 0, the same as an empty
         // value. With repeated names, the first entry wins.
         if (static_cast<uint32_t>(w) != f.handle) return 0;
         const auto section = f.sections.find(request->Section);
         if (section == f.sections.end()) return 0;
         for (const auto& [name, value] : section->second) {
           if (name == request->Key) return FakeCopy(value, request->Buffer, request->BufferSize);
         }
         return 0;
       }},
      {HC_LANGUAGE_ENUMSECTION,
       [](intptr_t w, intptr_t l) -> intptr_t {
         TFakeLanguage& f = *CurrentFakeLanguage();
         const auto section = f.sections.find(reinterpret_cast<const char*>(l));
         if (static_cast<uint32_t>(w) != f.handle || section == f.sections.end()) return 0;
         f.enumerated = section->first;
         f.enumerations[++f.lastEnumeration] = 0;
         return f.lastEnumeration;
       }},
      {HC_LANGUAGE_ENUMNEXT,
       [](intptr_t w, intptr_t l) -> intptr_t {
         TFakeLanguage& f = *CurrentFakeLanguage();
         const auto it = f.enumerations.find(w);
         if (it == f.enumerations.end()) return 0;
         const auto& entries = f.sections[f.enumerated];
         if (it->second >= entries.size()) return 0;
         // Advances the cursor and returns "name=value", cut to HC_LANGUAGE_BUFFER_SIZE. Once past
         // the last entry, the step answers 0.
         const auto& [name, value] = entries[it->second++];
         return FakeCopy(name + "=" + value, reinterpret_cast<char*>(l), HC_LANGUAGE_BUFFER_SIZE);
       }},
      {HC_LANGUAGE_ENUMCLOSE,
       [](intptr_t w, intptr_t) -> intptr_t {
         TFakeLanguage& f = *CurrentFakeLanguage();
         f.calls.push_back("close " + std::to_string(w));
         // Closing is logged even when the handle is unknown.
         f.enumerations.erase(w);
         return 0;
       }},
  };
  std::vector<uint32_t> handles;
  // The handles come back in the same order as procs.
  for (const auto& [name, proc] : procs) handles.push_back(services.CreateService(name, proc));
  return handles;
}

}  // namespace tarnix::plugintest
