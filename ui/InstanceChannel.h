#pragma once
// One running copy per program folder and per user. The running copy holds a
// lock file for its whole life (the kernel drops it when the process dies, so
// a crash never leaves a copy "running") and listens on a local socket beside
// it; both are named from the user and the program folder, in the user's
// runtime folder. A later start of the same folder finds the lock taken and
// talks to the running copy instead:
//
//   "SHOW"      an ordinary second start: the running copy shows its window;
//   "HANDOVER"  a start for a messenger session: the running copy takes the
//               hand-over file, answers, then opens the session;
//   "QUIT"      tarnix --quit: the running copy ends without a question; the
//               connection stays open until the process is gone, so the asker
//               learns when the configuration has been saved.
//
// Each request is one line; the answer is "OK\n". Anything else is logged and
// the connection closed. The client side is plain POSIX, so --quit needs
// neither a display nor an application object.
#include <QObject>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

class QLocalServer;
class QLocalSocket;

namespace tarnix {

struct TInstancePaths {
  std::filesystem::path lock;
  std::filesystem::path socket;
};

// Raises std::runtime_error when the runtime folder is not safe to use.
TInstancePaths InstancePathsFor(const std::filesystem::path& programFolder);
// When it is not (another user owns it, or others may enter it): the lock and
// the socket in folder itself (the program folder, or the per-user data
// folder), so that a second copy is still refused.
TInstancePaths InstancePathsIn(const std::filesystem::path& folder);

// The lock of the running copy; held until destroyed.
class TInstanceLock {
 public:
  explicit TInstanceLock(const std::filesystem::path& file);
  ~TInstanceLock();
  TInstanceLock(const TInstanceLock&) = delete;
  TInstanceLock& operator=(const TInstanceLock&) = delete;
  // false: another process holds it (or the file cannot be opened).
  bool Acquired() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

inline constexpr auto kInstanceConnectWait = std::chrono::seconds(10);
inline constexpr auto kInstanceAnswerWait = std::chrono::seconds(30);
inline constexpr auto kInstanceQuitWait = std::chrono::seconds(120);

// Sends request ("SHOW" or "HANDOVER") and waits for the answer; retries the
// connection for kInstanceConnectWait while the running copy is still coming
// up. true when it answered.
bool AskRunningCopy(const std::filesystem::path& socket, const std::string& request);

enum class TQuitOutcome { Ended, NoneRunning, NoAnswer };
// "QUIT", then waits until the running copy's process has ended.
TQuitOutcome QuitRunningCopy(const TInstancePaths& paths);

// true when a running copy holds the lock file (the lock is not taken).
bool IsInstanceLockHeld(const std::filesystem::path& file);

// The running copy's side of the socket. The handlers run on the main thread.
class TInstanceServer final : public QObject {
  Q_OBJECT

 public:
  struct THandlers {
    std::function<void()> show;
    std::function<void()> handOver;  // must take the hand-over file before returning
    std::function<void()> quit;
  };
  explicit TInstanceServer(THandlers handlers, QObject* parent = nullptr);
  ~TInstanceServer() override;

  // Call while holding the lock: whatever socket file is there is a crashed
  // copy's and is replaced. false (logged) when listening fails.
  bool Listen(const std::filesystem::path& socket);

 private:
  void OnConnection();
  void OnReadable(QLocalSocket* client);

  const THandlers handlers_;
  QLocalServer* server_ = nullptr;  // owned by this
};

}  // namespace tarnix
