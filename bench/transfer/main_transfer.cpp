// bench-transfer: throughput of one transfer task between two connection threads
// over loopback, next to the raw loopback TCP throughput and the MD5 throughput
// of the linked OpenSSL measured in the same run (every byte is hashed once on
// each side), the cipher's own speed, and 16 tasks at once on one link against
// one alone. Prints one "name: value" line per figure.
//
// Each figure is the best of several short runs within a time budget, since a
// shared machine only ever slows a run down; MD5 is measured again before each
// case and its best stands for the run, so the ratios compare like with like.
//
// Usage: bench-transfer [MiB per transfer, default 64] [seconds per case, default 4]
//                       [only the cases whose name holds this text]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "transport/connection/TranserThread.h"
#include "transport/crypto/BlowFish.h"
#include "transport/crypto/CryptUtils.h"
#include "transport/secure/TlsContext.h"
#include "transport/secure/TlsIdentity.h"
#include "transport/server/TranserServer.h"
#include "transport/tasks/TranserStream.h"
#include "transport/wire/Md5.h"

namespace tarnix::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double kMiB = 1024.0 * 1024.0;
// One transfer of a few tens of MiB; a stalled one fails instead of holding the run.
constexpr auto kTransferDeadline = std::chrono::seconds(120);

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

void Print(const std::string& name, double value) {
  std::printf("%s: %.2f\n", name.c_str(), value);
}

// size bytes made by repeating a pattern block; reading costs one copy.
class TPatternSource : public TStream {
 public:
  TPatternSource(const std::vector<uint8_t>& block, int64_t size) : block_(block), size_(size) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = std::max<int64_t>(0, std::min(count, size_ - position_));
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < n) {
      const auto at =
          static_cast<std::size_t>((position_ + done) % static_cast<int64_t>(block_.size()));
      const auto take = static_cast<std::size_t>(
          std::min<int64_t>(n - done, static_cast<int64_t>(block_.size() - at)));
      std::memcpy(out + done, block_.data() + at, take);
      done += static_cast<int64_t>(take);
    }
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::Beginning ? 0
                         : origin == TSeekOrigin::Current ? position_
                                                          : size_;
    position_ = std::clamp<int64_t>(base + offset, 0, size_);
    return position_;
  }
  int64_t Size() override { return size_; }

 private:
  const std::vector<uint8_t>& block_;
  int64_t size_;
  int64_t position_ = 0;
};

// Checks every byte against the pattern and keeps only the count.
class TCheckingSink : public TStream {
 public:
  explicit TCheckingSink(const std::vector<uint8_t>& block) : block_(block) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    const auto* in = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
      const auto at =
          static_cast<std::size_t>((position_ + done) % static_cast<int64_t>(block_.size()));
      const auto take = static_cast<std::size_t>(
          std::min<int64_t>(count - done, static_cast<int64_t>(block_.size() - at)));
      if (std::memcmp(in + done, block_.data() + at, take) != 0) damaged_ = true;
      done += static_cast<int64_t>(take);
    }
    position_ += count;
    size_ = std::max(size_, position_);
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::Beginning ? 0
                         : origin == TSeekOrigin::Current ? position_
                                                          : size_;
    position_ = std::max<int64_t>(0, base + offset);
    return position_;
  }
  int64_t Size() override { return size_; }
  bool Damaged() const { return damaged_; }

 private:
  const std::vector<uint8_t>& block_;
  int64_t size_ = 0;
  int64_t position_ = 0;
  bool damaged_ = false;
};

double TcpMbPerSecond(int64_t bytes) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listener, 1);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int server = accept(listener, nullptr, nullptr);
  close(listener);
  const auto start = Clock::now();
  std::thread writer([&] {
    std::vector<uint8_t> chunk(65536, 0x42);
    int64_t sent = 0;
    while (sent < bytes) {
      const ssize_t n = send(client, chunk.data(), std::min<int64_t>(bytes - sent, 65536), 0);
      if (n <= 0) break;
      sent += n;
    }
  });
  std::vector<uint8_t> buffer(65536);
  int64_t received = 0;
  while (received < bytes) {
    const ssize_t n = recv(server, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    received += n;
  }
  writer.join();
  const double seconds = Seconds(start);
  close(client);
  close(server);
  return static_cast<double>(received) / kMiB / seconds;
}

double Md5MbPerSecond(int64_t bytes) {
  std::vector<uint8_t> chunk(32767, 0x5a);
  TMd5 md5;
  const auto start = Clock::now();
  int64_t done = 0;
  while (done < bytes) {
    md5.Begin();
    md5.Update(chunk.data(), chunk.size());
    volatile uint8_t keep = md5.Finish()[0];
    (void)keep;
    done += static_cast<int64_t>(chunk.size());
  }
  return static_cast<double>(done) / kMiB / Seconds(start);
}

// Blowfish-CBC alone over chunks of 32767 bytes with one key schedule, the way
// a link codes its chunks; encrypt is true for encryption, false for decryption.
double BlowfishCbcMbPerSecond(int64_t bytes, bool encrypt) {
  TCryptCBC crypt("bench key", std::make_unique<TBlowFish>(), kFixedIV, kFixedIVLen, kPaddingCount);
  std::vector<uint8_t> plain(32767, 0x5a);
  std::vector<uint8_t> coded(static_cast<std::size_t>(crypt.OutputSize(32767)));
  const int codedLen = crypt.Encrypt(plain.data(), coded.data(), 32767);
  std::vector<uint8_t> out(coded.size());
  const auto start = Clock::now();
  int64_t done = 0;
  while (done < bytes) {
    if (encrypt) {
      crypt.Encrypt(plain.data(), out.data(), 32767);
    } else if (crypt.Decrypt(coded.data(), out.data(), codedLen) != 32767) {
      return 0;
    }
    done += 32767;
  }
  return static_cast<double>(done) / kMiB / Seconds(start);
}

struct TTransferResult {
  double mbPerSecond = 0;
  bool ok = false;
  int runs = 0;
  double cpuSeconds = 0;  // both link threads, over every run
};

// This process's CPU time so far (every thread, user and system).
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// tls: both threads secure the link with TLS (a fresh identity each side).
TTransferResult TaskMbPerSecond(int64_t bytes, int bufferSize, uint8_t packetType,
                                const std::vector<uint8_t>& block, bool tls) {
  const TTlsContextPtr serverTls =
      tls ? std::make_shared<const TTlsContext>(TTlsIdentity::Generate()) : nullptr;
  const TTlsContextPtr clientTls =
      tls ? std::make_shared<const TTlsContext>(TTlsIdentity::Generate()) : nullptr;
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int32_t result = 0;
  TCheckingSink sink(block);

  TTranserServer server;
  server.SetLocalPort("0");
  server.SetOnGetTranserThread([&](TTranserServer&, TServerSocketThread& st) {
    auto thread = TTranserThread::Create(st);
    // The core marks a link once its peer has authenticated; until then big
    // tasks are denied.
    thread->MarkAuthenticated();
    thread->SetBufferSize(bufferSize);
    thread->SetTls(serverTls, false);
    TTranserEvents events;
    events.OnTaskNotify = [&](TTranserThread& self, TTranserTask& task, int code) {
      if (code == tkArrived) self.AcceptTask(task.UID, &sink, 0);
      if (code == tkFinished) {
        std::scoped_lock lock(mutex);
        finished = true;
        result = task.Result;
        done.notify_all();
      }
    };
    thread->SetEvents(events);
    return thread;
  });
  if (!server.Open()) return {};
  auto outgoing = TTranserThread::Create("127.0.0.1", server.BoundPort());
  outgoing->SetBufferSize(bufferSize);
  outgoing->SetPacketType(packetType);
  outgoing->SetTls(clientTls, true);
  bool connected = false;
  TTranserEvents events;
  events.OnTranserNotify = [&](TTranserThread&, int code) {
    std::scoped_lock lock(mutex);
    if (code == tnConnected) connected = true;
    done.notify_all();
  };
  // A task the receiver refuses or that fails ends the wait at once.
  events.OnTaskNotify = [&](TTranserThread&, TTranserTask& task, int code) {
    if (code != tkFinished || task.Result == trCompleted) return;
    std::scoped_lock lock(mutex);
    finished = true;
    result = task.Result;
    done.notify_all();
  };
  outgoing->SetEvents(events);
  outgoing->Start();
  {
    std::unique_lock lock(mutex);
    done.wait_for(lock, std::chrono::seconds(10), [&] { return connected; });
  }
  TPatternSource source(block, bytes);
  const auto start = Clock::now();
  outgoing->NewTask("bench", &source, 0, {}, 0, btStream);
  double seconds = 0;
  {
    std::unique_lock lock(mutex);
    done.wait_for(lock, kTransferDeadline, [&] { return finished; });
    seconds = Seconds(start);
  }
  outgoing->Disconnect();
  outgoing->WaitFor();
  server.Close();
  TTransferResult r;
  r.ok = finished && result == trCompleted && !sink.Damaged() && sink.Size() == bytes;
  r.mbPerSecond = static_cast<double>(bytes) / kMiB / seconds;
  return r;
}

// Aggregate throughput of `tasks` plain tasks of bytes / tasks each, started
// at once on one link.
TTransferResult TasksAtOnceMbPerSecond(int64_t bytes, int tasks,
                                       const std::vector<uint8_t>& block) {
  std::mutex mutex;
  std::condition_variable done;
  int finished = 0;
  bool allCompleted = true;
  std::vector<std::unique_ptr<TCheckingSink>> sinks;
  for (int i = 0; i < tasks; ++i) sinks.push_back(std::make_unique<TCheckingSink>(block));
  int accepted = 0;  // main thread of the receiving link only

  TTranserServer server;
  server.SetLocalPort("0");
  server.SetOnGetTranserThread([&](TTranserServer&, TServerSocketThread& st) {
    auto thread = TTranserThread::Create(st);
    thread->MarkAuthenticated();
    TTranserEvents events;
    events.OnTaskNotify = [&](TTranserThread& self, TTranserTask& task, int code) {
      if (code == tkArrived && accepted < tasks)
        self.AcceptTask(task.UID, sinks[accepted++].get(), 0);
      if (code == tkFinished) {
        std::scoped_lock lock(mutex);
        ++finished;
        allCompleted = allCompleted && task.Result == trCompleted;
        done.notify_all();
      }
    };
    thread->SetEvents(events);
    return thread;
  });
  if (!server.Open()) return {};
  auto outgoing = TTranserThread::Create("127.0.0.1", server.BoundPort());
  outgoing->SetPacketType(ptNormal);
  bool connected = false;
  TTranserEvents events;
  events.OnTranserNotify = [&](TTranserThread&, int code) {
    std::scoped_lock lock(mutex);
    if (code == tnConnected) connected = true;
    done.notify_all();
  };
  bool senderFailed = false;
  events.OnTaskNotify = [&](TTranserThread&, TTranserTask& task, int code) {
    if (code != tkFinished || task.Result == trCompleted) return;
    std::scoped_lock lock(mutex);
    senderFailed = true;
    done.notify_all();
  };
  outgoing->SetEvents(events);
  outgoing->Start();
  {
    std::unique_lock lock(mutex);
    done.wait_for(lock, std::chrono::seconds(10), [&] { return connected; });
  }
  const int64_t each = bytes / tasks;
  std::vector<std::unique_ptr<TPatternSource>> sources;
  for (int i = 0; i < tasks; ++i) sources.push_back(std::make_unique<TPatternSource>(block, each));
  const auto start = Clock::now();
  for (int i = 0; i < tasks; ++i) {
    outgoing->NewTask("bench " + std::to_string(i), sources[static_cast<std::size_t>(i)].get(), 0,
                      {}, 0, btStream);
  }
  double seconds = 0;
  {
    std::unique_lock lock(mutex);
    done.wait_for(lock, kTransferDeadline, [&] { return finished == tasks || senderFailed; });
    seconds = Seconds(start);
  }
  outgoing->Disconnect();
  outgoing->WaitFor();
  server.Close();
  TTransferResult r;
  r.ok = finished == tasks && allCompleted && !senderFailed;
  for (const auto& sink : sinks) r.ok = r.ok && !sink->Damaged() && sink->Size() == each;
  r.mbPerSecond = static_cast<double>(each * tasks) / kMiB / seconds;
  return r;
}

// Runs measure at least kMinRuns times and more while the case's budget
// lasts (at most kMaxRuns), keeping the best figure; a failed run fails it.
constexpr int kMinRuns = 3;
constexpr int kMaxRuns = 8;

template <class Measure>
TTransferResult Best(double budgetSeconds, Measure measure) {
  const auto start = Clock::now();
  const double cpuStart = ProcessCpuSeconds();
  TTransferResult best;
  best.ok = true;
  for (int run = 0; run < kMaxRuns; ++run) {
    if (run >= kMinRuns && Seconds(start) >= budgetSeconds) break;
    const TTransferResult r = measure();
    best.ok = best.ok && r.ok;
    best.mbPerSecond = std::max(best.mbPerSecond, r.mbPerSecond);
    ++best.runs;
  }
  best.cpuSeconds = ProcessCpuSeconds() - cpuStart;
  return best;
}

}  // namespace
}  // namespace tarnix::bench

int main(int argc, char** argv) {
  using namespace tarnix;
  using namespace tarnix::bench;
  const int64_t mib = argc > 1 ? std::max(1L, std::strtol(argv[1], nullptr, 10)) : 64;
  const double budget = argc > 2 ? std::max(0.0, std::strtod(argv[2], nullptr)) : 4.0;
  const std::string only = argc > 3 ? argv[3] : "";
  const int64_t bytes = mib * 1024 * 1024;

  std::vector<uint8_t> random(1 << 20);  // repeats every MiB: beyond deflate's window
  std::mt19937 rng(12345);
  for (auto& b : random) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> text;
  const std::string line = "Tarnix moves data between members in chunks, each coded on its own. ";
  while (text.size() < (1u << 20)) text.insert(text.end(), line.begin(), line.end());

  // MD5 of the same amount, again before every case; the best stands.
  double md5 = 0;
  const auto measureMd5 = [&] {
    for (int i = 0; i < 2; ++i) md5 = std::max(md5, Md5MbPerSecond(bytes));
  };
  const auto best = [&](const auto& measure) {
    return Best(budget, [&] { return TTransferResult{measure(), true}; }).mbPerSecond;
  };
  const double tcp = best([&] { return TcpMbPerSecond(std::max<int64_t>(bytes, 256LL << 20)); });
  measureMd5();
  const double blowfish = best([&] { return BlowfishCbcMbPerSecond(bytes / 4, true); });
  const double blowfishDecrypt = best([&] { return BlowfishCbcMbPerSecond(bytes / 4, false); });

  struct TCase {
    const char* name;
    uint8_t packetType;
    const std::vector<uint8_t>* block;
    bool tls;
  };
  const TCase cases[] = {
      {"normal", ptNormal, &random, false},
      {"compressed_text", ptCompressed, &text, false},
      {"compressed_random", ptCompressed, &random, false},
      {"encrypted", ptEncrypted, &random, false},
      // A private link: TLS, with the packet type a Blowfish setting gives.
      {"tls", ptEncrypted, &random, true},
  };
  struct TFigure {
    std::string name;
    TTransferResult result;
  };
  std::vector<TFigure> figures;
  for (int bufferSize : {32767, 131072}) {
    for (const TCase& c : cases) {
      measureMd5();
      const std::string name = std::string(c.name) + "_" + std::to_string(bufferSize);
      if (name.find(only) == std::string::npos) continue;
      std::fprintf(stderr, "%s\n", name.c_str());
      figures.push_back({name, Best(budget, [&] {
                           return TaskMbPerSecond(bytes, bufferSize, c.packetType, *c.block, c.tls);
                         })});
    }
  }
  // Many tasks share a link: 16 at once against one alone, run in turns.
  TTransferResult one;
  TTransferResult sixteen;
  one.ok = sixteen.ok = true;
  const auto turnsStart = Clock::now();
  const int turns = std::string("tasks16").find(only) == std::string::npos ? 0 : kMaxRuns;
  for (int turn = 0; turn < turns; ++turn) {
    if (turn >= kMinRuns && Seconds(turnsStart) >= 2 * budget) break;
    const TTransferResult a = TasksAtOnceMbPerSecond(bytes, 1, random);
    const TTransferResult b = TasksAtOnceMbPerSecond(bytes, 16, random);
    one.ok = one.ok && a.ok;
    sixteen.ok = sixteen.ok && b.ok;
    one.mbPerSecond = std::max(one.mbPerSecond, a.mbPerSecond);
    sixteen.mbPerSecond = std::max(sixteen.mbPerSecond, b.mbPerSecond);
  }

  Print("transfer_mib", static_cast<double>(mib));
  Print("tcp_mb_s", tcp);
  Print("md5_mb_s", md5);
  Print("blowfish_cbc_MBps", blowfish);
  Print("blowfish_cbc_decrypt_MBps", blowfishDecrypt);
  bool allOk = true;
  for (const TFigure& f : figures) {
    allOk = allOk && f.result.ok;
    if (!f.result.ok) std::printf("%s_failed: 1\n", f.name.c_str());
    Print(f.name + "_mb_s", f.result.mbPerSecond);
    Print(f.name + "_vs_tcp", f.result.mbPerSecond / tcp);
    Print(f.name + "_vs_md5", f.result.mbPerSecond / md5);
    // CPU per GiB moved, both ends together: a figure the machine's other
    // load hardly moves, unlike the throughput.
    const double gib = static_cast<double>(bytes) * f.result.runs / (1024.0 * kMiB);
    Print(f.name + "_cpu_s_per_gib", gib > 0 ? f.result.cpuSeconds / gib : 0.0);
  }
  allOk = allOk && one.ok && sixteen.ok;
  if (!one.ok || !sixteen.ok) std::printf("tasks16_failed: 1\n");
  if (turns > 0) {
    Print("tasks1_mb_s", one.mbPerSecond);
    Print("tasks16_mb_s", sixteen.mbPerSecond);
    Print("tasks16_vs_one", sixteen.mbPerSecond / one.mbPerSecond);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  Print("peak_rss_mib", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return allOk ? 0 : 1;
}
