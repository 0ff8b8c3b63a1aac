#pragma once
// What a user name (an ID at the connection service, and a member's name)
// may be: it travels in queries, in the service's comma lists and in file
// names (the member's picture), so it is kept to ASCII letters, digits and
// "_", "-", "." (not first), at most 32 characters - the ID field of the
// login dialog.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnix {

inline constexpr std::size_t kMaxUserNameLength = 32;

enum class TUserNameFault {
  kNone,
  kEmpty,
  kTooLong,       // more than kMaxUserNameLength characters
  kBadCharacter,  // see character
};

struct TUserNameCheck {
  TUserNameFault fault = TUserNameFault::kNone;
  std::string character;   // the first character refused (a whole UTF-8 sequence)
  std::size_t length = 0;  // in characters
};

TUserNameCheck CheckUserName(std::string_view name);

}  // namespace tarnix
