#pragma once
// TFileStream: an IHCStream over a file with 64-bit positions that computes
// the SHA-256 of the whole file while the transport reads it (sending) or
// writes it (receiving) from the first byte on. A transfer resumed in the
// middle has the digest taken over the whole file once it is complete, so the
// digest always covers the file from its first byte.
//
// Threads: the transport's connection thread reads or writes; the plugin asks
// for the digest from any thread. The slow work runs on a thread of the
// stream's own, in the idle scheduling class while nobody waits for it:
// - receiving, the connection thread only copies data into 1 MiB blocks
//   (waiting when the worker is 8 MiB behind); the worker writes and hashes
//   them. Size and positions count what was handed over; Sync and the digest
//   wait for the rest.
// - sending, the worker reads ahead of the connection thread's position (at
//   most 2 MiB) and hashes the file in order as it goes; Read only copies.
#include <openssl/evp.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/HCPtr.h"
#include "sdk/THCObject.h"

namespace tarnix::file {

class TFileStream final : public THCObject<IHCStream> {
 public:
  // A stream reading an existing file from its start; throws
  // std::system_error naming the file when it cannot be opened.
  static HCPtr<TFileStream> OpenForReading(const std::filesystem::path& path);
  // A stream writing at the end of a file, created when missing, positioned at
  // its end (the length already received). corruptAt >= 0 flips the byte that
  // lands at that offset (a test hook for the digest check).
  static HCPtr<TFileStream> OpenForAppending(const std::filesystem::path& path,
                                             int64_t corruptAt = -1);
  // The same over a descriptor opened for reading and writing (a partial
  // file); the stream owns and closes it.
  static HCPtr<TFileStream> AdoptForAppending(int fd, int64_t corruptAt = -1);

  uint32_t HCCALL Read(void* buffer, uint32_t size) override;
  uint32_t HCCALL Write(const void* buffer, uint32_t size) override;
  int64_t HCCALL Seek(int64_t offset, int32_t origin) override;
  intptr_t HCCALL handle() override;

  int64_t Size();
  // The SHA-256 of the whole file as 64 lower-case hex digits; empty when the
  // file could not be read. Ends the hashing: call it once the data is complete.
  std::string FinishDigest();
  // Writes what is still queued and flushes it to the disk; false when any
  // write failed.
  bool Sync();
  // The errno of the first write that failed (0: none). From then on the
  // stream takes no more data: Write returns 0, the size is what reached the
  // disk, and the file is cut there when the stream goes, so it never holds
  // a hole or data past that point.
  int WriteError() const { return writeError_.load(std::memory_order_acquire); }
  bool OutOfSpace() const;

 private:
  TFileStream(int fd, int64_t corruptAt);
  ~TFileStream() override;

  // Data for the worker: written at writeAt (unless -1), hashed from hashFrom
  // (unless kNoHash).
  static constexpr size_t kNoHash = static_cast<size_t>(-1);
  struct TBlock {
    std::vector<uint8_t> data;
    int64_t writeAt = -1;
    size_t hashFrom = kNoHash;
  };
  // Where in data at position the digest goes on (kNoHash: nowhere); counts it.
  size_t HashFromLocked(int64_t position, size_t size);
  bool CatchUpLocked(int64_t position);
  // The length of the data: short of what was handed over after a failed write.
  int64_t EndLocked() const;
  // Starts the worker unless it runs (mutex_ held).
  void StartWorkerLocked();
  // Hands a block to the worker.
  void QueueLocked(TBlock block);
  // Waits on queueChanged_ (queueMutex_ held as lock) until ready(); a worker
  // that leaves it waiting long is moved out of the idle class.
  template <class TReady>
  void WaitForWorker(std::unique_lock<std::mutex>& lock, TReady ready);
  // Adds data to the block being gathered (handed over at 1 MiB, or when
  // the next data does not continue it).
  void GatherLocked(const uint8_t* data, size_t size, int64_t writeAt, size_t hashFrom);
  void FlushLocked();
  // Hands over what is gathered and waits until the worker has done it all.
  void DrainLocked();
  void Drain();
  // Reads from the blocks read ahead, restarting the reading ahead at
  // position_ when it is elsewhere.
  size_t ReadAheadLocked(uint8_t* buffer, size_t size);
  // Reads and hashes one block ahead (worker, queueMutex_ held as lock).
  void ReadOneAhead(std::unique_lock<std::mutex>& lock);
  bool WantsReadAheadLocked() const;
  void WorkLoop();
  // Moves the worker in or out of the idle scheduling class.
  void SetBackgroundLocked(pthread_t worker, bool background);
  // Starts writing a block just written to the disk (worker only).
  void StartWriteBack(int64_t offset, size_t size);

  const int fd_;
  const int64_t corruptAt_;
  std::mutex mutex_;
  int64_t position_ = 0;     // guarded by mutex_
  int64_t size_ = 0;         // guarded by mutex_; the file's length, kept here (no fstat per chunk)
  int64_t hashed_ = 0;       // guarded by mutex_; queued for hashing, counted from byte 0
  bool hashFailed_ = false;  // guarded by mutex_
  TBlock gathering_;         // guarded by mutex_
  bool wrote_ = false;       // guarded by mutex_; writes were queued
  bool rehash_ = false;      // guarded by mutex_; data came out of order: hash the file at the end
  // Used by the worker while it runs, by FinishDigest after Drain.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest_{nullptr, &EVP_MD_CTX_free};

  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<TBlock> queue_;   // guarded by queueMutex_
  size_t queuedBytes_ = 0;     // guarded by queueMutex_
  bool working_ = false;       // guarded by queueMutex_; a block is being done
  bool writeFailed_ = false;   // guarded by queueMutex_
  bool updateFailed_ = false;  // guarded by queueMutex_
  bool stop_ = false;          // guarded by queueMutex_
  bool background_ = false;    // guarded by queueMutex_; the worker runs in the idle class
  // Blocks' buffers the worker is done with, used again: a fresh 1 MiB
  // buffer costs the gathering thread a page fault per 4 KiB.
  std::vector<std::vector<uint8_t>> spare_;  // guarded by queueMutex_

  // Reading ahead, for a stream that is read and not written.
  static constexpr size_t kReadBlockBytes = 256 << 10;
  struct TReadBlock {
    std::unique_ptr<uint8_t[]> data;
    int64_t offset = 0;
    size_t size = 0;
  };
  bool readingAhead_ = false;     // guarded by queueMutex_
  int64_t readPosition_ = 0;      // guarded by queueMutex_; where the next Read starts
  int64_t readAt_ = 0;            // guarded by queueMutex_; where the next block starts
  bool readEnd_ = false;          // guarded by queueMutex_; the file ended there
  uint64_t readGeneration_ = 0;   // guarded by queueMutex_; counts restarts
  std::deque<TReadBlock> ready_;  // guarded by queueMutex_; in file order from readPosition_
  size_t readyBytes_ = 0;         // guarded by queueMutex_
  std::vector<std::unique_ptr<uint8_t[]>> readSpare_;  // guarded by queueMutex_
  // Worker only while it reads ahead; FinishDigest takes them after Drain.
  int64_t aheadHashed_ = 0;  // the digest covers the file up to here
  bool aheadHashFailed_ = false;

  std::atomic<int> writeError_{0};
  std::atomic<int64_t> failedAt_{-1};  // where the first failed write began
  int64_t writeBackWaited_ = 0;        // worker only: below this, on the disk already
  std::thread worker_;                 // started under mutex_, joined at destruction
};

}  // namespace tarnix::file
