/*
 * Measures what a sender keeps of each file when several files go one after another. It writes
 * random files, starts two program copies on free local ports, and tells the sender through its
 * environment to send every file to bob. It samples the sender's descriptors, threads and resident
 * memory after the warm-up files and again after the last one. Each difference, divided by the
 * number of measured files, is printed as a per-file figure.
 */
#include "bench/file/FilesInARow.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "tests/support/FreePort.h"
#include "tests/support/ProcessUsage.h"
#include "tests/support/ProgramCopy.h"
#include "tests/support/TempFolder.h"

namespace tarnix::bench {
namespace {

namespace fs = std::filesystem;
using test::TProcessUsage;
using test::TProgramCopy;
using test::TTempFolder;
using test::UsageOf;
using test::WaitFor;

// Each MiB block is refilled from a 64-bit generator seeded by the caller, so files with different
// seeds differ and a run repeats exactly.
void WriteRandomFile(const fs::path& path, uint64_t mib, unsigned seed) {
  std::string block(1 << 20, '\0');
  std::mt19937_64 random(seed);
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return;
  for (uint64_t i = 0; i < mib; ++i) {
    for (size_t at = 0; at < block.size(); at += 8) {
      const uint64_t value = random();
      std::memcpy(block.data() + at, &value, 8);
    }
    std::fwrite(block.data(), 1, block.size(), out);
  }
  std::fclose(out);
}

std::string Name(int i) {
  return "file" + std::to_string(i) + ".bin";
}

}  // namespace

// Exit status 2 for a file count below two, 1 when bob does not start or a file does not complete,
// 0 after printing.
int RunFilesInARow(int files, uint64_t mibEach) {
  if (files < 2) {
    std::fprintf(stderr, "--files needs at least 2 files\n");
    return 2;
  }
  TTempFolder source("tarnix bench files source");
  std::string send;
  for (int i = 0; i < files; ++i) {
    WriteRandomFile(source / Name(i), mibEach, static_cast<unsigned>(i + 1));
    // One line per file, with peer name and path separated by a tab, all passed in one environment
    // variable.
    send += "bob\t" + (source / Name(i)).string() + "\n";
  }
  TProgramCopy alice(TARNIX_PROGRAM, "bench files alice");
  TProgramCopy bob(TARNIX_PROGRAM, "bench files bob");
  const fs::path downloads = bob.Folder() / "downloads";
  fs::create_directories(downloads);
  const int alicePort = test::FreePort();
  const int bobPort = test::FreePort();
  alice.Configure("alice", alicePort, "bob", bobPort);
  bob.Configure("bob", bobPort, "alice", 0);
  bob.Start({{"TARNIX_FILE_TEST_ANSWER", "accept"}, {"XDG_DOWNLOAD_DIR", downloads.string()}});
  if (!bob.WaitServerStarted()) {
    std::fprintf(stderr, "bob did not start\n");
    return 1;
  }
  alice.Start({{"TARNIX_FILE_TEST_SEND", send}});
  const auto complete = [&](int i) {
    return WaitFor([&] { return alice.LogHas("File transfer complete: " + Name(i)); },
                   std::chrono::minutes(30));
  };
  // From the end of a quarter of the files on (the first ones warm up the
  // allocator's arenas and the windows; the next file is under way then) to
  // the end of the last one.
  const int warm = std::max(1, files / 4);
  // With 8 files warm is 2, so the first sample follows file1 and six files are measured; with 2
  // or 3 files warm is 1.
  if (!complete(warm - 1)) {
    std::fprintf(stderr, "file %d did not complete:\n%s\n", warm - 1, alice.DebugLog().c_str());
    return 1;
  }
  const TProcessUsage first = UsageOf(alice.Pid());
  if (!complete(files - 1)) {
    std::fprintf(stderr, "the last file did not complete:\n%s\n", alice.DebugLog().c_str());
    return 1;
  }
  // What a finished transfer lets go of goes within moments.
  TProcessUsage last;
  // Retried for up to five seconds until neither count exceeds the first sample; on timeout last
  // keeps the final sample, so anything kept shows as a positive difference.
  WaitFor(
      [&] {
        last = UsageOf(alice.Pid());
        return last.descriptors <= first.descriptors && last.threads <= first.threads;
      },
      std::chrono::seconds(5));
  // Example: descriptors 40 then 46 over six measured files print 1.00 per file.
  const double n = files - warm;
  std::printf("files: %d\n", files);
  std::printf("files_measured: %d\n", files - warm);
  std::printf("file_mib: %llu\n", static_cast<unsigned long long>(mibEach));
  std::printf("sender_fds_first: %d\n", first.descriptors);
  std::printf("sender_fds_last: %d\n", last.descriptors);
  std::printf("sender_threads_first: %d\n", first.threads);
  std::printf("sender_threads_last: %d\n", last.threads);
  std::printf("sender_rss_kib_first: %lld\n", static_cast<long long>(first.rssKib));
  std::printf("sender_rss_kib_last: %lld\n", static_cast<long long>(last.rssKib));
  std::printf("sender_fds_per_file: %.2f\n", (last.descriptors - first.descriptors) / n);
  std::printf("sender_threads_per_file: %.2f\n", (last.threads - first.threads) / n);
  std::printf("sender_rss_kib_per_file: %.1f\n",
              static_cast<double>(last.rssKib - first.rssKib) / n);
  alice.Stop();
  bob.Stop();
  return 0;
}

}  // namespace tarnix::bench
