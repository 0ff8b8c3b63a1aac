// bench-startup: starts "tarnix /offline" from a prepared program folder (the
// built program with the plugins and languages next to it, a configured
// installation) on the offscreen Qt platform, and measures the time from
// spawn until the program answers on its port with the protocol banner.
//
// Prints:
//   plugins, languages  - what the program folder holds (plugin modules,
//                         language folders)
//   startup_ms          - spawn to banner, median of the runs
//   startup_min_ms, startup_max_ms
//   idle_rss_mib        - the program's resident memory 2 s after its banner
//                         (median of the runs)
//
// Usage: bench-startup [runs, default 10]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/hcConfig.h"
#include "tests/support/FreePort.h"
#include "tests/support/SpawnProgram.h"
#include "tests/support/TempFolder.h"
#include "transport/wire/WireFormat.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tarnix;

// Limit for the banner to appear, and again for the program to exit after SIGTERM.
constexpr auto kDeadline = std::chrono::seconds(30);

// Entries of folder; with an extension, only the files that have it.
int CountEntries(const fs::path& folder, const std::string& extension = "") {
  // A missing folder counts 0; the extension includes its dot, e.g. ".so".
  if (!fs::is_directory(folder)) return 0;
  int n = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (extension.empty() || entry.path().extension() == extension) ++n;
  }
  return n;
}

// True when a connection to port on loopback receives the whole banner.
bool BannerAnswered(int port) {
  // Opens a new socket each call; when nothing listens yet, connect fails and this returns false
  // at once.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  std::string received;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // Polls in 100 ms steps for up to 5 s until kBannerSize bytes have arrived; a closed or
    // failing connection ends the loop early.
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (received.size() < kBannerSize && Clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[64];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  // Only the first kBannerSize bytes are compared, so extra bytes after the banner do no harm.
  return received.size() >= kBannerSize && received.compare(0, kBannerSize, kBanner) == 0;
}

// Value of /proc's VmRSS line in kB, or -1 when no such line is read, e.g. once the process has
// gone.
long RssKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // The middle of the sorted copy; with an even count it is the upper of the two middle values,
  // e.g. index 2 of 4.
  return values[values.size() / 2];
}

struct TRun {
  double startupMs = 0;
  double rssMib = 0;
};

TRun RunOnce(const fs::path& folder) {
  const int port = test::FreePort();
  if (port == 0) throw std::runtime_error("no free port");
  // Each run writes a fresh config from the defaults, marked configured and serving on the free
  // port that BannerAnswered polls.
  TXMLConfigType config = ParseConfigText(DefaultConfigText());
  const TXMLSettingType setting = config.GetSetting();
  setting.GetProfile().SetConfigured(true);
  setting.GetProfile().SetDispname("bench at home");
  setting.GetRegistation().SetName("bench");
  setting.GetRegistation().SetEnabled(false);
  setting.GetServer().SetPort(port);
  config.GetSyscon().SetVercheck(false);
  config.GetSyscon().SetShowonstart(false);
  SaveConfig(config, ConfigFile::ForProgramFolder(folder));

  // The clock starts before the spawn, so the spawn itself counts toward startup_ms.
  const auto start = Clock::now();
  const pid_t pid = test::SpawnOffscreen(folder / "tarnix", {"/offline"}, folder / "output.txt");
  if (pid <= 0) throw std::runtime_error("cannot start " + (folder / "tarnix").string());
  TRun run;
  bool answered = false;
  // Checks every 0.5 ms, and throws if the program has already exited rather than waiting out the
  // deadline.
  while (Clock::now() - start < kDeadline) {
    if (BannerAnswered(port)) {
      answered = true;
      break;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid)
      throw std::runtime_error("the program ended before its banner");
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  run.startupMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (answered) {
    // Resident memory is read after 2 s of idling past the banner.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    run.rssMib = static_cast<double>(RssKib(pid)) / 1024.0;
  }
  // SIGTERM first, then SIGKILL after 30 s; either way the child is reaped before the next run.
  kill(pid, SIGTERM);
  int status = 0;
  const auto end = Clock::now() + kDeadline;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (Clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Thrown only after the process is gone, so a failed run leaves no program behind.
  if (!answered) throw std::runtime_error("no banner within the deadline");
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  // At least one run, so Median and min/max always have a value.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  try {
    test::TTempFolder folder("tarnix bench startup");
    const fs::path built = TARNIX_PROGRAM;
    fs::copy_file(built, folder.Path() / "tarnix");
    // The program, plugins and languages are copied side by side, so the copy finds them the way
    // the built program does.
    for (const char* sub : {"plugins", "language"}) {
      if (fs::is_directory(built.parent_path() / sub)) {
        fs::copy(built.parent_path() / sub, folder.Path() / sub, fs::copy_options::recursive);
      }
    }
    fs::create_directories(folder.Path() / "config" / "bubbyicon");
    std::vector<double> startup;
    std::vector<double> rss;
    // Every run uses the same folder; RunOnce rewrites its config each time.
    for (int i = 0; i < runs; ++i) {
      const TRun run = RunOnce(folder.Path());
      startup.push_back(run.startupMs);
      rss.push_back(run.rssMib);
    }
    std::printf("plugins: %d\n", CountEntries(folder.Path() / "plugins", ".so"));
    std::printf("languages: %d\n", CountEntries(folder.Path() / "language"));
    std::printf("startup_ms: %.1f\n", Median(startup));
    std::printf("startup_min_ms: %.1f\n", *std::min_element(startup.begin(), startup.end()));
    std::printf("startup_max_ms: %.1f\n", *std::max_element(startup.begin(), startup.end()));
    std::printf("idle_rss_mib: %.1f\n", Median(rss));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-startup: %s\n", e.what());
    return 1;
  }
  return 0;
}
