#pragma once
// TFileStream: an IHCStream over a file with 64-bit positions that computes
// the SHA-256 of the whole file while the transport reads it (sending) or
// writes it (receiving) from the first byte on. A transfer resumed in the
// middle has the digest taken over the whole file once it is complete, so the
// digest always covers the file from its first byte.
//
// Threads: the transport's connection thread reads or writes; the plugin asks
// for the digest from any thread. mutex_ guards the position and the digest.
#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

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

  uint32_t HCCALL Read(void* buffer, uint32_t size) override;
  uint32_t HCCALL Write(const void* buffer, uint32_t size) override;
  int64_t HCCALL Seek(int64_t offset, int32_t origin) override;
  intptr_t HCCALL handle() override;

  int64_t Size();
  // The SHA-256 of the whole file as 64 lower-case hex digits; empty when the
  // file could not be read. Ends the hashing: call it once the data is complete.
  std::string FinishDigest();
  // Flushes written data to the disk; false on an error.
  bool Sync();

 private:
  TFileStream(int fd, int64_t corruptAt);
  ~TFileStream() override;

  void HashLocked(int64_t position, const uint8_t* data, size_t size);
  bool CatchUpLocked(int64_t position);

  const int fd_;
  const int64_t corruptAt_;
  std::mutex mutex_;
  int64_t position_ = 0;     // guarded by mutex_
  int64_t hashed_ = 0;       // guarded by mutex_
  bool hashFailed_ = false;  // guarded by mutex_
  bool rehash_ = false;      // guarded by mutex_; data came out of order: hash the file at the end
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest_{nullptr, &EVP_MD_CTX_free};
};

}  // namespace tarnix::file
