#include "plugins/file/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

namespace tarnix::file {
namespace {

int OpenOrThrow(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
  }
  return fd;
}

}  // namespace

HCPtr<TFileStream> TFileStream::OpenForReading(const std::filesystem::path& path) {
  return HCPtr<TFileStream>::Adopt(new TFileStream(OpenOrThrow(path, O_RDONLY), -1));
}

HCPtr<TFileStream> TFileStream::OpenForAppending(const std::filesystem::path& path,
                                                 int64_t corruptAt) {
  HCPtr<TFileStream> stream =
      HCPtr<TFileStream>::Adopt(new TFileStream(OpenOrThrow(path, O_RDWR | O_CREAT), corruptAt));
  stream->Seek(0, 2);
  return stream;
}

TFileStream::TFileStream(int fd, int64_t corruptAt) : fd_(fd), corruptAt_(corruptAt) {
  digest_.reset(EVP_MD_CTX_new());
  if (!digest_ || EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr) != 1) {
    hashFailed_ = true;
  }
}

TFileStream::~TFileStream() {
  ::close(fd_);
}

bool TFileStream::CatchUpLocked(int64_t position) {
  std::vector<uint8_t> buffer(1 << 20);
  while (hashed_ < position) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(buffer.size(), position - hashed_));
    const ssize_t got = ::pread(fd_, buffer.data(), want, hashed_);
    if (got <= 0) return false;
    if (EVP_DigestUpdate(digest_.get(), buffer.data(), static_cast<size_t>(got)) != 1) return false;
    hashed_ += got;
  }
  return true;
}

void TFileStream::HashLocked(int64_t position, const uint8_t* data, size_t size) {
  if (hashFailed_ || size == 0) return;
  if (rehash_) return;
  if (position > hashed_) {
    // Not from the first byte (a resumed transfer): the digest is taken over
    // the whole file at the end instead.
    rehash_ = true;
    return;
  }
  const int64_t end = position + static_cast<int64_t>(size);
  if (end <= hashed_) return;  // read again: already counted
  const size_t skip = static_cast<size_t>(hashed_ - position);
  if (EVP_DigestUpdate(digest_.get(), data + skip, size - skip) != 1) hashFailed_ = true;
  hashed_ = end;
}

uint32_t TFileStream::Read(void* buffer, uint32_t size) {
  std::scoped_lock lock(mutex_);
  if (buffer == nullptr) return 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd_, bytes + done, size - done, position_ + done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  HashLocked(position_, bytes, done);
  position_ += static_cast<int64_t>(done);
  return static_cast<uint32_t>(done);
}

uint32_t TFileStream::Write(const void* buffer, uint32_t size) {
  std::scoped_lock lock(mutex_);
  if (buffer == nullptr) return 0;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  std::vector<uint8_t> altered;
  if (corruptAt_ >= position_ && corruptAt_ < position_ + size) {
    altered.assign(bytes, bytes + size);
    altered[static_cast<size_t>(corruptAt_ - position_)] ^= 0xFF;
    bytes = altered.data();
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t put = ::pwrite(fd_, bytes + done, size - done, position_ + done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  HashLocked(position_, bytes, done);
  position_ += static_cast<int64_t>(done);
  return static_cast<uint32_t>(done);
}

int64_t TFileStream::Seek(int64_t offset, int32_t origin) {
  std::scoped_lock lock(mutex_);
  int64_t base = 0;
  if (origin == 1) {
    base = position_;
  } else if (origin == 2) {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) return -1;
    base = status.st_size;
  } else if (origin != 0) {
    return -1;
  }
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
  position_ = base + offset;
  return position_;
}

intptr_t TFileStream::handle() {
  return reinterpret_cast<intptr_t>(this);
}

int64_t TFileStream::Size() {
  struct stat status {};
  return ::fstat(fd_, &status) == 0 ? status.st_size : -1;
}

std::string TFileStream::FinishDigest() {
  std::scoped_lock lock(mutex_);
  struct stat status {};
  if (rehash_ && !hashFailed_) {
    hashed_ = 0;
    rehash_ = false;
    if (EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr) != 1) hashFailed_ = true;
  }
  if (hashFailed_ || ::fstat(fd_, &status) != 0 || !CatchUpLocked(status.st_size)) return {};
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(digest_.get(), value, &length) != 1) return {};
  hashFailed_ = true;  // finished: no further updates
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[value[i] >> 4];
    hex += kHex[value[i] & 15];
  }
  return hex;
}

bool TFileStream::Sync() {
  return ::fdatasync(fd_) == 0;
}

}  // namespace tarnix::file
