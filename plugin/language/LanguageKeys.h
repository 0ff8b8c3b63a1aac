#pragma once
// Every section and key the host reads from its language file ("tarnix"):
// the texts it shows by key, and the property paths of its forms' controls
// (form translation). A text used in the host is added here first; the tests
// check every language folder against this list, so a key without its texts
// fails the build's tests.
#include <span>
#include <string_view>

namespace tarnix {

// What a text is formatted with.
enum class TTextArgument { kNone, kText, kInteger };

struct TLanguageKey {
  std::string_view section;
  std::string_view key;
  TTextArgument argument = TTextArgument::kNone;
  // A property path applied by form translation, which alone turns "\n" into
  // a line break; every other text is shown as it is read.
  bool formEntry = false;
};

std::span<const TLanguageKey> HostLanguageKeys();

}  // namespace tarnix
