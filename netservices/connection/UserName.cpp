/*
 * Checks a user name one character at a time, a character being a whole UTF-8 sequence, cut short
 * at the string's end. The first character outside ASCII letters, digits, "_", "-" and a
 * non-leading "." is reported, and counting still runs to the end, so length is the full count.
 * Emptiness and the length limit are checked only when no bad character was found.
 */
#include "netservices/connection/UserName.h"

#include <algorithm>

namespace tarnix {
namespace {

bool Allowed(char c, bool first) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  if (c == '_' || c == '-') return true;
  return c == '.' && !first;
}

// Length of the UTF-8 sequence that starts with lead (1 for a stray byte).
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

TUserNameCheck CheckUserName(std::string_view name) {
  TUserNameCheck check;
  for (std::size_t at = 0; at < name.size(); ++check.length) {
    const std::size_t size =
        std::min(SequenceLength(static_cast<unsigned char>(name[at])), name.size() - at);
    if (check.fault == TUserNameFault::kNone && (size != 1 || !Allowed(name[at], at == 0))) {
      check.fault = TUserNameFault::kBadCharacter;
      check.character = std::string(name.substr(at, size));
    }
    at += size;
  }
  if (check.fault != TUserNameFault::kNone) return check;
  if (check.length == 0) check.fault = TUserNameFault::kEmpty;
  if (check.length > kMaxUserNameLength) check.fault = TUserNameFault::kTooLong;
  return check;
}

}  // namespace tarnix
