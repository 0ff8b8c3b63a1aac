#pragma once
// What a running process holds, read from /proc: open descriptors, threads
// and resident memory. Tests and benches watch a program copy grow (or not)
// with it.
#include <sys/types.h>

#include <cstdint>

namespace tarnix::test {

struct TProcessUsage {
  int descriptors = -1;  // -1: not readable (the process is gone)
  int threads = -1;
  int64_t rssKib = -1;
};

TProcessUsage UsageOf(pid_t pid);

}  // namespace tarnix::test
