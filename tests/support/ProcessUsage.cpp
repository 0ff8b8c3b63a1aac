/*
 * Fills a TProcessUsage from /proc/<pid>: the entries of fd are counted, and status is scanned for
 * Threads and VmRSS (in kB). Any field that cannot be read stays -1.
 */
#include "tests/support/ProcessUsage.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace tarnix::test {

TProcessUsage UsageOf(pid_t pid) {
  TProcessUsage usage;
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  std::error_code error;
  int descriptors = 0;
  for (std::filesystem::directory_iterator it(proc / "fd", error), end; !error && it != end;
       it.increment(error)) {
    ++descriptors;
  }
  // A directory error leaves descriptors at -1 rather than a partial count.
  if (!error) usage.descriptors = descriptors;
  std::ifstream status(proc / "status");
  std::string key;
  while (status >> key) {
    if (key == "Threads:") {
      status >> usage.threads;
    } else if (key == "VmRSS:") {
      status >> usage.rssKib;
    }
    // Skips the rest of each line, so only a line's first word is taken as a key.
    status.ignore(1 << 20, '\n');
  }
  return usage;
}

}  // namespace tarnix::test
