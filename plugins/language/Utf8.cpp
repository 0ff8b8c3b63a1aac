#include "plugins/language/Utf8.h"

#include <cstdint>

namespace tarnix::language {

size_t CutLength(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t length = limit;
  // Back off over continuation bytes to the first byte of the cut character.
  while (length > 0 && (static_cast<uint8_t>(text[length]) & 0xC0) == 0x80) --length;
  return length;
}

}  // namespace tarnix::language
