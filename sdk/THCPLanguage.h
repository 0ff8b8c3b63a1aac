#pragma once
// tarnix::THCPLanguage: the text reader of one module (the host or a plugin).
// It reaches the language provider through the six "ui/language/" services
// (sdk/HCLanguage.h), looked up by name on the current skeleton's handler at
// every use, so a provider that comes or goes later is simply found or not.
// Without a provider, a handle or a key every text is empty and every section
// is an empty list; nothing here throws for that.
//
// Texts come back as the provider wrote them: a backslash followed by "n"
// stays two characters; Unescape (and form translation) turns it into a line
// break.
//
// Threads: a reader belongs to the user-interface thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/HCLanguage.h"

namespace tarnix {

class THCPLanguage {
 public:
  // Create: asks "ui/language/create" for a handle for moduleName and lets
  // the provider fill FontInfo.
  explicit THCPLanguage(std::string moduleName);
  // Gives the handle back through "ui/language/free" whenever that service
  // exists (a handle of 0 included; the provider ignores it).
  ~THCPLanguage();
  THCPLanguage(const THCPLanguage&) = delete;
  THCPLanguage& operator=(const THCPLanguage&) = delete;

  const std::string& ModuleName() const { return moduleName_; }
  uint32_t LanguageHandle() const { return languageHandle_; }
  const THCFontInfo& FontInfo() const { return fontInfo_; }
  bool Loaded() const { return languageHandle_ != 0; }

  // The text of key in section; empty when there is none.
  std::string ReadValue(std::string_view section, std::string_view key) const;
  // ReadValue with its first "%s" (or "%d") replaced by the argument; "%%"
  // gives "%".
  std::string ReadFormat(std::string_view section, std::string_view key,
                         std::string_view argument) const;
  std::string ReadFormat(std::string_view section, std::string_view key, int64_t argument) const;
  // The section's entries as "name=value" lines, in the provider's order.
  std::vector<std::string> ReadSection(std::string_view section) const;

  // Every backslash followed by "n" becomes a line break (CR LF).
  static std::string Unescape(std::string_view text);
  // text with its first "%s" or "%d" replaced by argument; "%%" gives "%".
  static std::string Format(std::string_view text, std::string_view argument);

 private:
  const std::string moduleName_;
  uint32_t languageHandle_ = 0;
  THCFontInfo fontInfo_{};
};

}  // namespace tarnix
