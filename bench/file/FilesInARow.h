#pragma once
// bench-file --files N: N files sent one after another between two tarnix
// programs, and what the sender keeps of each once it is sent.
#include <cstdint>

namespace tarnix::bench {

// Prints sender_fds_per_file, sender_threads_per_file and
// sender_rss_kib_per_file (with the figures they come from); the exit status.
int RunFilesInARow(int files, uint64_t mibEach);

}  // namespace tarnix::bench
