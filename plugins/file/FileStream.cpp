#include "plugins/file/FileStream.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#include "sdk/THCText.h"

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

HCPtr<TFileStream> TFileStream::AdoptForAppending(int fd, int64_t corruptAt) {
  HCPtr<TFileStream> stream = HCPtr<TFileStream>::Adopt(new TFileStream(fd, corruptAt));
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
  // Whatever a failed write left beyond the data before it goes: a partial
  // file is the data from its first byte on, nothing else.
  if (const int64_t failedAt = failedAt_.load(std::memory_order_acquire); failedAt >= 0) {
    struct stat status {};
    if (::fstat(fd_, &status) == 0 && status.st_size > failedAt) {
      (void)::ftruncate(fd_, failedAt);
    }
  }
  ::close(fd_);
}

void TFileStream::WorkLoop() {
  std::unique_lock lock(queueMutex_);
  SetBackgroundLocked(pthread_self(), true);
  while (true) {
    queueChanged_.wait(lock, [this] { return stop_ || !queue_.empty() || WantsReadAheadLocked(); });
    if (queue_.empty()) {
      if (stop_) return;  // nothing left to write or hash
      ReadOneAhead(lock);
      if (!WantsReadAheadLocked()) SetBackgroundLocked(pthread_self(), true);  // caught up
      queueChanged_.notify_all();
      continue;
    }
    TBlock block = std::move(queue_.front());
    queue_.pop_front();
    working_ = true;
    lock.unlock();
    // After a failed write nothing more is written: data behind the gap
    // would leave a hole once there is room again.
    bool written = block.writeAt < 0 || WriteError() == 0;
    for (size_t done = 0; written && block.writeAt >= 0 && done < block.data.size();) {
      const ssize_t put = ::pwrite(fd_, block.data.data() + done, block.data.size() - done,
                                   block.writeAt + static_cast<int64_t>(done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        written = false;
        failedAt_.store(block.writeAt + static_cast<int64_t>(done), std::memory_order_release);
        writeError_.store(put < 0 ? errno : ENOSPC, std::memory_order_release);
        break;
      }
      done += static_cast<size_t>(put);
    }
    if (written && block.writeAt >= 0) StartWriteBack(block.writeAt, block.data.size());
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
    if (queue_.empty()) SetBackgroundLocked(pthread_self(), true);  // caught up
    queueChanged_.notify_all();
  }
}

bool TFileStream::WantsReadAheadLocked() const {
  constexpr size_t kReadAheadBytes = 2 << 20;
  return readingAhead_ && !readEnd_ && readyBytes_ < kReadAheadBytes;
}

void TFileStream::ReadOneAhead(std::unique_lock<std::mutex>& lock) {
  const int64_t at = readAt_;
  const uint64_t generation = readGeneration_;
  std::unique_ptr<uint8_t[]> data;
  if (!readSpare_.empty()) {
    data = std::move(readSpare_.back());
    readSpare_.pop_back();
  } else {
    data = std::make_unique_for_overwrite<uint8_t[]>(kReadBlockBytes);
  }
  working_ = true;
  lock.unlock();
  size_t got = 0;
  while (got < kReadBlockBytes) {
    const ssize_t part =
        ::pread(fd_, data.get() + got, kReadBlockBytes - got, at + static_cast<int64_t>(got));
    if (part < 0 && errno == EINTR) continue;
    if (part <= 0) break;
    got += static_cast<size_t>(part);
  }
  // The digest follows the file in order; what lies beyond its end so far is
  // hashed at the end instead.
  const int64_t end = at + static_cast<int64_t>(got);
  if (!aheadHashFailed_ && at <= aheadHashed_ && end > aheadHashed_) {
    const auto skip = static_cast<size_t>(aheadHashed_ - at);
    aheadHashFailed_ = EVP_DigestUpdate(digest_.get(), data.get() + skip, got - skip) != 1;
    aheadHashed_ = end;
  }
  lock.lock();
  working_ = false;
  if (generation != readGeneration_ || got == 0) {
    readSpare_.push_back(std::move(data));
  } else {
    ready_.push_back(TReadBlock{std::move(data), at, got});
    readyBytes_ += got;
    readAt_ = end;
  }
  // A short read is the end of the file (or a read error, which ends the
  // data the same way).
  if (generation == readGeneration_ && got < kReadBlockBytes) readEnd_ = true;
}

void TFileStream::SetBackgroundLocked(pthread_t worker, bool background) {
  // In the background the worker only takes time the link threads leave
  // idle, so the link runs at full speed; once somebody waits for it, it
  // competes as any thread so that a busy machine cannot starve it.
  if (background == background_) return;
  const sched_param param{};
  if (pthread_setschedparam(worker, background ? SCHED_IDLE : SCHED_OTHER, &param) == 0) {
    background_ = background;
  }
}

void TFileStream::StartWriteBack(int64_t offset, size_t size) {
  // The disk gets the data while more arrives, so the sync at the end finds
  // little left; waiting for what went out a few blocks ago keeps the dirty
  // pages bounded. Only a hint: a failure shows at the final sync.
  constexpr int64_t kWriteBackLag = 32 << 20;
  ::sync_file_range(fd_, offset, static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
  if (offset >= kWriteBackLag + writeBackWaited_) {
    const int64_t upTo = offset - kWriteBackLag;
    ::sync_file_range(
        fd_, writeBackWaited_, upTo - writeBackWaited_,
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    writeBackWaited_ = upTo;
  }
}

void TFileStream::StartWorkerLocked() {
  if (!worker_.joinable()) worker_ = std::thread([this] { WorkLoop(); });
}

template <class TReady>
void TFileStream::WaitForWorker(std::unique_lock<std::mutex>& lock, TReady ready) {
  // On an idle machine the background worker runs as soon as this thread
  // waits; one that stays behind is starved by other work.
  if (!queueChanged_.wait_for(lock, std::chrono::milliseconds(20), ready)) {
    SetBackgroundLocked(worker_.native_handle(), false);
    queueChanged_.wait(lock, ready);
  }
}

void TFileStream::QueueLocked(TBlock block) {
  // The connection thread runs ahead of the disk and the hashing by at most this much.
  constexpr size_t kMaxQueuedBytes = 8 << 20;
  StartWorkerLocked();
  std::unique_lock lock(queueMutex_);
  WaitForWorker(lock, [this] { return queuedBytes_ < kMaxQueuedBytes; });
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
  readingAhead_ = false;
  ready_.clear();
  readyBytes_ = 0;
  if (worker_.joinable() && (!queue_.empty() || working_)) {
    SetBackgroundLocked(worker_.native_handle(), false);
  }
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
  auto* bytes = static_cast<uint8_t*>(buffer);
  if (!wrote_) {
    const size_t done = ReadAheadLocked(bytes, size);
    position_ += static_cast<int64_t>(done);
    return static_cast<uint32_t>(done);
  }
  DrainLocked();  // reads see this stream's own writes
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

size_t TFileStream::ReadAheadLocked(uint8_t* buffer, size_t size) {
  StartWorkerLocked();
  std::unique_lock lock(queueMutex_);
  if (!readingAhead_ || readPosition_ != position_) {
    for (TReadBlock& block : ready_) readSpare_.push_back(std::move(block.data));
    ready_.clear();
    readyBytes_ = 0;
    readingAhead_ = true;
    readPosition_ = readAt_ = position_;
    readEnd_ = false;
    ++readGeneration_;
    queueChanged_.notify_all();
  }
  size_t done = 0;
  while (done < size) {
    WaitForWorker(lock, [this] { return !ready_.empty() || readEnd_; });
    if (ready_.empty()) break;  // the end of the file
    TReadBlock& block = ready_.front();
    const auto from = static_cast<size_t>(readPosition_ - block.offset);
    const size_t part = std::min(size - done, block.size - from);
    // Only this thread takes blocks off the front, and adding at the back
    // leaves the block where it is.
    lock.unlock();
    std::memcpy(buffer + done, block.data.get() + from, part);
    lock.lock();
    done += part;
    readPosition_ += static_cast<int64_t>(part);
    if (from + part == block.size) {
      readyBytes_ -= block.size;
      readSpare_.push_back(std::move(block.data));
      ready_.pop_front();
      queueChanged_.notify_all();
    }
  }
  return done;
}

uint32_t TFileStream::Write(const void* buffer, uint32_t size) {
  std::scoped_lock lock(mutex_);
  if (buffer == nullptr || size == 0) return 0;
  if (WriteError() != 0) {
    // Taken no more: the size says what reached the disk.
    size_ = std::min(size_, failedAt_.load(std::memory_order_acquire));
    position_ = std::min(position_, size_);
    return 0;
  }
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
    base = EndLocked();  // only this stream changes the file while it is open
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
  return EndLocked();
}

int64_t TFileStream::EndLocked() const {
  const int64_t failedAt = failedAt_.load(std::memory_order_acquire);
  return failedAt >= 0 ? std::min(size_, failedAt) : size_;
}

bool TFileStream::OutOfSpace() const {
  const int error = WriteError();
  return error == ENOSPC || error == EDQUOT;
}

std::string TFileStream::FinishDigest() {
  std::scoped_lock lock(mutex_);
  DrainLocked();
  {
    std::scoped_lock queueLock(queueMutex_);
    if (updateFailed_) hashFailed_ = true;
  }
  if (!wrote_ && worker_.joinable()) {
    // Read ahead: the worker's digest runs in file order up to aheadHashed_.
    hashed_ = aheadHashed_;
    rehash_ = false;
    if (aheadHashFailed_) hashFailed_ = true;
    aheadHashFailed_ = true;  // the digest is finished here: reading on adds nothing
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
  return LowerHex({value, length});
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
