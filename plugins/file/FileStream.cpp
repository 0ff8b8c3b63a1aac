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
  struct stat status {};
  size_ = ::fstat(fd_, &status) == 0 ? status.st_size : 0;
  digest_.reset(EVP_MD_CTX_new());
  if (!digest_ || EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr) != 1) {
    hashFailed_ = true;
  }
}

TFileStream::~TFileStream() {
  {
    std::scoped_lock lock(mutex_);
    FlushLocked();
  }
  {
    std::scoped_lock lock(queueMutex_);
    stop_ = true;
  }
  queueChanged_.notify_all();
  if (worker_.joinable()) worker_.join();
  ::close(fd_);
}

void TFileStream::WorkLoop() {
  std::unique_lock lock(queueMutex_);
  while (true) {
    queueChanged_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping with nothing left: written and hashed
    TBlock block = std::move(queue_.front());
    queue_.pop_front();
    working_ = true;
    lock.unlock();
    bool written = true;
    for (size_t done = 0; block.writeAt >= 0 && done < block.data.size();) {
      const ssize_t put = ::pwrite(fd_, block.data.data() + done, block.data.size() - done,
                                   block.writeAt + static_cast<int64_t>(done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        written = false;
        break;
      }
      done += static_cast<size_t>(put);
    }
    const bool hashed = block.hashFrom == kNoHash ||
                        EVP_DigestUpdate(digest_.get(), block.data.data() + block.hashFrom,
                                         block.data.size() - block.hashFrom) == 1;
    lock.lock();
    working_ = false;
    queuedBytes_ -= block.data.size();
    // As many as can be queued, and one being gathered.
    if (spare_.size() < 9) {
      block.data.clear();
      spare_.push_back(std::move(block.data));
    }
    if (!written) writeFailed_ = true;
    if (!hashed) updateFailed_ = true;
    queueChanged_.notify_all();
  }
}

void TFileStream::QueueLocked(TBlock block) {
  // The connection thread runs ahead of the disk and the hashing by at most this much.
  constexpr size_t kMaxQueuedBytes = 8 << 20;
  if (!worker_.joinable()) worker_ = std::thread([this] { WorkLoop(); });
  std::unique_lock lock(queueMutex_);
  queueChanged_.wait(lock, [this] { return queuedBytes_ < kMaxQueuedBytes; });
  queuedBytes_ += block.data.size();
  queue_.push_back(std::move(block));
  queueChanged_.notify_all();
}

void TFileStream::GatherLocked(const uint8_t* data, size_t size, int64_t writeAt, size_t hashFrom) {
  // Chunks in a row go to the worker in blocks of this size.
  constexpr size_t kGatherBytes = 1 << 20;
  TBlock& block = gathering_;
  const bool joins =
      !block.data.empty() &&
      (block.writeAt < 0 ? writeAt < 0
                         : writeAt == block.writeAt + static_cast<int64_t>(block.data.size())) &&
      (hashFrom == kNoHash ? block.hashFrom == kNoHash
                           : hashFrom == 0 && block.hashFrom != kNoHash);
  if (!joins) {
    FlushLocked();
    {
      std::scoped_lock queueLock(queueMutex_);
      if (!spare_.empty()) {
        block.data = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    block.data.reserve(kGatherBytes);
    block.writeAt = writeAt;
    block.hashFrom = hashFrom;
  }
  block.data.insert(block.data.end(), data, data + size);
  if (block.data.size() >= kGatherBytes) FlushLocked();
}

void TFileStream::FlushLocked() {
  if (gathering_.data.empty()) return;
  QueueLocked(std::move(gathering_));
  gathering_ = TBlock{};
}

void TFileStream::DrainLocked() {
  FlushLocked();
  Drain();
}

void TFileStream::Drain() {
  std::unique_lock lock(queueMutex_);
  queueChanged_.wait(lock, [this] { return queue_.empty() && !working_; });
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

size_t TFileStream::HashFromLocked(int64_t position, size_t size) {
  if (hashFailed_ || size == 0 || rehash_) return kNoHash;
  if (position > hashed_) {
    // Not from the first byte (a resumed transfer): the digest is taken over
    // the whole file at the end instead.
    rehash_ = true;
    return kNoHash;
  }
  const int64_t end = position + static_cast<int64_t>(size);
  if (end <= hashed_) return kNoHash;  // read again: already counted
  const auto skip = static_cast<size_t>(hashed_ - position);
  hashed_ = end;
  return skip;
}

uint32_t TFileStream::Read(void* buffer, uint32_t size) {
  std::scoped_lock lock(mutex_);
  if (buffer == nullptr) return 0;
  if (wrote_) DrainLocked();  // reads see this stream's own writes
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd_, bytes + done, size - done, position_ + done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  if (const size_t skip = HashFromLocked(position_, done); skip != kNoHash) {
    GatherLocked(bytes + skip, done - skip, -1, 0);
  }
  position_ += static_cast<int64_t>(done);
  return static_cast<uint32_t>(done);
}

uint32_t TFileStream::Write(const void* buffer, uint32_t size) {
  std::scoped_lock lock(mutex_);
  if (buffer == nullptr || size == 0) return 0;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  std::vector<uint8_t> altered;
  if (corruptAt_ >= position_ && corruptAt_ < position_ + size) {
    altered.assign(bytes, bytes + size);
    altered[static_cast<size_t>(corruptAt_ - position_)] ^= 0xFF;
    bytes = altered.data();
  }
  // Written (and hashed) behind the caller: a kill loses at most what is
  // gathered and queued, and the partial file's length says what is there.
  GatherLocked(bytes, size, position_, HashFromLocked(position_, size));
  wrote_ = true;
  position_ += size;
  size_ = std::max(size_, position_);
  return size;
}

int64_t TFileStream::Seek(int64_t offset, int32_t origin) {
  std::scoped_lock lock(mutex_);
  int64_t base = 0;
  if (origin == 1) {
    base = position_;
  } else if (origin == 2) {
    base = size_;  // only this stream changes the file while it is open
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
  std::scoped_lock lock(mutex_);
  return size_;
}

std::string TFileStream::FinishDigest() {
  std::scoped_lock lock(mutex_);
  DrainLocked();
  {
    std::scoped_lock queueLock(queueMutex_);
    if (updateFailed_) hashFailed_ = true;
  }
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
  std::scoped_lock lock(mutex_);
  DrainLocked();
  {
    std::scoped_lock queueLock(queueMutex_);
    if (writeFailed_) return false;
  }
  return ::fdatasync(fd_) == 0;
}

}  // namespace tarnix::file
