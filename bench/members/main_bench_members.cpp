// bench-members: one host (the core without a window) with 200 members, each
// a complete peer host listening on its own loopback port. The peers live in
// a child process, so the figures of this process are the host's alone. The
// host connects out to all of them at once.
//
// Each side's main thread runs its queued calls as the program does: a post
// wakes it, and a 10 ms timer drains in any case.
//
// Prints:
//   members                  - the number of peers
//   members_online_s         - first connect to the last member online on both sides
//   host_threads_before, host_threads_after
//   host_rss_before_kib, host_rss_after_kib
//   member_link_rss_kib      - the host's RSS growth per link
//   idle_cpu_pct             - the host's CPU time per second of a core while
//                              every link idles (pings only)
//
// Usage: bench-members [members, default 200] [idle seconds, default 5]
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CoreTestHost.h"

namespace {

using Clock = std::chrono::steady_clock;
using tarnix::test::TCoreTestHost;

constexpr auto kTimerPeriod = std::chrono::milliseconds(10);
constexpr auto kDeadline = std::chrono::seconds(60);

// The main thread of a set of hosts: drains them all on a 10 ms timer and as
// soon as a post to any of them wakes it.
class TMainThread {
 public:
  explicit TMainThread(std::vector<TCoreTestHost*> hosts) : hosts_(std::move(hosts)) {
    for (TCoreTestHost* host : hosts_) {
      host->sync.SetWake([this] {
        {
          std::scoped_lock lock(mutex_);
          posted_ = true;
        }
        woken_.notify_all();
      });
    }
    thread_ = std::thread([this] {
      auto nextTick = Clock::now();
      while (true) {
        if (Clock::now() >= nextTick) nextTick += kTimerPeriod;
        {
          std::unique_lock lock(mutex_);
          woken_.wait_until(lock, nextTick, [this] { return posted_ || stop_; });
          if (stop_) return;
          posted_ = false;
        }
        for (TCoreTestHost* host : hosts_) host->Drain();
      }
    });
  }
  ~TMainThread() {
    for (TCoreTestHost* host : hosts_) host->sync.SetWake({});
    {
      std::scoped_lock lock(mutex_);
      stop_ = true;
    }
    woken_.notify_all();
    thread_.join();
  }
  TMainThread(const TMainThread&) = delete;
  TMainThread& operator=(const TMainThread&) = delete;

 private:
  std::vector<TCoreTestHost*> hosts_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool posted_ = false;  // guarded by mutex_
  bool stop_ = false;    // guarded by mutex_
  std::thread thread_;
};

// A line of /proc/self/status as a number ("VmRSS", "Threads").
long ProcStatus(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0)
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return -1;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n <= 0) throw std::runtime_error("pipe write failed");
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

bool ReadAll(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The child: count peers that accept "host", report their ports on toParent,
// then one byte for every peer that has the host online, until fromParent
// closes.
int RunPeers(int count, int toParent, int fromParent) {
  std::vector<std::unique_ptr<TCoreTestHost>> peers;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "peer%03d", i);
    auto peer = std::make_unique<TCoreTestHost>(name);
    peer->Start();
    peer->AddMember("host");
    peer->events.HookEvent("member/transernotify", [toParent](std::intptr_t, std::intptr_t code) {
      if (code == 1) {
        const char online = 1;
        WriteAll(toParent, &online, 1);
      }
      return std::intptr_t{0};
    });
    const int32_t port = peer->Port();
    WriteAll(toParent, &port, sizeof port);
    peers.push_back(std::move(peer));
  }
  std::vector<TCoreTestHost*> hosts;
  for (const auto& peer : peers) hosts.push_back(peer.get());
  {
    TMainThread main(hosts);
    char ignored;
    while (read(fromParent, &ignored, 1) > 0) {
    }
  }
  return 0;
}

int RunHost(int count, int idleSeconds, int fromPeers) {
  std::vector<int32_t> ports(static_cast<std::size_t>(count));
  if (!ReadAll(fromPeers, ports.data(), ports.size() * sizeof(int32_t))) {
    throw std::runtime_error("the peers did not start");
  }
  TCoreTestHost host("host");
  host.Start();
  std::vector<tarnix::THCMemberPtr> members;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "peer%03d", i);
    members.push_back(host.AddMember(name, "127.0.0.1", ports[static_cast<std::size_t>(i)]));
  }
  std::atomic<int> hostOnline{0};
  host.events.HookEvent("member/transernotify", [&hostOnline](std::intptr_t, std::intptr_t code) {
    if (code == 1) ++hostOnline;
    return std::intptr_t{0};
  });
  TMainThread main({&host});
  // Let the main thread and the listening server settle before the baseline.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long threadsBefore = ProcStatus("Threads");
  const long rssBefore = ProcStatus("VmRSS");

  const auto start = Clock::now();
  host.sync.Post([&] {
    for (const tarnix::THCMemberPtr& member : members) member->Connect();
  });
  int peersOnline = 0;
  const auto end = start + kDeadline;
  while (hostOnline < count || peersOnline < count) {
    if (Clock::now() > end) {
      throw std::runtime_error("online after " + std::to_string(kDeadline.count()) + " s: host " +
                               std::to_string(hostOnline.load()) + ", peers " +
                               std::to_string(peersOnline));
    }
    pollfd fd{fromPeers, POLLIN, 0};
    if (poll(&fd, 1, 1) > 0) {
      char buffer[256];
      const ssize_t n = read(fromPeers, buffer, sizeof buffer);
      if (n <= 0) throw std::runtime_error("the peers ended");
      peersOnline += static_cast<int>(n);
    }
  }
  const double onlineSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The saves and exchanges after authentication finish first.
  while (host.sync.Pending() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long threadsAfter = ProcStatus("Threads");
  const long rssAfter = ProcStatus("VmRSS");

  const double cpuBefore = CpuSeconds();
  const auto idleStart = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const double idleCpu =
      (CpuSeconds() - cpuBefore) / std::chrono::duration<double>(Clock::now() - idleStart).count();

  std::printf("members: %d\n", count);
  std::printf("members_online_s: %.3f\n", onlineSeconds);
  std::printf("host_threads_before: %ld\n", threadsBefore);
  std::printf("host_threads_after: %ld\n", threadsAfter);
  std::printf("host_rss_before_kib: %ld\n", rssBefore);
  std::printf("host_rss_after_kib: %ld\n", rssAfter);
  std::printf("member_link_rss_kib: %.1f\n", static_cast<double>(rssAfter - rssBefore) / count);
  std::printf("idle_cpu_pct: %.2f\n", idleCpu * 100.0);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  int toHost[2];
  int toPeers[2];
  if (pipe(toHost) != 0 || pipe(toPeers) != 0) {
    std::perror("bench-members: pipe");
    return 1;
  }
  // Forked before either side starts a thread.
  const pid_t child = fork();
  if (child < 0) {
    std::perror("bench-members: fork");
    return 1;
  }
  if (child == 0) {
    close(toHost[0]);
    close(toPeers[1]);
    try {
      RunPeers(count, toHost[1], toPeers[0]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench-members peers: %s\n", e.what());
      _exit(1);
    }
    _exit(0);
  }
  close(toHost[1]);
  close(toPeers[0]);
  int rc = 0;
  try {
    rc = RunHost(count, idleSeconds, toHost[0]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-members: %s\n", e.what());
    rc = 1;
  }
  close(toPeers[1]);  // the peers end
  int status = 0;
  waitpid(child, &status, 0);
  return rc;
}
