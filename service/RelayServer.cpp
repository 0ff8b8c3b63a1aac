/*
 * Pairs two members' connections and copies bytes between them, all on one thread running a poll
 * loop. A new connection stays pending until its hello parses. A hello with a valid ticket and
 * login then either joins a waiting connection whose name and member are the reverse of its own,
 * which forms a session, or waits itself. Sessions copy bytes through fixed rings, bounded by the
 * buffer size, a rate per session and a rate per account, and pass each side's end on once the
 * bytes before it are sent. Entries are only marked dead during a turn and are removed by Sweep at
 * its end. Stop sets a flag and writes to the eventfd to wake poll.
 */
#include "service/RelayServer.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "service/UniqueFd.h"

namespace tarnix::service {
namespace {

namespace rp = relay_protocol;

// The largest single read from a side, whatever the buckets and buffers allow.
constexpr size_t kReadChunk = 256 << 10;
// Beside the buffer bound: the answer line and the hello's early bytes.
constexpr size_t kAnswerRoom = relay_protocol::kMaxHelloLength + 64;
// The kernel's buffers of a relayed socket: room for a few reads.
constexpr int kSocketBuffer = 1 << 20;
// The longest wait of the loop: deadlines are checked at least this often.
constexpr int64_t kLongestWaitMs = 250;
// Connections that have not sent their hello yet, beyond the two sides of
// every session.
constexpr size_t kExtraPending = 32;

// Bytes per second with a second's worth of burst; rate 0: no cap.
class TBucket {
 public:
  // A new bucket starts full, so it allows a second's worth of bytes at once.
  TBucket(int64_t rate, int64_t now)
      : rate_(rate), tokens_(static_cast<double>(rate)), last_(now) {}
  void Refill(int64_t now) {
    if (rate_ == 0 || now <= last_) return;
    // Example: rate 1000 with 200 tokens, refilled 300 ms later: 200 + 300 * 1000 / 1000 = 500
    // tokens, capped at 1000.
    tokens_ = std::min(static_cast<double>(rate_),
                       tokens_ + static_cast<double>(now - last_) * rate_ / 1000.0);
    last_ = now;
  }
  size_t Allowance() const {
    if (rate_ == 0) return std::numeric_limits<size_t>::max();
    // Fewer than one token allows nothing; otherwise the whole part of the tokens is the number of
    // bytes allowed.
    return tokens_ < 1 ? 0 : static_cast<size_t>(tokens_);
  }
  void Take(size_t bytes) {
    if (rate_ != 0) tokens_ -= static_cast<double>(bytes);
  }
  // Milliseconds until a byte may pass again.
  int64_t WaitMs() const {
    if (rate_ == 0 || tokens_ >= 1) return 0;
    // Example: rate 1000 with 0.5 tokens gives (1 - 0.5) * 1000 / 1000 = 0.5, and ceil makes that
    // 1 ms.
    return std::max<int64_t>(1, static_cast<int64_t>(std::ceil((1 - tokens_) * 1000 / rate_)));
  }
  // Sweep drops an account's bucket only when it is full, meaning nothing is owed on it.
  bool Full() const { return rate_ == 0 || tokens_ >= static_cast<double>(rate_); }

 private:
  const int64_t rate_;
  double tokens_;
  int64_t last_;
};

// Bytes on their way to one socket, sent in order: a ring of a fixed size,
// read into and sent from in place.
class TOutBuffer {
 public:
  // Sessions get their working capacity in Join, which replaces this default one.
  explicit TOutBuffer(size_t capacity = 0) : data_(capacity) {}
  size_t Pending() const { return size_; }
  size_t Room() const { return data_.size() - size_; }
  // Copies what fits; the caller keeps within Room().
  void Append(const char* bytes, size_t n) {
    // A copy can wrap around: the first pass fills the free span up to the ring's end, and the
    // next pass fills from its start.
    while (n > 0 && Room() > 0) {
      const auto [at, length] = FreeSpan();
      const size_t part = std::min(n, length);
      std::memcpy(at, bytes, part);
      size_ += part;
      bytes += part;
      n -= part;
    }
  }
  // Reads at most max bytes from fd into the room at the end; recv's result.
  ssize_t ReadFrom(int fd, size_t max) {
    const auto [at, length] = FreeSpan();
    // Reading only into the one free span means a single call stops at the ring's end; the next
    // read goes on from the start.
    const ssize_t got = ::recv(fd, at, std::min(length, max), 0);
    if (got > 0) size_ += static_cast<size_t>(got);
    return got;
  }
  // Sends what the socket takes; false on an error of the socket.
  bool Flush(int fd) {
    while (size_ > 0) {
      // Each send stops at the ring's end, so a wrapped ring takes two sends.
      const size_t length = std::min(size_, data_.size() - head_);
      const ssize_t sent = ::send(fd, data_.data() + head_, length, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        head_ = (head_ + static_cast<size_t>(sent)) % data_.size();
        size_ -= static_cast<size_t>(sent);
      } else if (sent < 0 && errno == EINTR) {
        continue;
      } else {
        // A full socket ends the flush with true, and the rest waits for POLLOUT on a later turn.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return false;
      }
    }
    // Resetting head when the ring is empty gives the next read one whole free span.
    if (size_ == 0) head_ = 0;
    return true;
  }

 private:
  // The free bytes that follow each other from the end of what is kept.
  std::pair<char*, size_t> FreeSpan() {
    // Example: capacity 10, head 7 and size 5 give tail 2, and the free span 2..7 holds 5 bytes,
    // which is the Room. With head 2 and size 3, tail is 5 and the span runs to the end, 5 bytes.
    const size_t tail = (head_ + size_) % data_.size();
    const size_t length = tail < head_ ? head_ - tail : data_.size() - tail;
    return {data_.data() + tail, std::min(length, Room())};
  }

  std::vector<char> data_;
  size_t head_ = 0;
  size_t size_ = 0;
};

// A connection whose hello is not complete yet; in holds the bytes received so far.
struct TPending {
  TFd fd;
  std::string in;
  int64_t since = 0;
  bool dead = false;
};

// A side with an accepted hello that waits for its member's matching hello.
struct TWaiting {
  TFd fd;
  rp::TRelayHello hello;
  std::string early;  // bytes that came after the hello, for the member
  int64_t since = 0;
  bool dead = false;
};

struct TSide {
  TFd fd;
  std::string name;
  TOutBuffer out;          // bytes for this side
  bool readEnded = false;  // this side sent its end
  bool writeShut = false;  // this side was sent the end of the other's bytes
};

// One bucket limits both directions together; last is when bytes last moved (or when the session
// was created), used for idle expiry.
struct TSession {
  TSession(int64_t rate, int64_t now) : bucket(rate, now), last(now) {}
  TSide sides[2];
  TBucket bucket;
  int64_t last;
  uint64_t bytes = 0;
  bool dead = false;
};

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Writes a short line to a fresh socket, as far as it takes it at once.
void SendLine(int fd, const std::string& line) {
  (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

class TRelayServer::TLoop {
 public:
  // Missing clocks default to time() seconds for tickets and steady milliseconds for deadlines.
  TLoop(TRelayOptions options, const TRelayTickets& tickets, TLoggedIn loggedIn, TLog log,
        TWallClock wallClock, TSteadyClock steadyClock)
      : options_(std::move(options)),
        tickets_(tickets),
        loggedIn_(std::move(loggedIn)),
        log_(std::move(log)),
        wallClock_(wallClock ? std::move(wallClock)
                             : TWallClock([] { return static_cast<int64_t>(std::time(nullptr)); })),
        steadyClock_(steadyClock ? std::move(steadyClock) : TSteadyClock(SteadyMs)),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  // Returns the port actually bound, so port 0 yields the one the kernel chose, or -1 with error
  // set; a negative port becomes 0.
  int Bind(std::string& error) {
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(std::max(options_.port, 0));
    const std::string host = options_.host.empty() ? "0.0.0.0" : options_.host;
    const int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (status != 0) {
      error = "relay address " + host + ": " + gai_strerror(status);
      return -1;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, &freeaddrinfo);
    TFd fd(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int on = 1;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (fd.Get() < 0 || ::bind(fd.Get(), found->ai_addr, found->ai_addrlen) != 0 ||
        ::listen(fd.Get(), 64) != 0) {
      error = "relay port " + host + ":" + port + ": " + std::strerror(errno);
      return -1;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&bound), &length);
    char service[16] = {};
    ::getnameinfo(reinterpret_cast<sockaddr*>(&bound), length, nullptr, 0, service, sizeof service,
                  NI_NUMERICSERV);
    listen_ = std::move(fd);
    // The numeric service string from getnameinfo is the bound port.
    return std::atoi(service);
  }

  // Turn repeats until Stop; sessions still open at that point are logged as parted.
  void Run() {
    while (!stop_.load(std::memory_order_acquire)) Turn();
    for (auto& session : sessions_) Log(Parted(*session, "the relay stops"));
  }

  // Called from another thread: the eventfd write makes a blocked poll return, so the flag is seen
  // within one turn.
  void Stop() {
    stop_.store(true, std::memory_order_release);
    const uint64_t one = 1;
    (void)!::write(wake_.Get(), &one, sizeof one);
  }

  // The counters are atomics, so other threads can read them while the loop runs.
  TRelayCounts Counts() const {
    TRelayCounts counts;
    counts.sessions = sessionsJoined_.load();
    counts.refused = refused_.load();
    counts.bytes = bytes_.load();
    counts.turns = turns_.load();
    return counts;
  }

 private:
  enum class TKind { kWake, kListen, kPending, kWaiting, kSide };
  // Maps each pollfd back to its owner: an index into pending_, waiting_ or sessions_, plus the
  // side for a session.
  struct TRef {
    TKind kind;
    size_t index;
    int side;
  };

  void Log(const std::string& line) const {
    if (log_) log_(line);
  }

  // Each session holds two sockets.
  size_t Connections() const { return pending_.size() + waiting_.size() + 2 * sessions_.size(); }

  // An account's bucket is made on first use and starts full.
  TBucket& AccountBucket(const std::string& name, int64_t now) {
    auto it = accounts_.find(name);
    if (it == accounts_.end())
      it = accounts_.emplace(name, TBucket(options_.accountRate, now)).first;
    return it->second;
  }

  // What side i of session may read now.
  size_t Allowance(TSession& session, int i, int64_t now) {
    const TSide& other = session.sides[1 - i];
    // Pending can exceed bufferSize by the answer line and the early bytes, so the room is clamped
    // at 0.
    const size_t room =
        options_.bufferSize > other.out.Pending() ? options_.bufferSize - other.out.Pending() : 0;
    return std::min({room, other.out.Room(), kReadChunk, session.bucket.Allowance(),
                     AccountBucket(session.sides[i].name, now).Allowance()});
  }

  void Turn() {
    turns_.fetch_add(1, std::memory_order_relaxed);
    const int64_t now = steadyClock_();
    std::vector<pollfd> fds;
    std::vector<TRef> refs;
    const auto add = [&](int fd, short events, TRef ref) {
      fds.push_back(pollfd{fd, events, 0});
      refs.push_back(ref);
    };
    int64_t wait = kLongestWaitMs;
    add(wake_.Get(), POLLIN, {TKind::kWake, 0, 0});
    // Listening pauses once the connections reach two per allowed session plus kExtraPending; the
    // kernel's backlog holds the rest.
    if (Connections() < 2 * options_.maxSessions + kExtraPending) {
      add(listen_.Get(), POLLIN, {TKind::kListen, 0, 0});
    }
    for (size_t i = 0; i < pending_.size(); ++i)
      add(pending_[i]->fd.Get(), POLLIN, {TKind::kPending, i, 0});
    for (size_t i = 0; i < waiting_.size(); ++i)
      add(waiting_[i]->fd.Get(), POLLIN, {TKind::kWaiting, i, 0});
    // Buckets are refilled before this turn's allowances are computed.
    for (auto& [name, bucket] : accounts_) bucket.Refill(now);
    for (size_t s = 0; s < sessions_.size(); ++s) {
      TSession& session = *sessions_[s];
      session.bucket.Refill(now);
      for (int i = 0; i < 2; ++i) {
        TSide& side = session.sides[i];
        short events = 0;
        if (side.out.Pending() > 0) events |= POLLOUT;
        if (!side.readEnded) {
          if (Allowance(session, i, now) > 0) {
            events |= POLLIN;
          } else {
            // Held back by a rate: look again when a byte may pass.
            wait = std::min({wait, std::max<int64_t>(1, session.bucket.WaitMs()),
                             std::max<int64_t>(1, AccountBucket(side.name, now).WaitMs())});
          }
        }
        // A side done both ways waits for nothing more (and would report its hang-up on and on).
        if (side.readEnded && side.writeShut) continue;
        // A side asking for no events is still polled, since POLLHUP and POLLERR are always
        // reported and must reach Serve.
        add(side.fd.Get(), events, {TKind::kSide, s, i});
      }
    }
    // The timeout falls below 250 ms when a rate is holding a side back.
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait));
    // On an error other than EINTR the turn ends without expiry or sweep, and the next turn polls
    // again.
    if (ready < 0 && errno != EINTR) return;
    const int64_t after = steadyClock_();
    // refs hold indexes, and entries are only marked dead during the turn, so every index stays
    // valid until Sweep.
    for (size_t k = 0; ready > 0 && k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      const TRef& ref = refs[k];
      switch (ref.kind) {
        case TKind::kWake: {
          uint64_t value = 0;
          (void)!::read(wake_.Get(), &value, sizeof value);
          break;
        }
        case TKind::kListen:
          Accept(after);
          break;
        case TKind::kPending:
          ReadHello(*pending_[ref.index], after);
          break;
        case TKind::kWaiting:
          ReadWaiting(*waiting_[ref.index]);
          break;
        case TKind::kSide:
          Serve(*sessions_[ref.index], ref.side, fds[k].revents, after);
          break;
      }
    }
    Expire(after);
    Sweep();
  }

  void Accept(int64_t now) {
    for (;;) {
      // Accepts until accept4 fails, which is EAGAIN once the backlog is empty.
      const int fd = ::accept4(listen_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
      auto pending = std::make_unique<TPending>();
      pending->fd = TFd(fd);
      pending->since = now;
      pending_.push_back(std::move(pending));
    }
  }

  // The refusal is a single line sent without waiting, and the socket closes right after it.
  void Refuse(TFd& fd, const char* reason) {
    refused_.fetch_add(1, std::memory_order_relaxed);
    SendLine(fd.Get(), std::string("no ") + reason + "\n");
    fd.Reset();
  }

  void ReadHello(TPending& pending, int64_t now) {
    char buffer[rp::kMaxHelloLength];
    // Reads no more than what is left of the hello bound, and at least one byte.
    const size_t room = rp::kMaxHelloLength - std::min(pending.in.size(), rp::kMaxHelloLength);
    const ssize_t n = ::recv(pending.fd.Get(), buffer, std::max<size_t>(room, 1), 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // The peer closed, or an error came, before a full hello.
    if (n <= 0) {
      pending.dead = true;
      return;
    }
    pending.in.append(buffer, static_cast<size_t>(n));
    const rp::THelloParse parsed = rp::ParseHello(pending.in);
    if (parsed.state == rp::THelloState::kIncomplete) return;
    // Whatever happens from here, the pending entry is finished: its socket is either refused or
    // moved elsewhere.
    pending.dead = true;
    if (parsed.state == rp::THelloState::kBad) {
      Log("relay: refused a hello that does not parse");
      Refuse(pending.fd, rp::kRefusedBadHello);
      return;
    }
    const rp::TRelayHello& hello = parsed.hello;
    // The ticket must hold at the current wall-clock time, the name must be logged in, and no one
    // can name themselves as member.
    if (hello.name == hello.member || !tickets_.Holds(hello, wallClock_()) ||
        !loggedIn_(hello.name)) {
      Log("relay: refused " + hello.name + " for " + hello.member + ": no valid ticket or login");
      Refuse(pending.fd, rp::kRefusedTicket);
      return;
    }
    // Bytes that followed the hello are handed to the member once the two are joined.
    std::string early = pending.in.substr(parsed.consumed);
    for (auto& waiting : waiting_) {
      if (waiting->dead) continue;
      if (waiting->hello.name == hello.member && waiting->hello.member == hello.name) {
        Join(*waiting, std::move(pending.fd), hello, std::move(early), now);
        return;
      }
      if (waiting->hello.name == hello.name && waiting->hello.member == hello.member) {
        // The same side again (its earlier try was lost): the newer one waits.
        Refuse(waiting->fd, rp::kRefusedReplaced);
        waiting->dead = true;
      }
    }
    // Waiting sides count against maxSessions, since each one becomes a session when joined.
    if (LiveWaiting() + sessions_.size() >= options_.maxSessions) {
      Log("relay: refused " + hello.name + " for " + hello.member + ": " +
          std::to_string(options_.maxSessions) + " sessions");
      Refuse(pending.fd, rp::kRefusedBusy);
      return;
    }
    auto waiting = std::make_unique<TWaiting>();
    waiting->fd = std::move(pending.fd);
    waiting->hello = hello;
    waiting->early = std::move(early);
    waiting->since = now;
    waiting_.push_back(std::move(waiting));
  }

  size_t LiveWaiting() const {
    return static_cast<size_t>(
        std::count_if(waiting_.begin(), waiting_.end(), [](const auto& w) { return !w->dead; }));
  }

  // A waiting side sends nothing before its answer; what it does send is kept
  // for its member, within the buffer bound.
  void ReadWaiting(TWaiting& waiting) {
    char buffer[4096];
    const ssize_t n = ::recv(waiting.fd.Get(), buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // Early bytes are capped at half the buffer bound; going past that drops the waiting side.
    if (n <= 0 || waiting.early.size() + static_cast<size_t>(n) > options_.bufferSize / 2) {
      waiting.dead = true;
      return;
    }
    waiting.early.append(buffer, static_cast<size_t>(n));
  }

  void Join(TWaiting& waiting, TFd fd, const rp::TRelayHello& hello, std::string early,
            int64_t now) {
    // The waiting entry gives up its socket here and is removed by Sweep.
    waiting.dead = true;
    auto session = std::make_unique<TSession>(options_.sessionRate, now);
    TSide& first = session->sides[0];
    TSide& second = session->sides[1];
    // The capacity exceeds bufferSize by kAnswerRoom, so the answer line and the early bytes fit
    // beside relayed data.
    for (TSide* side : {&first, &second}) side->out = TOutBuffer(options_.bufferSize + kAnswerRoom);
    first.fd = std::move(waiting.fd);
    first.name = waiting.hello.name;
    second.fd = std::move(fd);
    second.name = hello.name;
    // The side whose name sorts first opens the link.
    const bool firstConnects = first.name < second.name;
    const std::string connect = std::string(rp::kAnswerConnect) + "\n";
    const std::string accept = std::string(rp::kAnswerAccept) + "\n";
    const std::string& firstAnswer = firstConnects ? connect : accept;
    const std::string& secondAnswer = firstConnects ? accept : connect;
    first.out.Append(firstAnswer.data(), firstAnswer.size());
    second.out.Append(secondAnswer.data(), secondAnswer.size());
    // Each side's early bytes go to the other side, after that side's answer line.
    second.out.Append(waiting.early.data(), waiting.early.size());
    first.out.Append(early.data(), early.size());
    sessionsJoined_.fetch_add(1, std::memory_order_relaxed);
    Log("relay: joined " + (firstConnects ? first.name : second.name) + " and " +
        (firstConnects ? second.name : first.name));
    sessions_.push_back(std::move(session));
  }

  // The order within a call is: fatal events, flush, read, passing on ends, and closing once both
  // directions are shut.
  void Serve(TSession& session, int i, short revents, int64_t now) {
    if (session.dead) return;
    TSide& side = session.sides[i];
    TSide& other = session.sides[1 - i];
    // A hang-up before this side was sent its end: the program is gone.
    if ((revents & POLLERR) != 0 ||
        ((revents & POLLHUP) != 0 && side.readEnded && !side.writeShut)) {
      Log(Parted(session, "a side is gone"));
      session.dead = true;
      return;
    }
    if ((revents & POLLOUT) != 0) {
      if (!side.out.Flush(side.fd.Get())) {
        Log(Parted(session, "a side failed"));
        session.dead = true;
        return;
      }
    }
    // POLLHUP also leads to a read, so the end of the stream (a read of 0) is seen.
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !side.readEnded) {
      const size_t allowance = Allowance(session, i, now);
      if (allowance > 0) {
        // Reading straight into the other side's ring avoids a copy; the ring is then flushed at
        // once.
        const ssize_t n = other.out.ReadFrom(side.fd.Get(), allowance);
        if (n > 0) {
          const auto got = static_cast<size_t>(n);
          session.bucket.Take(got);
          AccountBucket(side.name, now).Take(got);
          session.bytes += got;
          session.last = now;
          bytes_.fetch_add(got, std::memory_order_relaxed);
          if (!other.out.Flush(other.fd.Get())) {
            Log(Parted(session, "a side failed"));
            session.dead = true;
            return;
          }
        } else if (n == 0) {
          // A zero read is this side's end; it is passed on below once the other side's ring has
          // drained.
          side.readEnded = true;
        } else if (errno != EAGAIN && errno != EINTR) {
          Log(Parted(session, "a side failed"));
          session.dead = true;
          return;
        }
      }
    }
    // An end passes on once the bytes before it have.
    for (TSide* to : {&side, &other}) {
      const TSide& from = to == &side ? other : side;
      // Example: this side's read has ended but other.out still holds 10 bytes, so there is no
      // shutdown yet. Once a flush empties that ring, SHUT_WR goes to the other side.
      if (from.readEnded && !to->writeShut && to->out.Pending() == 0) {
        ::shutdown(to->fd.Get(), SHUT_WR);
        to->writeShut = true;
      }
    }
    // Both directions are shut, so the session is complete.
    if (side.writeShut && other.writeShut) {
      Log(Parted(session, "both ended"));
      session.dead = true;
    }
  }

  std::string Parted(const TSession& session, const char* why) const {
    return "relay: " + session.sides[0].name + " and " + session.sides[1].name + " parted after " +
           std::to_string(session.bytes) + " bytes (" + why + ")";
  }

  // Pending sides get helloTimeout; waiting sides and sessions share idleTimeout, with sessions
  // measured from the last bytes moved.
  void Expire(int64_t now) {
    const int64_t idle = options_.idleTimeout.count();
    for (auto& pending : pending_) {
      if (!pending->dead && now - pending->since > options_.helloTimeout.count()) {
        pending->dead = true;
      }
    }
    for (auto& waiting : waiting_) {
      if (!waiting->dead && now - waiting->since > idle) {
        Log("relay: " + waiting->hello.name + " waited for " + waiting->hello.member + " in vain");
        waiting->dead = true;
      }
    }
    for (auto& session : sessions_) {
      if (!session->dead && now - session->last > idle) {
        Log(Parted(*session, "idle"));
        session->dead = true;
      }
    }
  }

  void Sweep() {
    const auto dead = [](const auto& entry) { return entry->dead; };
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(), dead), pending_.end());
    waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(), dead), waiting_.end());
    sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(), dead), sessions_.end());
    // An account's bucket goes with its last session, once it has refilled.
    std::set<std::string> active;
    for (const auto& session : sessions_) {
      active.insert(session->sides[0].name);
      active.insert(session->sides[1].name);
    }
    for (auto it = accounts_.begin(); it != accounts_.end();) {
      // An account with no session keeps its bucket until the bucket has refilled, so leaving and
      // returning does not reset a spent rate.
      it = active.count(it->first) == 0 && it->second.Full() ? accounts_.erase(it) : std::next(it);
    }
  }

  const TRelayOptions options_;
  const TRelayTickets& tickets_;
  const TLoggedIn loggedIn_;
  const TLog log_;
  const TWallClock wallClock_;
  const TSteadyClock steadyClock_;
  TFd wake_;
  TFd listen_;
  // Stop writes this flag from another thread.
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sessionsJoined_{0};
  std::atomic<uint64_t> refused_{0};
  std::atomic<uint64_t> bytes_{0};
  std::atomic<uint64_t> turns_{0};
  // The loop's thread only:
  std::vector<std::unique_ptr<TPending>> pending_;
  std::vector<std::unique_ptr<TWaiting>> waiting_;
  std::vector<std::unique_ptr<TSession>> sessions_;
  std::map<std::string, TBucket> accounts_;
};

TRelayServer::TRelayServer(TRelayOptions options, const TRelayTickets& tickets, TLoggedIn loggedIn,
                           TLog log, TWallClock wallClock, TSteadyClock steadyClock)
    : loop_(std::make_unique<TLoop>(std::move(options), tickets, std::move(loggedIn),
                                    std::move(log), std::move(wallClock), std::move(steadyClock))) {
}

// Stopping and joining here keeps the loop's thread from outliving the object.
TRelayServer::~TRelayServer() {
  Stop();
}

int TRelayServer::Bind(std::string& error) {
  return loop_->Bind(error);
}

void TRelayServer::Start() {
  // Calling Start while the thread runs does nothing.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { loop_->Run(); });
}

// Also run by the destructor; the join waits for the current turn, which the eventfd cuts short.
void TRelayServer::Stop() {
  loop_->Stop();
  if (thread_.joinable()) thread_.join();
}

TRelayCounts TRelayServer::Counts() const {
  return loop_->Counts();
}

}  // namespace tarnix::service
