#include "ui/Autostart.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace tarnix {
namespace {

// Exec quoting of the desktop entry format: inside double quotes, the
// characters " ` $ and \ are escaped with a backslash; a literal % is doubled.
std::string QuoteExec(const std::string& path) {
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      // The desktop entry's own string escaping doubles the backslash again.
      quoted += "\\\\";
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace

std::filesystem::path LaunchCommand(const std::filesystem::path& programFile) {
  const std::filesystem::path link =
      programFile.parent_path().parent_path().parent_path() / "bin" / programFile.filename();
  std::error_code error;
  return std::filesystem::equivalent(link, programFile, error) ? link : programFile;
}

std::filesystem::path AutostartEntryPath() {
  std::filesystem::path base;
  if (const char* home = std::getenv("XDG_CONFIG_HOME"); home != nullptr && home[0] == '/') {
    base = home;
  } else {
    const char* user = std::getenv("HOME");
    base = std::filesystem::path(user != nullptr ? user : "/") / ".config";
  }
  return base / "autostart" / "tarnix.desktop";
}

std::string AutostartEntryText(const std::filesystem::path& programFile) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tarnix\n"
         "Comment=Peer-to-peer messaging with a fixed circle of friends\n"
         "Exec=" +
         QuoteExec(programFile.string()) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool SetAutostart(bool enabled, const std::filesystem::path& programFile, std::string& error) {
  const std::filesystem::path entry = AutostartEntryPath();
  std::error_code ec;
  if (!enabled) {
    std::filesystem::remove(entry, ec);
    if (ec) error = "cannot remove " + entry.string() + ": " + ec.message();
    return !ec;
  }
  std::filesystem::create_directories(entry.parent_path(), ec);
  if (ec) {
    error = "cannot create " + entry.parent_path().string() + ": " + ec.message();
    return false;
  }
  // Written beside and renamed, so a session never reads half an entry.
  const std::filesystem::path temporary = entry.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << AutostartEntryText(LaunchCommand(programFile));
    if (!out.flush()) {
      error = "cannot write " + temporary.string();
      return false;
    }
  }
  std::filesystem::rename(temporary, entry, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    error = "cannot write " + entry.string();
    return false;
  }
  return true;
}

}  // namespace tarnix
