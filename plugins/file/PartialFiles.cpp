/*
 * Keeps unfinished downloads in a private staging folder under the download folder, and names,
 * opens, sizes and removes partial files relative to that folder's descriptor. OpenStagingFolder
 * makes and checks the folder and returns it as a TFd; the other calls take its descriptor as
 * stagingFd, so each file is looked up through the folder already checked rather than through a
 * path. TFd closes the descriptor it owns when it is destroyed or replaced by a move. Failures are
 * thrown as std::system_error carrying the errno and the path.
 */
#include "plugins/file/PartialFiles.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "sdk/THCText.h"

namespace tarnix::file {
namespace {

[[noreturn]] void Fail(int code, const std::string& what, const std::filesystem::path& path) {
  throw std::system_error(code, std::generic_category(), what + " " + path.string());
}

std::string Sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  return LowerHex({digest, length});
}

}  // namespace

TFd::~TFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Without the self-check, a move into itself would close fd_ and then keep that closed number.
TFd& TFd::operator=(TFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

int TFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

std::filesystem::path StagingFolder(const std::filesystem::path& downloads) {
  return downloads / kStagingFolderName;
}

TFd OpenStagingFolder(const std::filesystem::path& downloads) {
  std::error_code error;
  std::filesystem::create_directories(downloads, error);
  const std::filesystem::path folder = StagingFolder(downloads);
  // EEXIST is accepted so an existing folder is reused; the checks below decide whether it is fit.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    Fail(errno, "cannot make the staging folder", folder);
  }
  // O_NOFOLLOW makes a link fail and O_DIRECTORY makes a non-folder fail, so one message covers
  // both.
  TFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) Fail(errno, "cannot open the staging folder (a link or not a folder?)", folder);
  struct stat status {};
  // The owner and mode are checked on the opened descriptor, which is the same folder every later
  // call goes through.
  if (::fstat(fd.Get(), &status) != 0) Fail(errno, "cannot inspect the staging folder", folder);
  if (status.st_uid != ::geteuid()) {
    Fail(EPERM, "the staging folder belongs to user " + std::to_string(status.st_uid) + ":",
         folder);
  }
  // 077 keeps the group and other bits: mode 0755 leaves 055, so the folder is set back to 0700.
  if ((status.st_mode & 077) != 0 && ::fchmod(fd.Get(), 0700) != 0) {
    Fail(errno, "cannot make the staging folder private", folder);
  }
  return fd;
}

std::string PartialName(const std::string& member, const std::string& transfer) {
  // Only the first 32 hex digits of the digest are kept, followed by the transfer id unchanged,
  // e.g. "<32 digits>-<id>.part".
  return Sha256Hex(member).substr(0, 32) + "-" + transfer + ".part";
}

TFd OpenPartial(int stagingFd, const std::string& name, bool fresh) {
  // With fresh, O_EXCL makes an existing name fail instead of being reused; mode 0600 applies only
  // when the file is created.
  const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (fresh ? O_CREAT | O_EXCL : 0);
  TFd fd(::openat(stagingFd, name.c_str(), flags, 0600));
  if (!fd)
    Fail(errno, fresh ? "cannot create the partial file" : "cannot open the partial file", name);
  struct stat status {};
  // A failed fstat is reported as EINVAL as well; on the throw, fd closes the descriptor.
  if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    Fail(EINVAL, "not a regular file:", name);
  }
  return fd;
}

bool RemovePartial(int stagingFd, const std::string& name) {
  return ::unlinkat(stagingFd, name.c_str(), 0) == 0;
}

uint64_t PartialSize(int stagingFd, const std::string& name) {
  struct stat status {};
  // AT_SYMLINK_NOFOLLOW makes a link report itself, which is not a regular file, so it counts as
  // size 0.
  if (::fstatat(stagingFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(status.st_mode)) {
    return 0;
  }
  return static_cast<uint64_t>(status.st_size);
}

void RemoveStagingWhenEmpty(const std::filesystem::path& downloads) {
  ::rmdir(StagingFolder(downloads).c_str());  // fails, as it should, while it holds a file
}

}  // namespace tarnix::file
