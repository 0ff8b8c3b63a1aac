/*
 * An HTTP/1.1 front end driven by one epoll event thread, with optional TLS through OpenSSL. Bind
 * opens listening sockets, and Run registers them together with an eventfd wake descriptor and a
 * worker pool, then loops: accepting, reading, parsing and writing. Each connection moves from
 * reading to working to writing and back to reading. A parsed request goes first to the handler's
 * Screen on the event thread; if Screen does not answer it, Handle runs on a worker, and the
 * result comes back through the completions vector under a mutex plus a write to the eventfd.
 * Drain sets an atomic flag and wakes the loop, which then stops accepting and ends Run once
 * nothing is open or in flight, or when the drain deadline passes.
 */
#include "service/HttpFront.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "service/UniqueFd.h"
#include "service/WorkerPool.h"

namespace tarnix::service {
namespace {

using Clock = std::chrono::steady_clock;

// This is the epoll_wait timeout, so timeouts get checked about every 100 ms even when no event
// arrives.
constexpr auto kSweepInterval = std::chrono::milliseconds(100);
// The tag of the eventfd in epoll data, told apart from listener indexes and connection ids by its
// value.
constexpr uint64_t kWakeId = 0xFFFF'FFFF'FFFF'FFFFull;
// Epoll data carries either a listener index (below 2^32) or a connection id (2^32 and up), so Run
// tells them apart with one comparison.
constexpr uint64_t kFirstConnectionId = 1ull << 32;  // below: listener indexes

// Lets unique_ptr free a connection's SSL object with SSL_free when the connection is erased.
struct TSslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// In kReading a connection waits for or parses a request, in kWorking a worker holds its request,
// and in kWriting its reply is being sent.
enum class EState { kReading, kWorking, kWriting };
// kOk means finished (all written, or the read limit reached), kAgain means the call would block,
// and kClosed means the peer is gone or an error occurred.
enum class EIo { kOk, kAgain, kClosed };

// A listening socket. metrics is passed on to the handler in each request's context, and tls is
// null for plain HTTP.
struct TListener {
  TFd fd;
  bool metrics = false;
  std::shared_ptr<SSL_CTX> tls;
};

// One accepted socket and its progress, owned by the connections map under its id.
struct TConnection {
  uint64_t id = 0;
  TFd fd;
  std::string addr;
  std::string key;  // what the per-address cap counts by
  const TListener* listener = nullptr;
  std::unique_ptr<SSL, TSslDeleter> ssl;
  bool handshakeDone = false;
  EState state = EState::kReading;
  std::string in;
  bool started = false;     // bytes toward the next request arrived
  Clock::time_point since;  // reading: first byte, or idle since; writing: reply start
  std::string out;
  // The number of bytes of out already sent.
  size_t outAt = 0;
  bool closeAfter = false;
  bool tlsWantsOther = false;  // TLS needs the other direction to go on
  // The epoll mask last registered, so that Watch can skip epoll_ctl when nothing changes.
  uint32_t events = 0;
};

// A worker's result handed back to the event thread. id finds the connection, which may have been
// closed by then.
struct TCompletion {
  uint64_t id = 0;
  bool keepAlive = false;
  bool head = false;
  THttpResponse response;
};

// Any status not listed here gets "Unknown" in the status line.
const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

// IPv4-mapped IPv6 addresses are printed as IPv4, so a dual-stack listener reports the same text
// as an IPv4 one. Other address families give an empty text.
std::string AddressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      // Bytes 12 to 15 of a mapped address hold the IPv4 address.
      inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    }
  }
  return text;
}

// What the per-address limits count by: an IPv4 address, or an IPv6 /64 (the
// least a single subscriber gets, so one cannot pose as many by the address).
std::string ClientKey(const sockaddr_storage& address, const std::string& text) {
  if (address.ss_family != AF_INET6) return text;
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
  if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) return text;
  in6_addr prefix = v6->sin6_addr;
  // Example: 2001:db8:1:2:aaaa:bbbb:cccc:dddd keeps only its first 8 bytes and becomes
  // "2001:db8:1:2::/64".
  std::memset(&prefix.s6_addr[8], 0, 8);
  char out[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &prefix, out, sizeof out);
  return std::string(out) + "/64";
}

// The body is the status and CRLF, such as "503\r\n". The other fields keep THttpResponse's
// defaults.
THttpResponse FrontReply(int status) {
  THttpResponse response;
  response.status = status;
  response.body = std::to_string(status) + "\r\n";
  return response;
}

}  // namespace

// kCount, and any value outside the enumeration, give "unknown".
const char* RefusalName(ERefusal reason) {
  switch (reason) {
    case ERefusal::kPerAddress:
      return "per_address";
    case ERefusal::kFull:
      return "full";
    case ERefusal::kDroppedForNew:
      return "dropped_for_new";
    case ERefusal::kRequestTimeout:
      return "request_timeout";
    case ERefusal::kWriteTimeout:
      return "write_timeout";
    case ERefusal::kTlsHandshake:
      return "tls_handshake";
    case ERefusal::kBadRequest:
      return "bad_request";
    case ERefusal::kTooLarge:
      return "too_large";
    case ERefusal::kBusy:
      return "busy";
    case ERefusal::kCount:
      break;
  }
  return "unknown";
}

// Workers use only handler, wake and the completions guarded by completionMutex. Drain uses
// drainRequested and wake. Everything else is used by the thread in Run (listeners also by Bind).
struct THttpFront::TImpl {
  // The eventfd is made at construction so that Drain can write to it before Run; Run reports a
  // failure to create it.
  TImpl(THttpFront& front, IRequestHandler& h, TFrontOptions o)
      : owner(front), handler(h), options(o), wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

  THttpFront& owner;
  IRequestHandler& handler;
  const TFrontOptions options;
  std::vector<std::unique_ptr<TListener>> listeners;
  TFd epoll;
  TFd wake;
  std::atomic<bool> drainRequested{false};
  bool draining = false;
  // Once reached, Run ends even if connections are still open.
  Clock::time_point drainDeadline;
  std::unordered_map<uint64_t, std::unique_ptr<TConnection>> connections;
  // Counts open connections per ClientKey. A key is erased when its count reaches 0, so only keys
  // with open connections stay in the map.
  std::unordered_map<std::string, size_t> perAddress;
  // The id only ever increases, so a late completion for a closed connection never matches a newer
  // one.
  uint64_t nextId = kFirstConnectionId;
  long inFlight = 0;  // requests with the workers; event thread only
  std::unique_ptr<TWorkerPool> pool;

  std::mutex completionMutex;
  std::vector<TCompletion> completions;  // guarded by completionMutex

  // Relaxed ordering is enough because readers need only each counter's total.
  void Count(ERefusal reason) {
    owner.stats_.refused[static_cast<size_t>(reason)].fetch_add(1, std::memory_order_relaxed);
  }

  // kWorking leaves the mask at 0, so while a worker holds the request, only the hang-ups and
  // errors that epoll always reports arrive. tlsWantsOther adds the opposite direction when
  // OpenSSL asks for it.
  void Watch(TConnection& c) {
    uint32_t events = 0;
    if (c.state == EState::kReading) events = EPOLLIN | (c.tlsWantsOther ? EPOLLOUT : 0u);
    if (c.state == EState::kWriting) events = EPOLLOUT | (c.tlsWantsOther ? EPOLLIN : 0u);
    if (events == c.events) return;
    epoll_event event{};
    event.events = events;
    event.data.u64 = c.id;
    ::epoll_ctl(epoll.Get(), EPOLL_CTL_MOD, c.fd.Get(), &event);
    c.events = events;
  }

  // An unknown id is ignored, so closing twice, or closing after a timeout, is harmless. The
  // socket leaves epoll before the connection is erased.
  void Close(uint64_t id) {
    const auto it = connections.find(id);
    if (it == connections.end()) return;
    TConnection& c = *it->second;
    ::epoll_ctl(epoll.Get(), EPOLL_CTL_DEL, c.fd.Get(), nullptr);
    // Sends a TLS close_notify only when the handshake has finished; no reply from the peer is
    // awaited.
    if (c.ssl && c.handshakeDone) SSL_shutdown(c.ssl.get());
    const auto count = perAddress.find(c.key);
    if (count != perAddress.end() && --count->second == 0) perAddress.erase(count);
    connections.erase(it);
    // stats_.open is kept equal to connections.size() after every change.
    owner.stats_.open.store(static_cast<long>(connections.size()), std::memory_order_relaxed);
  }

  // Accepts until accept4 fails, clearing the whole backlog in one round.
  void Accept(TListener& listener, Clock::time_point now) {
    for (;;) {
      sockaddr_storage address{};
      socklen_t length = sizeof address;
      TFd fd(::accept4(listener.fd.Get(), reinterpret_cast<sockaddr*>(&address), &length,
                       SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (fd.Get() < 0) {
        // EINTR, and a client gone before the accept (ECONNABORTED), do not end the loop.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN, or out of descriptors: the next round tries again
      }
      if (draining) continue;
      std::string addr = AddressText(address);
      std::string key = ClientKey(address, addr);
      const auto counted = perAddress.find(key);
      // A key already at maxPerAddress has its new socket dropped, which is counted as
      // kPerAddress.
      if (counted != perAddress.end() && counted->second >= options.maxPerAddress) {
        Count(ERefusal::kPerAddress);
        continue;
      }
      // When full, the reading connection that has waited longest is closed to make room, whether
      // it is idle or mid-request. If every connection is working or writing, the newcomer is
      // refused as kFull.
      if (connections.size() >= options.maxConnections) {
        TConnection* oldest = nullptr;
        for (const auto& [id, c] : connections) {
          if (c->state != EState::kReading) continue;
          // Longest in its state; of equals, the one connected first.
          if (oldest == nullptr || c->since < oldest->since ||
              (c->since == oldest->since && c->id < oldest->id))
            oldest = c.get();
        }
        if (oldest == nullptr) {
          Count(ERefusal::kFull);
          continue;
        }
        Count(ERefusal::kDroppedForNew);
        Close(oldest->id);
      }
      auto c = std::make_unique<TConnection>();
      c->id = nextId++;
      c->addr = std::move(addr);
      c->key = std::move(key);
      c->listener = &listener;
      // Stamping since at accept makes idleTimeout apply until the first byte arrives.
      c->since = now;
      if (listener.tls) {
        c->ssl.reset(SSL_new(listener.tls.get()));
        // If the SSL object cannot be set up, the socket is dropped before anything counts it.
        if (!c->ssl || SSL_set_fd(c->ssl.get(), fd.Get()) != 1) continue;
        // Sets the server side of the handshake; ReadSome drives the handshake itself.
        SSL_set_accept_state(c->ssl.get());
      }
      const int one = 1;
      ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = c->id;
      // If registration fails, the socket is dropped before perAddress is raised, which keeps the
      // counts in step with Close.
      if (::epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, fd.Get(), &event) != 0) continue;
      c->events = EPOLLIN;
      c->fd = std::move(fd);
      ++perAddress[c->key];
      connections.emplace(c->id, std::move(c));
      owner.stats_.open.store(static_cast<long>(connections.size()), std::memory_order_relaxed);
    }
  }

  // Reads what is there, up to the most a request may take.
  EIo ReadSome(TConnection& c) {
    // The cap is the largest head and body plus 4096 bytes of slack; past it, reading stops with
    // kOk and the parser decides (kTooLarge). Example: 8192 and 1048576 give 1060864 bytes. One
    // read can overshoot the cap by up to 16383 bytes.
    const size_t limit = options.maxHeadBytes + options.maxBodyBytes + 4096;
    char buffer[16384];
    while (c.in.size() < limit) {
      // Cleared on each round so that only OpenSSL's latest wish counts.
      c.tlsWantsOther = false;
      if (c.ssl) {
        // The handshake completes here, before the first SSL_read. WANT_WRITE makes Watch also
        // wait for EPOLLOUT.
        if (!c.handshakeDone) {
          const int done = SSL_do_handshake(c.ssl.get());
          if (done != 1) {
            const int error = SSL_get_error(c.ssl.get(), done);
            if (error == SSL_ERROR_WANT_READ) return EIo::kAgain;
            if (error == SSL_ERROR_WANT_WRITE) {
              c.tlsWantsOther = true;
              return EIo::kAgain;
            }
            // Any other handshake failure closes the connection and is counted.
            Count(ERefusal::kTlsHandshake);
            return EIo::kClosed;
          }
          c.handshakeDone = true;
        }
        const int got = SSL_read(c.ssl.get(), buffer, sizeof buffer);
        if (got > 0) {
          c.in.append(buffer, static_cast<size_t>(got));
          continue;
        }
        const int error = SSL_get_error(c.ssl.get(), got);
        if (error == SSL_ERROR_WANT_READ) return EIo::kAgain;
        if (error == SSL_ERROR_WANT_WRITE) {
          c.tlsWantsOther = true;
          return EIo::kAgain;
        }
        // A clean TLS close from the peer and every other error both end the connection.
        return EIo::kClosed;
      }
      const ssize_t got = ::recv(c.fd.Get(), buffer, sizeof buffer, 0);
      if (got > 0) {
        c.in.append(buffer, static_cast<size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return EIo::kAgain;
      } else {
        // A recv of 0, an orderly close by the peer, lands here as well.
        return EIo::kClosed;
      }
    }
    return EIo::kOk;
  }

  EIo WriteSome(TConnection& c) {
    while (c.outAt < c.out.size()) {
      c.tlsWantsOther = false;
      const size_t left = c.out.size() - c.outAt;
      if (c.ssl) {
        const int put = SSL_write(c.ssl.get(), c.out.data() + c.outAt,
                                  static_cast<int>(std::min<size_t>(left, 1 << 20)));
        if (put > 0) {
          c.outAt += static_cast<size_t>(put);
          continue;
        }
        const int error = SSL_get_error(c.ssl.get(), put);
        if (error == SSL_ERROR_WANT_WRITE) return EIo::kAgain;
        // OpenSSL may need to read before it can write; tlsWantsOther makes Watch add EPOLLIN.
        if (error == SSL_ERROR_WANT_READ) {
          c.tlsWantsOther = true;
          return EIo::kAgain;
        }
        return EIo::kClosed;
      }
      // MSG_NOSIGNAL makes a send to a reset peer fail with EPIPE instead of raising SIGPIPE.
      const ssize_t put = ::send(c.fd.Get(), c.out.data() + c.outAt, left, MSG_NOSIGNAL);
      if (put > 0) {
        c.outAt += static_cast<size_t>(put);
      } else if (put < 0 && errno == EINTR) {
        continue;
      } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return EIo::kAgain;
      } else {
        return EIo::kClosed;
      }
    }
    return EIo::kOk;
  }

  void StartReply(TConnection& c, bool keepAlive, bool head, const THttpResponse& response,
                  Clock::time_point now) {
    // During a drain every reply ends its connection.
    c.closeAfter = !keepAlive || draining;
    // Content-Length is the real body length even for HEAD, whose body is left out below.
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                      ReasonPhrase(response.status) + "\r\nContent-Type: " + response.contentType +
                      "\r\nContent-Length: " + std::to_string(response.body.size()) +
                      "\r\nCache-Control: no-cache\r\n";
    // The handler's extra headers follow the fixed ones exactly as given.
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    out += c.closeAfter ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    if (!head) out += response.body;
    c.out = std::move(out);
    c.outAt = 0;
    c.state = EState::kWriting;
    // The write timeout counts from the start of the reply.
    c.since = now;
  }

  // Answers from the event thread itself (refusals and the front's own replies).
  void ReplyHere(TConnection& c, const THttpRequest* request, const THttpResponse& response,
                 bool keepAlive, Clock::time_point now) {
    // Replied sees every answer made here; request is null when the head could not be parsed.
    handler.Replied(request, TRequestContext{c.addr, c.key, c.listener->metrics, now}, response);
    StartReply(c, keepAlive, request != nullptr && request->method == "HEAD", response, now);
  }

  // Screen may answer at once on the event thread. Otherwise the request is copied into a job for
  // the pool, and the connection waits in kWorking.
  void Dispatch(TConnection& c, THttpRequest request, Clock::time_point now) {
    TRequestContext context{c.addr, c.key, c.listener->metrics, now};
    if (draining) request.keepAlive = false;
    if (std::optional<THttpResponse> early = handler.Screen(request, context)) {
      ReplyHere(c, &request, *early, request.keepAlive, now);
      return;
    }
    const uint64_t id = c.id;
    const bool keepAlive = request.keepAlive;
    const bool head = request.method == "HEAD";
    // The request and context are captured by value, and the connection only by id, because the
    // connection may be closed before the job runs.
    auto job = [this, id, keepAlive, head, request, context] {
      // Handle and Replied run on the worker thread.
      TCompletion done{id, keepAlive, head, handler.Handle(request, context)};
      handler.Replied(&request, context, done.response);
      {
        std::scoped_lock lock(completionMutex);
        completions.push_back(std::move(done));
      }
      const uint64_t one = 1;
      // Writes to the eventfd add up, so a single read in TakeCompletions clears them all.
      [[maybe_unused]] const ssize_t ignored = ::write(wake.Get(), &one, sizeof one);
    };
    // When the pool refuses the job, the client gets 503 with Retry-After: 1, and the connection
    // closes after the reply.
    if (!pool->TrySubmit(std::move(job))) {
      Count(ERefusal::kBusy);
      THttpResponse busy = FrontReply(503);
      busy.headers.emplace_back("Retry-After", "1");
      ReplyHere(c, &request, busy, false, now);
      return;
    }
    // TakeCompletions counts this back down; a drain waits for it to reach 0.
    ++inFlight;
    c.state = EState::kWorking;
  }

  // Moves a connection on as far as it goes without waiting: reads, parses,
  // dispatches, writes, and reads again for the next request on the connection.
  void Pump(uint64_t id, Clock::time_point now) {
    // After a keep-alive reply the loop returns to reading and may parse a pipelined request
    // already in c.in before reading again.
    for (;;) {
      const auto it = connections.find(id);
      if (it == connections.end()) return;
      TConnection& c = *it->second;
      if (c.state == EState::kWorking) return Watch(c);
      if (c.state == EState::kWriting) {
        const EIo io = WriteSome(c);
        if (io == EIo::kClosed) return Close(id);
        if (io == EIo::kAgain) return Watch(c);
        c.out.clear();
        c.outAt = 0;
        if (c.closeAfter) return Close(id);
        c.state = EState::kReading;
        // Bytes of the next request already buffered make requestTimeout, rather than idleTimeout,
        // apply.
        c.started = !c.in.empty();
        c.since = now;
        continue;
      }
      // Reading: parse what is buffered first (a pipelined request), then read.
      THeadResult parsed = ParseRequestHead(c.in, options.maxHeadBytes, options.maxBodyBytes);
      if (parsed.state == EHeadState::kIncomplete) {
        const bool handshaking = c.ssl && !c.handshakeDone;
        const EIo io = ReadSome(c);
        if (io == EIo::kClosed) return Close(id);
        // A TLS handshake in progress also counts as started, so a client that stalls its
        // handshake falls under requestTimeout.
        if (!c.started && (!c.in.empty() || (handshaking && io == EIo::kAgain))) {
          c.started = true;
          c.since = now;
        }
        parsed = ParseRequestHead(c.in, options.maxHeadBytes, options.maxBodyBytes);
        if (parsed.state == EHeadState::kIncomplete) return Watch(c);
      }
      if (parsed.state == EHeadState::kBad || parsed.state == EHeadState::kTooLarge) {
        const bool bad = parsed.state == EHeadState::kBad;
        Count(bad ? ERefusal::kBadRequest : ERefusal::kTooLarge);
        // The buffer is dropped because the next request's start cannot be found; the reply closes
        // the connection.
        c.in.clear();
        ReplyHere(c, nullptr, FrontReply(bad ? 400 : 431), false, now);
        // Continues into the writing state to send the refusal.
        continue;
      }
      // Removes the consumed head and body, leaving any pipelined bytes for the next round.
      c.in.erase(0, parsed.consumed);
      Dispatch(c, std::move(parsed.request), now);
    }
  }

  void TakeCompletions(Clock::time_point now) {
    uint64_t count = 0;
    // Reading resets the eventfd's counter. Swapping under the lock keeps the lock held only
    // briefly.
    [[maybe_unused]] const ssize_t ignored = ::read(wake.Get(), &count, sizeof count);
    std::vector<TCompletion> done;
    {
      std::scoped_lock lock(completionMutex);
      done.swap(completions);
    }
    for (TCompletion& completion : done) {
      --inFlight;
      const auto it = connections.find(completion.id);
      // The connection closed meanwhile (a timeout, a hang-up, or a drop to make room), so the
      // result is discarded; inFlight has still gone down.
      if (it == connections.end()) continue;
      StartReply(*it->second, completion.keepAlive, completion.head, completion.response, now);
      // Pump starts writing at once, and may go on to a pipelined request.
      Pump(completion.id, now);
    }
  }

  // Expired ids are collected first and closed afterwards, because Close erases from the map being
  // walked. Connections in kWorking never expire here.
  void Sweep(Clock::time_point now) {
    std::vector<std::pair<uint64_t, std::optional<ERefusal>>> expired;
    for (const auto& [id, c] : connections) {
      const auto age = now - c->since;
      // Idle connections close without counting as a refusal, after idleTimeout, or at once while
      // draining.
      if (c->state == EState::kReading && !c->started && (age > options.idleTimeout || draining)) {
        expired.emplace_back(id, std::nullopt);
      } else if (c->state == EState::kReading && c->started && age > options.requestTimeout) {
        expired.emplace_back(id, ERefusal::kRequestTimeout);
      } else if (c->state == EState::kWriting && age > options.writeTimeout) {
        expired.emplace_back(id, ERefusal::kWriteTimeout);
      }
    }
    for (const auto& [id, reason] : expired) {
      if (reason) Count(*reason);
      Close(id);
    }
  }

  // Closing the listeners makes the system refuse new clients. The Sweep then closes idle
  // connections at once.
  void StartDrain(Clock::time_point now) {
    draining = true;
    drainDeadline = now + options.drainTimeout;
    for (const auto& listener : listeners) {
      ::epoll_ctl(epoll.Get(), EPOLL_CTL_DEL, listener->fd.Get(), nullptr);
      // Run checks the listener's descriptor before accepting, which skips events still queued for
      // it.
      listener->fd.Reset();
    }
    Sweep(now);
  }
};

THttpFront::THttpFront(IRequestHandler& handler, TFrontOptions options)
    : impl_(std::make_unique<TImpl>(*this, handler, options)) {}

THttpFront::~THttpFront() = default;

// Uses only the first getaddrinfo result. Run registers only the listeners bound before it starts.
int THttpFront::Bind(const TListenerConfig& config, std::string& error) {
  const std::string where = config.host + ":" + std::to_string(config.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICSERV takes the port as a number with no service lookup.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(config.port);
  if (::getaddrinfo(config.host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
    error = "cannot resolve the address to listen on, " + where;
    return -1;
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  TFd fd(::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int one = 1;
  // SO_REUSEADDR lets a restart bind while old connections linger in TIME_WAIT. The backlog is
  // 1024.
  if (fd.Get() < 0 || ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd.Get(), found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd.Get(), 1024) != 0) {
    error = "cannot listen on " + where + ": " + std::strerror(errno);
    return -1;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&bound), &length);
  // Reading the port back gives the one the kernel picked when config.port is 0.
  const int boundPort = bound.ss_family == AF_INET6
                            ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                            : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  auto listener = std::make_unique<TListener>();
  listener->fd = std::move(fd);
  listener->metrics = config.metrics;
  listener->tls = config.tls;
  impl_->listeners.push_back(std::move(listener));
  return boundPort;
}

void THttpFront::Drain() {
  impl_->drainRequested.store(true);
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(impl_->wake.Get(), &one, sizeof one);
}

bool THttpFront::Run(std::string& error) {
  TImpl& s = *impl_;
  s.epoll = TFd(::epoll_create1(EPOLL_CLOEXEC));
  if (s.epoll.Get() < 0 || s.wake.Get() < 0) {
    error = std::string("cannot set up the event loop: ") + std::strerror(errno);
    return false;
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeId;
  ::epoll_ctl(s.epoll.Get(), EPOLL_CTL_ADD, s.wake.Get(), &event);
  for (size_t i = 0; i < s.listeners.size(); ++i) {
    event.data.u64 = i;
    ::epoll_ctl(s.epoll.Get(), EPOLL_CTL_ADD, s.listeners[i]->fd.Get(), &event);
  }
  s.pool = std::make_unique<TWorkerPool>(s.options.workers, s.options.maxQueued);

  Clock::time_point lastSweep = Clock::now();
  // Up to 256 events are handled per round; the rest stay pending for the next wait.
  std::vector<epoll_event> events(256);
  for (;;) {
    const int count = ::epoll_wait(s.epoll.Get(), events.data(), static_cast<int>(events.size()),
                                   static_cast<int>(kSweepInterval.count()));
    const Clock::time_point now = Clock::now();
    for (int i = 0; i < count; ++i) {
      const uint64_t id = events[static_cast<size_t>(i)].data.u64;
      const uint32_t what = events[static_cast<size_t>(i)].events;
      if (id == kWakeId) {
        s.TakeCompletions(now);
      } else if (id < kFirstConnectionId) {
        if (id < s.listeners.size() && s.listeners[id]->fd.Get() >= 0)
          s.Accept(*s.listeners[id], now);
      } else if ((what & (EPOLLHUP | EPOLLERR)) != 0 && (what & EPOLLIN) == 0) {
        s.Close(id);
      } else {
        s.Pump(id, now);
      }
    }
    // The drain starts only after this round's events are handled.
    if (s.drainRequested.load() && !s.draining) s.StartDrain(now);
    if (now - lastSweep >= kSweepInterval) {
      s.Sweep(now);
      lastSweep = now;
    }
    // Run ends at the drain deadline, or once no connection is open and no job is in flight.
    if (s.draining && (now >= s.drainDeadline || (s.connections.empty() && s.inFlight == 0))) break;
  }
  // The pool stops before the connections are cleared; any connections still open at a deadline
  // are dropped.
  s.pool->Stop();
  s.connections.clear();
  stats_.open.store(0);
  return true;
}

}  // namespace tarnix::service
