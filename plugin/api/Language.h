#pragma once
// The language reader as the host and the plugins' "ui/language/readvalue"
// see it (THostWorld, app/startup/Host.h).
#include <string>

#include "sdk/THCPLanguage.h"

namespace tarnix {

// The chosen language file: every text the user sees, by section and key.
class ILanguage {
 public:
  virtual ~ILanguage() = default;
  virtual bool HasLanguageFile() const = 0;
  virtual std::string Text(const std::string& section, const std::string& key) const = 0;
  // The reader behind the texts, for translating forms; null for built-in texts.
  virtual const THCPLanguage* Reader() const { return nullptr; }
};

}  // namespace tarnix
