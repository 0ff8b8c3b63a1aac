// The language file reader: whatever the bytes, every entry it keeps has a
// name, a value of valid UTF-8 within the line limit, and is found again by
// its section and name.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plugins/language/LanguageFile.h"
#include "plugins/language/Utf8.h"
#include "sdk/THCText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnix::language;
  using tarnix::IsValidUtf8;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t problems = 0;
  const TLanguageFile file =
      TLanguageFile::Parse(text, [&](size_t, const std::string&) { ++problems; });
  for (const TSection& section : file.Sections()) {
    if (!IsValidUtf8(section.name)) std::abort();
    for (const TEntry& entry : section.entries) {
      if (entry.name.empty() || entry.value.size() > kMaxLineBytes) std::abort();
      if (!IsValidUtf8(entry.name) || !IsValidUtf8(entry.value)) std::abort();
      if (file.Find(section.name, entry.name) == nullptr) std::abort();
      const size_t cut = CutLength(entry.value, 255);
      if (!IsValidUtf8(entry.value.substr(0, cut))) std::abort();
    }
  }
  return 0;
}
