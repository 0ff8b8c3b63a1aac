#pragma once
// UTF-8 checks for language texts: whether bytes are well-formed UTF-8, and
// where to cut a text so that no character is split.
#include <cstddef>
#include <string_view>

namespace tarnix::language {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// The largest length <= limit at which text can be cut without splitting a
// character (text is assumed well-formed).
size_t CutLength(std::string_view text, size_t limit);

}  // namespace tarnix::language
