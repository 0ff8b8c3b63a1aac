/*
 * Implements IHCStream over a mutex-guarded byte vector with a write cap. Create and CreateWith
 * hand out the only reference through HCPtr::Adopt, and Read and Write share one position that
 * Seek can set anywhere from 0 upward. ReadFully loops over any IHCStream's Read until the
 * requested count is filled.
 */
#include "sdk/THCMemoryStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tarnix {

HCPtr<IHCStream> THCMemoryStream::Create(uint64_t limit) {
  return HCPtr<IHCStream>::Adopt(new THCMemoryStream(limit));
}

HCPtr<IHCStream> THCMemoryStream::CreateWith(std::span<const uint8_t> bytes, uint64_t limit) {
  auto* stream = new THCMemoryStream(limit);
  stream->data_.assign(bytes.begin(), bytes.end());
  return HCPtr<IHCStream>::Adopt(stream);
}

uint32_t THCMemoryStream::Read(void* buffer, uint32_t size) {
  std::scoped_lock lock(mutex_);
  // A position at or past the end, as a Seek beyond the data leaves it, reads nothing.
  if (buffer == nullptr || position_ >= data_.size()) return 0;
  const uint64_t count = std::min<uint64_t>(size, data_.size() - position_);
  std::memcpy(buffer, data_.data() + position_, count);
  position_ += count;
  return static_cast<uint32_t>(count);
}

uint32_t THCMemoryStream::Write(const void* buffer, uint32_t size) {
  std::scoped_lock lock(mutex_);
  if (buffer == nullptr || position_ >= limit_) return 0;
  // The write is cut to what the limit leaves: with limit 10 and position 8, a 5-byte write stores
  // 2 bytes and returns 2.
  const uint64_t count = std::min<uint64_t>(size, limit_ - position_);
  try {
    // Growing the vector zero-fills any gap left by a Seek past the end; a failed allocation
    // reports 0 bytes written.
    if (position_ + count > data_.size()) data_.resize(position_ + count);
  } catch (...) {
    return 0;
  }
  std::memcpy(data_.data() + position_, buffer, count);
  position_ += count;
  return static_cast<uint32_t>(count);
}

int64_t THCMemoryStream::Seek(int64_t offset, int32_t origin) {
  std::scoped_lock lock(mutex_);
  int64_t base = 0;
  // Origin 0 counts from the start, 1 from the position and 2 from the end of the data; any other
  // origin leaves the position unchanged and returns it.
  if (origin == 1) {
    base = static_cast<int64_t>(position_);
  } else if (origin == 2) {
    base = static_cast<int64_t>(data_.size());
  } else if (origin != 0) {
    return static_cast<int64_t>(position_);
  }
  // A position before the start is clamped to 0, as a host stream does.
  int64_t target;
  if (offset < 0) {
    target = offset < -base ? 0 : base + offset;
  } else {
    // The sum is clamped instead of overflowing: base 10 with offset INT64_MAX gives INT64_MAX.
    target = offset > INT64_MAX - base ? INT64_MAX : base + offset;
  }
  position_ = static_cast<uint64_t>(target);
  return target;
}

intptr_t THCMemoryStream::handle() {
  return reinterpret_cast<intptr_t>(this);
}

bool ReadFully(IHCStream& stream, void* buffer, uint32_t size) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    const uint32_t got = stream.Read(out, size);
    // A zero count ends the loop, and a count above what was asked counts as failure rather than
    // moving past the buffer.
    if (got == 0 || got > size) return false;
    out += got;
    size -= got;
  }
  return true;
}

}  // namespace tarnix
