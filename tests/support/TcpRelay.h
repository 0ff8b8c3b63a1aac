#pragma once
// A TCP relay that a test puts between two programs on loopback: it accepts
// on 127.0.0.1 (a port the system chooses) and forwards every connection to a
// target port, byte for byte, until the test cuts it (every relayed connection
// ends, new ones are accepted and closed at once, as after a dropped network),
// stalls it (bytes are held, new connections held, as on a network that went
// silent) or restores it. One thread of its own; every method may be called
// from any thread.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnix::test {

class TTcpRelay {
 public:
  explicit TTcpRelay(int targetPort);
  ~TTcpRelay();
  TTcpRelay(const TTcpRelay&) = delete;
  TTcpRelay& operator=(const TTcpRelay&) = delete;

  int Port() const { return port_; }
  void Cut();
  void Stall();
  void Restore();

  // Connections relayed right now; connections refused while cut.
  int Live() const;
  int Refused() const { return refused_.load(); }
  int Accepted() const { return accepted_.load(); }
  // Every byte forwarded so far, both directions in the order they passed
  // (kept up to kMaxRecorded): what an observer on the path sees.
  std::string Recorded() const;
  static constexpr std::size_t kMaxRecorded = 64u << 20;

 private:
  enum class TMode { Open, Cut, Stalled };
  struct TPair {
    int client = -1;
    int server = -1;
  };

  void Run();
  void Accept();
  void CloseAll();  // mutex_ held, relay thread (or after it ended)
  bool Forward(int from, int to);
  void Wake();

  const int targetPort_;
  int listenFd_ = -1;
  int port_ = 0;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> refused_{0};
  std::atomic<int> accepted_{0};

  mutable std::mutex mutex_;
  TMode mode_ = TMode::Open;  // guarded by mutex_
  std::string recorded_;      // guarded by mutex_
  bool cutPending_ = false;   // guarded by mutex_
  std::vector<TPair> pairs_;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace tarnix::test
