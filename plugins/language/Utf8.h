#pragma once
// Where to cut a language text so that no character is split. Whether bytes
// are well-formed UTF-8 at all is tarnix::IsValidUtf8 (sdk/THCText.h).
#include <cstddef>
#include <string_view>

namespace tarnix::language {

// The largest length <= limit at which text can be cut without splitting a
// character (text is assumed well-formed).
size_t CutLength(std::string_view text, size_t limit);

}  // namespace tarnix::language
