// bench-file: one file (1 GiB unless a size in MiB is given) between two tarnix
// programs on loopback through the file plugin, from the receiver's acceptance
// to its "complete" (the digest checked and the file named), next to
// bench-transfer's plain figure and a cp of the same file into the same
// download folder, all measured in this run; and the CPU time of both
// programs per GiB of file next to that of a plain transfer (both link
// threads), which the machine's other load hardly moves.
// bench-file --files N [MiB]: N files (16 MiB each unless given) one after
// another, and what the sender keeps of each (FilesInARow.h).
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench/file/FilesInARow.h"
#include "config/hcConfig.h"
#include "tests/support/FreePort.h"
#include "tests/support/ProgramCopy.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using tarnix::test::ReadFile;
using tarnix::test::TProgramCopy;
using tarnix::test::TTempFolder;
using tarnix::test::WaitFor;

// The tick (ms) of the log line ending in message, or -1.
long long TickOf(const std::string& log, const std::string& message) {
  const std::regex line("\\[([0-9]+)@[0-9A-F]+\\] " + message);
  std::smatch match;
  if (!std::regex_search(log, match, line)) return -1;
  return std::stoll(match[1]);
}

// A process's CPU time so far (every thread, user and system), from /proc.
double CpuSecondsOf(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The fields after the command name, which is in parentheses and may hold spaces.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long user = 0;
  unsigned long long system = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) user = std::stoull(field);
    if (index == 15) {
      system = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct TPlainFigures {
  double mbPerSecond = 0;
  double cpuSecondsPerGib = 0;
};

// bench-transfer's plain figures (32767-byte chunks); the program is stopped
// once it has printed them, since its other cases do not matter here.
TPlainFigures TransferPlainFigures() {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    // Only the case compared with, in short runs.
    execl(TARNIX_BENCH_TRANSFER, TARNIX_BENCH_TRANSFER, "64", "4", "normal_32767",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  // A bench-transfer that never gets there gives no figure instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string text;
  const auto figure = [&text](const std::string& name) {
    const size_t at = text.find(name + ": ");
    if (at == std::string::npos || text.find('\n', at) == std::string::npos) return 0.0;
    return std::atof(text.c_str() + at + name.size() + 2);
  };
  TPlainFigures figures;
  while (figures.cpuSecondsPerGib == 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{out[0], POLLIN, 0};
    if (poll(&ready, 1, 1000) <= 0) continue;
    char buffer[256];
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
    figures.mbPerSecond = figure("normal_32767_mb_s");
    figures.cpuSecondsPerGib = figure("normal_32767_cpu_s_per_gib");
  }
  if (figures.cpuSecondsPerGib == 0) {
    std::fprintf(stderr, "bench-transfer gave no plain figures:\n%s\n", text.c_str());
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(out[0]);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--files") == 0) {
    const int files = std::atoi(argv[2]);
    const uint64_t each = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 16;
    return tarnix::bench::RunFilesInARow(files, each);
  }
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const uint64_t size = mib << 20;
  TTempFolder source("tarnix bench file source");
  const fs::path file = source.Path() / "big.bin";
  {
    std::string block(1 << 20, '\0');
    std::mt19937_64 random(5);
    for (size_t i = 0; i < block.size(); i += 8) {
      const uint64_t value = random();
      std::memcpy(block.data() + i, &value, 8);
    }
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) return 1;
    for (uint64_t i = 0; i < mib; ++i) {
      block[0] = static_cast<char>(i);  // no two blocks alike
      std::fwrite(block.data(), 1, block.size(), out);
    }
    std::fclose(out);
  }

  TProgramCopy alice(TARNIX_PROGRAM, "bench file alice");
  TProgramCopy bob(TARNIX_PROGRAM, "bench file bob");
  const fs::path downloads = bob.Folder() / "downloads";
  fs::create_directories(downloads);
  const int alicePort = tarnix::test::FreePort();
  const int bobPort = tarnix::test::FreePort();
  alice.Configure("alice", alicePort, "bob", bobPort);
  bob.Configure("bob", bobPort, "alice", 0);
  bob.Start({{"TARNIX_FILE_TEST_ANSWER", "accept"}, {"XDG_DOWNLOAD_DIR", downloads.string()}});
  if (!bob.WaitServerStarted()) {
    std::fprintf(stderr, "bob did not start\n");
    return 1;
  }
  alice.Start({{"TARNIX_FILE_TEST_SEND", "bob\t" + file.string()}});
  // Both programs' CPU from the acceptance to the end: what moving the file
  // costs, apart from starting up (a few MiB may have moved before the look).
  if (!WaitFor([&] { return bob.LogHas("File transfer accepted: big.bin (from 0)"); },
               std::chrono::minutes(5))) {
    std::fprintf(stderr, "the transfer was not accepted:\n%s\n", bob.DebugLog().c_str());
    return 1;
  }
  const double cpuAtAccept = CpuSecondsOf(alice.Pid()) + CpuSecondsOf(bob.Pid());
  if (!WaitFor([&] { return bob.LogHas("File transfer complete: big.bin"); },
               std::chrono::minutes(30))) {
    std::fprintf(stderr, "the transfer did not complete:\n%s\n", bob.DebugLog().c_str());
    return 1;
  }
  const double fileCpu = CpuSecondsOf(alice.Pid()) + CpuSecondsOf(bob.Pid()) - cpuAtAccept;
  const double fileCpuPerGib = fileCpu / (static_cast<double>(size) / (1u << 30));
  const std::string log = ReadFile(bob.Folder() / "debug.log");
  const long long accepted = TickOf(log, "File transfer accepted: big\\.bin");
  const long long complete = TickOf(log, "File transfer complete: big\\.bin");
  const double seconds = static_cast<double>(complete - accepted) / 1000.0;
  const double fileMBps = seconds > 0 ? static_cast<double>(size) / 1e6 / seconds : 0;

  const fs::path copy = downloads / "cp-copy.bin";
  const auto start = std::chrono::steady_clock::now();
  const std::string command = "cp '" + file.string() + "' '" + copy.string() + "' && sync";
  if (std::system(command.c_str()) != 0) return 1;
  const double cpSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpMBps = static_cast<double>(size) / 1e6 / cpSeconds;
  const TPlainFigures plainFigures = TransferPlainFigures();
  const double plain = plainFigures.mbPerSecond;
  const double lower = plain > 0 ? std::min(plain, cpMBps) : cpMBps;

  std::printf("file_mib: %llu\n", static_cast<unsigned long long>(mib));
  std::printf("file_MBps: %.2f\n", fileMBps);
  std::printf("transfer_plain_MBps: %.2f\n", plain);
  std::printf("cp_MBps: %.2f\n", cpMBps);
  std::printf("file_vs_lower: %.2f\n", lower > 0 ? fileMBps / lower : 0.0);
  std::printf("file_cpu_s_per_gib: %.2f\n", fileCpuPerGib);
  std::printf("plain_cpu_s_per_gib: %.2f\n", plainFigures.cpuSecondsPerGib);
  std::printf("file_cpu_vs_plain: %.2f\n", plainFigures.cpuSecondsPerGib > 0
                                               ? fileCpuPerGib / plainFigures.cpuSecondsPerGib
                                               : 0.0);
  return 0;
}
