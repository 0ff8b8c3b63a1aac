#include "messenger/HandOverFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace tarnix {
namespace {

// Closes a descriptor when it goes.
class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// The whole text as a number, as the original reader's StrToIntDef: an
// optional sign and decimal digits, nothing else; 0 otherwise.
int NumberOrZero(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

}  // namespace

std::string FormatHandOver(const THandOver& handOver) {
  return "MySiginName=" + handOver.mySessionName + "\r\n" +
         "SessionUser=" + handOver.partnerSessionName + "\r\n" +
         "Flag=" + std::to_string(handOver.flag) + "\r\n";
}

THandOver ParseHandOver(std::string_view text) {
  THandOver result;
  bool seenMine = false, seenPartner = false, seenFlag = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    if (key == "MySiginName" && !seenMine) {
      result.mySessionName = value;
      seenMine = true;
    } else if (key == "SessionUser" && !seenPartner) {
      result.partnerSessionName = value;
      seenPartner = true;
    } else if (key == "Flag" && !seenFlag) {
      result.flag = NumberOrZero(value);
      seenFlag = true;
    }
  }
  return result;
}

bool WriteHandOverFile(const std::filesystem::path& file, const THandOver& handOver) {
  // Unlinking first replaces a file or a planted link alike; O_EXCL with
  // O_NOFOLLOW then refuses anything that appears in between.
  if (unlink(file.c_str()) != 0 && errno != ENOENT) return false;
  const TFd fd(open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.Get() < 0) return false;
  const std::string text = FormatHandOver(handOver);
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd.Get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

std::optional<THandOver> TakeHandOverFile(const std::filesystem::path& file) {
  std::string text;
  {
    // O_NONBLOCK: a FIFO planted in its place must not hang the program.
    const TFd fd(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) {
      // A link in its place is removed unread.
      if (errno == ELOOP) unlink(file.c_str());
      return std::nullopt;
    }
    struct stat info {};
    if (fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      unlink(file.c_str());
      return std::nullopt;
    }
    text.resize(kHandOverReadLimit);
    size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = read(fd.Get(), text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    text.resize(got);
  }
  unlink(file.c_str());
  return ParseHandOver(text);
}

}  // namespace tarnix
