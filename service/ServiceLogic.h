#pragma once
// TServiceLogic: what tarnix-service answers, apart from HTTP: the jobs of
// "serv.php" and "node.php", the version file and the small web pages, each a
// function of the request's page, its query values and the caller's address.
// Every value is checked for length before it reaches the store; an unknown
// job or page is answered with a code, never with a fault.
//
// Codes in reply bodies: 200 done; 400 a value missing or too long; 403 wrong
// password (also a login form this service refuses, or a spent nonce); 404
// unknown user or session; 405 unknown job; 429 too many failed logins (HTTP
// 429 with Retry-After); 500 the store failed.
//
// Guessing: every password check (logins, logouts, look-ups, sessions, the
// node registry's owner digest) counts its failures per name and per address
// in the store, and both are refused for the rest of the window after
// loginFailures of them, before the password is looked at.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "service/NonceBook.h"
#include "service/ServiceStore.h"

namespace tarnix::service {

struct TRequest {
  std::string page;                           // path below the base, e.g. "serv.php"
  std::map<std::string, std::string> params;  // decoded query values, first of each key
  std::string remoteAddr;
  std::string clientKey;  // what per-address counts go by; remoteAddr when empty
};

struct TResponse {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  std::string code;  // the reply code, for the request log
  std::vector<std::pair<std::string, std::string>> headers;
};

struct TLogicOptions {
  // Open: a first plain login with an unknown name makes the account. Closed:
  // accounts are made by the administrator only (tarnix-service --add-user).
  bool openRegistration = true;
  // Off: the classic logins and logouts, which a recording replays, are
  // refused for existing accounts (only the challenge login passes), and so
  // are the session queries, which carry the password itself.
  bool legacyLogin = true;
  // On: the web pages tell whether a user exists and is logged in.
  bool publicStatus = false;
  int loginFailures = 5;  // per name and per address within a window; 0: no limit
  int64_t loginWindowSeconds = 60;
  size_t nonceCapacity = 4096;
};

class TRelayTickets;

class TServiceLogic {
 public:
  using TWallClock = std::function<int64_t()>;  // seconds since the epoch

  // version: the program version "a.b.c.d" that verup.txt announces.
  TServiceLogic(TServiceStore& store, std::string version, TLogicOptions options = {},
                TWallClock clock = {});

  TResponse Serve(const TRequest& request);

  // Hands out relay tickets (job=relay) for the relay on port; before this,
  // job=relay is answered with "no relay". Call before serving.
  void EnableRelay(const TRelayTickets& tickets, int port) {
    relayTickets_ = &tickets;
    relayPort_ = port;
  }

  // Pages besides the service files. The web pages live at "/app" + base + name
  // ("/app/tarnix/makelink.php" by default) and reach Serve as "app/" + name.
  static constexpr const char* kInfoPage = "app/makelink.php";
  static constexpr const char* kDescriptionPage = "app/description.php";
  static constexpr const char* kStatusImagePage = "linker.php";

 private:
  TResponse Serv(const TRequest& request);
  TResponse Node(const TRequest& request);
  TResponse VersionFile() const;
  TResponse InfoPage(const TRequest& request);
  TResponse DescriptionPage() const;
  TResponse StatusImage(const TRequest& request);

  TResponse Challenge(const TRequest& request);
  TResponse Login(const TRequest& request);
  TResponse Logout(const TRequest& request);
  TResponse Get(const TRequest& request);
  TResponse Get2(const TRequest& request);
  TResponse GetSession(const TRequest& request);
  TResponse CreateSession(const TRequest& request);

  // The refusal when name or the caller's address is blocked.
  std::optional<TResponse> Blocked(const TRequest& request, const std::string& name);
  // The 429 reply that tells to try again after wait seconds.
  static TResponse TooManyFailures(int64_t wait);
  // Counts a failed password check; the reply 403.
  TResponse WrongPassword(const TRequest& request, const std::string& name);
  // Forgets the failures of name after a good password.
  void Passed(const std::string& name);
  std::vector<std::string> Subjects(const TRequest& request, const std::string& name) const;
  // A challenge proof for job against the account; spends the nonce.
  bool ProofHolds(const TRequest& request, const TAccount& account, const std::string& job,
                  const std::string& port);

  TServiceStore& store_;
  const std::string version_;
  const TLogicOptions options_;
  const TWallClock clock_;
  TNonceBook nonces_;
  const TRelayTickets* relayTickets_ = nullptr;
  int relayPort_ = 0;
};

}  // namespace tarnix::service
