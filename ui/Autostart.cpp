#include "ui/Autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace tarnix {
namespace {

// Exec quoting of desktop entries: the argument in double quotes, with " ` $
// and \ escaped by a backslash, and % doubled; then the
// string escaping of every value doubles each backslash again (so a literal
// backslash is written as four). A value holds one line: a path with a
// control character (a line break above all) cannot be written and is refused.
std::string QuoteExec(const std::string& path) {
  std::string quoted = "\"";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      throw std::invalid_argument(
          "the program path cannot be written in an autostart entry: it holds a control "
          "character (code " +
          std::to_string(byte) + ")");
    }
    if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '"' || c == '`' || c == '$') {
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
  std::string text;
  try {
    text = AutostartEntryText(LaunchCommand(programFile));
  } catch (const std::invalid_argument& refused) {
    error = refused.what();
    return false;
  }
  // Written beside and renamed, so a session never reads half an entry; the
  // temporary file is new (never a link or a file someone left there) and
  // private to the user whatever the umask.
  const std::filesystem::path temporary = entry.string() + ".new";
  ::unlink(temporary.c_str());
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create " + temporary.string() + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  bool written = true;
  while (done < text.size()) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      written = false;
      break;
    }
    done += static_cast<size_t>(put);
  }
  written = written && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    ::unlink(temporary.c_str());
    error = "cannot write " + temporary.string();
    return false;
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
