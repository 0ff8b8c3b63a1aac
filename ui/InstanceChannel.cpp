#include "ui/InstanceChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "messenger/RuntimeFolder.h"
#include "netservices/connection/ServiceProtocol.h"
#include "transport/log/Log.h"

namespace tarnix {
namespace {

using Clock = std::chrono::steady_clock;

// A request line is short; more than this is not one of ours.
constexpr qint64 kMaxRequestLine = 32;

class TSocketFd {
 public:
  TSocketFd() : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~TSocketFd() {
    if (fd_ >= 0) close(fd_);
  }
  TSocketFd(const TSocketFd&) = delete;
  TSocketFd& operator=(const TSocketFd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// Connected to the running copy, or -1 (errno of the last try) once the
// deadline has passed. ENOENT and ECONNREFUSED mean nobody listens (yet).
bool ConnectOnce(const TSocketFd& fd, const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

bool SendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads until "\n" or end of stream; the text read, or nullopt on timeout.
std::optional<std::string> ReadLine(int fd, Clock::time_point deadline) {
  std::string line;
  while (line.find('\n') == std::string::npos && line.size() < 64) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[64];
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  return line;
}

// Connects, sends request and reads the answer; fd stays open for the caller.
// nullopt: nobody listens; "": the running copy did not answer in time.
std::optional<std::string> Request(const TSocketFd& fd, const std::filesystem::path& socket,
                                   const std::string& request, bool retry) {
  const Clock::time_point connectDeadline = Clock::now() + kInstanceConnectWait;
  while (!ConnectOnce(fd, socket)) {
    if (!retry || Clock::now() >= connectDeadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the copy is still starting
  }
  if (!SendAll(fd.Get(), request + "\n")) return std::string();
  return ReadLine(fd.Get(), Clock::now() + kInstanceAnswerWait).value_or(std::string());
}

}  // namespace

TInstancePaths InstancePathsFor(const std::filesystem::path& programFolder) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::weakly_canonical(programFolder, error);
  if (error) folder = std::filesystem::absolute(programFolder);
  const std::string name = "tarnix-" + std::to_string(getuid()) + "-" +
                           service_protocol::Md5Hex(folder.string()).substr(0, 16);
  const std::filesystem::path runtime = UserRuntimeFolder();
  return {runtime / (name + ".lock"), runtime / (name + ".sock")};
}

TInstancePaths InstancePathsIn(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return {folder / ".tarnix-instance.lock", folder / ".tarnix-instance.sock"};
}

// Open-file-description locks: owned by the descriptor, dropped when it
// closes or the process dies, and testable without taking them.
TInstanceLock::TInstanceLock(const std::filesystem::path& file) {
  fd_ = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(fd_, F_OFD_SETLK, &whole) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

bool IsInstanceLockHeld(const std::filesystem::path& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  const bool held = fcntl(fd, F_OFD_GETLK, &whole) == 0 && whole.l_type != F_UNLCK;
  close(fd);
  return held;
}

TInstanceLock::~TInstanceLock() {
  if (fd_ >= 0) close(fd_);  // releases the lock
}

bool AskRunningCopy(const std::filesystem::path& socket, const std::string& request) {
  const TSocketFd fd;
  const std::optional<std::string> answer = Request(fd, socket, request, true);
  return answer && answer->rfind("OK", 0) == 0;
}

TQuitOutcome QuitRunningCopy(const TInstancePaths& paths) {
  if (!IsInstanceLockHeld(paths.lock)) return TQuitOutcome::NoneRunning;
  const TSocketFd fd;
  // A copy that holds the lock may still be coming up: wait for its socket.
  const std::optional<std::string> answer = Request(fd, paths.socket, "QUIT", true);
  if (!answer) return TQuitOutcome::NoneRunning;
  if (answer->rfind("OK", 0) != 0) return TQuitOutcome::NoAnswer;
  // The running copy keeps the connection until its process is gone.
  const std::optional<std::string> rest = ReadLine(fd.Get(), Clock::now() + kInstanceQuitWait);
  return rest ? TQuitOutcome::Ended : TQuitOutcome::NoAnswer;
}

TInstanceServer::TInstanceServer(THandlers handlers, QObject* parent)
    : QObject(parent), handlers_(std::move(handlers)), server_(new QLocalServer(this)) {
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &TInstanceServer::OnConnection);
}

TInstanceServer::~TInstanceServer() = default;

bool TInstanceServer::Listen(const std::filesystem::path& socket) {
  const QString name = QString::fromStdString(socket.string());
  // We hold the lock: a socket file here was left by a copy that died.
  QLocalServer::removeServer(name);
  if (!server_->listen(name)) {
    WriteLog("Instance socket " + socket.string() +
             " cannot listen: " + server_->errorString().toStdString());
    return false;
  }
  return true;
}

void TInstanceServer::OnConnection() {
  while (QLocalSocket* client = server_->nextPendingConnection()) {
    client->setParent(this);
    connect(client, &QLocalSocket::readyRead, this, [this, client] { OnReadable(client); });
    connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    if (client->bytesAvailable() > 0) OnReadable(client);
  }
}

void TInstanceServer::OnReadable(QLocalSocket* client) {
  if (!client->canReadLine()) {
    if (client->bytesAvailable() > kMaxRequestLine) {
      WriteLog("Instance request refused: an overlong line");
      client->abort();
    }
    return;
  }
  const QByteArray line = client->readLine(kMaxRequestLine + 1).trimmed();
  const auto answer = [client] {
    client->write("OK\n");
    client->flush();
  };
  try {
    if (line == "SHOW") {
      if (handlers_.show) handlers_.show();
      answer();
      client->disconnectFromServer();
    } else if (line == "HANDOVER") {
      if (handlers_.handOver) handlers_.handOver();
      answer();
      client->disconnectFromServer();
    } else if (line == "QUIT") {
      answer();
      // Kept open: the asker sees it close when this process is gone.
      disconnect(client, &QLocalSocket::readyRead, this, nullptr);
      if (handlers_.quit) handlers_.quit();
    } else {
      WriteLog("Instance request refused: \"" + line.left(kMaxRequestLine).toStdString() + "\"");
      client->abort();
    }
  } catch (const std::exception& e) {
    WriteLog(std::string("Instance request failed: ") + e.what());
    client->abort();
  }
}

}  // namespace tarnix
