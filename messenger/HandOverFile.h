#pragma once
// The session hand-over file "msgrsession.inf": a copy launched for a session
// while another copy runs writes the session here, and the running copy takes
// it (reads and deletes it). Three lines "key=value", CR LF after each, in the
// order MySiginName, SessionUser, Flag.
//
// Reading is defensive: the file is opened without following a link, must be
// a regular file, and at most kHandOverReadLimit bytes are read; what follows
// is ignored. Missing keys give empty names, a Flag that is not a number 0.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnix {

inline constexpr const char* kHandOverFileName = "msgrsession.inf";
inline constexpr std::size_t kHandOverReadLimit = 4096;

struct THandOver {
  std::string mySessionName;       // "MySiginName"
  std::string partnerSessionName;  // "SessionUser"
  int flag = 0;                    // "Flag": 1 when the launching side invited
  bool operator==(const THandOver&) const = default;
};

std::string FormatHandOver(const THandOver& handOver);
// Never raises; keys compare exactly, the first line of a key counts.
THandOver ParseHandOver(std::string_view text);

// Replaces the file (a link in its place is removed, never followed); the
// file is readable by this user only. false when it cannot be written.
bool WriteHandOverFile(const std::filesystem::path& file, const THandOver& handOver);
// Reads and deletes the file; nullopt when it is missing, not a regular file
// or unreadable. Never raises.
std::optional<THandOver> TakeHandOverFile(const std::filesystem::path& file);

}  // namespace tarnix
