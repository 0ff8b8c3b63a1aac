/*
 * Reads one module's localised texts by calling the provider's language services through the
 * current skeleton's handler. The constructor obtains a handle and font data, and the destructor
 * gives the handle back. ReadValue and ReadSection pass that handle together with a zeroed local
 * buffer for the provider to fill, and every byte count the provider answers is bounded by
 * Answered. Format and Unescape are plain string helpers that need no provider.
 */
#include "sdk/THCPLanguage.h"

#include <array>
#include <optional>
#include <string>

#include "sdk/HCInterfaces.h"
#include "sdk/THCPluginSkeleton.h"

namespace tarnix {
namespace {

// Calls a language service through the current skeleton's handler; nullopt
// when there is no skeleton, no handler or no such service.
std::optional<intptr_t> CallLanguageService(const char* name, intptr_t wParam, intptr_t lParam) {
  // The lookup runs on every call, so the result depends on which skeleton is current and which
  // services exist at that moment.
  THCPluginSkeleton* skeleton = CurrentSkeleton();
  if (skeleton == nullptr || skeleton->Handler() == nullptr) return std::nullopt;
  IHCHandler* handler = skeleton->Handler();
  const uint32_t service = handler->GetService(name);
  if (service == 0) return std::nullopt;
  return handler->CallService(service, wParam, lParam);
}

// The first n bytes of a provider's buffer; an answer outside 0..size counts
// as what fits (the provider is another module and is not trusted).
std::string Answered(const std::array<char, HC_LANGUAGE_BUFFER_SIZE>& buffer, intptr_t n) {
  if (n <= 0) return {};
  const size_t length =
      static_cast<size_t>(n) < buffer.size() ? static_cast<size_t>(n) : buffer.size();
  return std::string(buffer.data(), length);
}

}  // namespace

THCPLanguage::THCPLanguage(std::string moduleName) : moduleName_(std::move(moduleName)) {
  const std::optional<intptr_t> handle =
      CallLanguageService(HC_LANGUAGE_CREATE, reinterpret_cast<intptr_t>(moduleName_.c_str()),
                          reinterpret_cast<intptr_t>(&fontInfo_));
  // The face name is a C string for everyone who reads it later.
  fontInfo_.Name[sizeof fontInfo_.Name - 1] = '\0';
  // Only a handle in 1..UINT32_MAX is kept; a missing service or any other answer leaves 0, so
  // Loaded is false and every read returns empty at once.
  if (handle && *handle > 0 && *handle <= static_cast<intptr_t>(UINT32_MAX)) {
    languageHandle_ = static_cast<uint32_t>(*handle);
  }
}

THCPLanguage::~THCPLanguage() {
  try {
    // Exceptions are swallowed because a destructor must not throw.
    CallLanguageService(HC_LANGUAGE_FREE, languageHandle_, 0);
  } catch (...) {
  }
}

std::string THCPLanguage::ReadValue(std::string_view section, std::string_view key) const {
  if (languageHandle_ == 0) return {};
  const std::string sectionText(section);
  const std::string keyText(key);
  // The buffer is zero-filled so that a provider that writes nothing still leaves it terminated;
  // its size reaches the provider through the request.
  std::array<char, HC_LANGUAGE_BUFFER_SIZE> buffer{};
  THCReadRequest request{sectionText.c_str(), keyText.c_str(), buffer.data(),
                         static_cast<int32_t>(buffer.size())};
  try {
    const std::optional<intptr_t> n = CallLanguageService(HC_LANGUAGE_READVALUE, languageHandle_,
                                                          reinterpret_cast<intptr_t>(&request));
    // A missing service gives an empty text, just like a missing key.
    return n ? Answered(buffer, *n) : std::string();
  } catch (...) {
    return {};  // a missing text is never an error
  }
}

std::string THCPLanguage::ReadFormat(std::string_view section, std::string_view key,
                                     std::string_view argument) const {
  return Format(ReadValue(section, key), argument);
}

std::string THCPLanguage::ReadFormat(std::string_view section, std::string_view key,
                                     int64_t argument) const {
  return Format(ReadValue(section, key), std::to_string(argument));
}

std::vector<std::string> THCPLanguage::ReadSection(std::string_view section) const {
  std::vector<std::string> lines;
  if (languageHandle_ == 0) return lines;
  const std::string sectionText(section);
  std::optional<intptr_t> enumeration;
  try {
    enumeration = CallLanguageService(HC_LANGUAGE_ENUMSECTION, languageHandle_,
                                      reinterpret_cast<intptr_t>(sectionText.c_str()));
  } catch (...) {
    return lines;
  }
  // A missing service or a zero enumeration handle means an empty list, with nothing to close.
  if (!enumeration || *enumeration == 0) return lines;
  // The enumeration is closed on every way out, a failure included.
  struct TCloser {
    intptr_t handle;
    ~TCloser() {
      try {
        CallLanguageService(HC_LANGUAGE_ENUMCLOSE, handle, 0);
      } catch (...) {
      }
    }
  } closer{*enumeration};
  try {
    for (;;) {
      std::array<char, HC_LANGUAGE_BUFFER_SIZE> buffer{};
      // Each entry gets a fresh zeroed buffer; the list ends when the service disappears or
      // answers 0 or less.
      const std::optional<intptr_t> n = CallLanguageService(
          HC_LANGUAGE_ENUMNEXT, *enumeration, reinterpret_cast<intptr_t>(buffer.data()));
      if (!n || *n <= 0) break;
      lines.push_back(Answered(buffer, *n));
    }
  } catch (...) {
    // what was read before the failure stands
  }
  return lines;
}

std::string THCPLanguage::Unescape(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only the two-character pair becomes CR LF, so "a", backslash, "n", "b" gives "a", CR, LF,
    // "b"; a backslash at the very end is copied unchanged.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      result += "\r\n";
      ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

std::string THCPLanguage::Format(std::string_view text, std::string_view argument) {
  std::string result;
  result.reserve(text.size() + argument.size());
  bool used = false;
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' in the last position has no following character and is copied as it is.
    if (text[i] == '%' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == '%') {
        result += '%';
        ++i;
        continue;
      }
      // Only the first %s or %d takes the argument, so "%s and %s" with "x" gives "x and %s"; "%%"
      // always gives "%", so "%d%%" with "5" gives "5%".
      if (!used && (next == 's' || next == 'd')) {
        result += argument;
        used = true;
        ++i;
        continue;
      }
    }
    result += text[i];
  }
  return result;
}

}  // namespace tarnix
