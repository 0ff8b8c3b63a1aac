#pragma once
// TConnectionService: the client of the HTTP connection service. It logs the
// user in and out, asks where one member or all members without a fixed
// address can be reached (and writes the answers into the members' Address
// and Port), learns the program's own address as the service sees it, and
// runs the two Messenger session queries.
//
// Result codes: 200 success; 300 failure (also a failed request or a reply
// that does not start with a number, where the operation does not raise);
// -1 not logged in; any other number is the service's own.
// Offline mode sends nothing; the developer test mode only changes the own
// address (GetMyAddress).
//
// Login and logout take the service's challenge (a one-use nonce, see
// ServiceProtocol.h) when it offers one, so that a recorded request cannot be
// replayed; a service without it gets the classic queries unchanged.
//
// Threads: every call runs on the calling thread (the main thread) and blocks
// it for the request; there is no lock, callers never use one object from two
// threads at once.
#include <functional>
#include <optional>
#include <string>

#include "netservices/connection/ServiceProtocol.h"
#include "netservices/http/HttpGet.h"

namespace tarnix {

class THCMember;
class THCMemberList;

// The HTTP GET the client sends its queries through: the reply, or an
// exception when the request failed.
using TServiceHttpGet = std::function<THttpReply(const std::string& url, const std::string& agent)>;

// How the last request went, beside the code of its reply: the HTTP status
// of the reply, or (status 0) why no reply came.
struct TServiceRequestOutcome {
  int httpStatus = 0;
  std::string error;  // the failed request's text; empty when a reply came
};

struct TConnectionServiceSettings {
  std::string serviceUrl;  // base URL + "serv.php"
  // For an https service with a self-signed certificate: "sha256//<base64>"
  // of its public key, checked instead of the system's authorities.
  std::string pinnedPublicKey;
  std::string agent;  // "tarnix/" + program version
  bool offline = false;
  bool developerTest = false;
  std::string developerTestAddress = "127.0.0.1";
  // The listening server's port (GetMyAddress in offline and test modes, and
  // when the service leaves the port out).
  std::function<int()> listeningPort;
};

class TConnectionService {
 public:
  // members is not owned and must outlive the client; http defaults to HttpGet.
  TConnectionService(THCMemberList& members, TConnectionServiceSettings settings,
                     TServiceHttpGet http = {});
  // Logs out first when logged in; never raises.
  ~TConnectionService();
  TConnectionService(const TConnectionService&) = delete;
  TConnectionService& operator=(const TConnectionService&) = delete;

  bool Login(const std::string& name, const std::string& pass, bool hashed, int port);
  bool Logout();
  // Asks whether name and pass are an account of the service, without
  // logging in or out: 200 yes, 403 wrong password, 404 no such account, 300
  // no answer (LastRequest says why). The client's own login is untouched.
  int CheckAccount(const std::string& name, const std::string& pass);
  // Raises when the request itself fails.
  int GetMemberAddress(THCMember& member);
  int GetMyAddress(std::string& addr, int& port);
  int RefreshAllAddresses();
  std::string GetSession(const std::string& session);
  int CreateSession(const std::string& session);
  // The reachability check as a call that may run on any thread: it holds
  // copies of what it needs. Empty when not logged in or in offline mode.
  std::function<service_protocol::TReachReply()> ReachabilityQuery() const;
  // Where to meet member at the service's relay (main thread, blocking like
  // the other queries): the relay's host (the service's own) and port and
  // this side's hello line; nullopt when not logged in, when the service
  // runs no relay or refuses (LastCode says which).
  struct TRelayMeeting {
    std::string host;
    int port = 0;
    std::string hello;
  };
  std::optional<TRelayMeeting> AskRelay(const std::string& member);
  // Logged in without any request (start-up, names beginning with "#").
  void MarkLoggedIn() { logined_ = true; }

  bool Logined() const { return logined_; }
  int LastCode() const { return lastCode_; }
  const TServiceRequestOutcome& LastRequest() const { return lastRequest_; }
  const std::string& Name() const { return name_; }
  const std::string& Pass() const { return pass_; }
  const std::string& MyAddress() const { return myAddress_; }
  int MyPort() const { return myPort_; }

 private:
  // The reply body; records the outcome in lastRequest_ and raises again
  // when the request fails.
  std::string Query(const std::string& query);
  // The reply body, or "300" when the request fails.
  std::string QueryOrFailure(const std::string& query);
  int ListeningPort() const;
  // A nonce from the service for name_; empty when it offers none; nullopt
  // when the request failed.
  std::optional<std::string> AskNonce();

  THCMemberList& members_;
  const TConnectionServiceSettings settings_;
  const bool injectedHttp_;  // a test's HTTP GET, used for every query
  const TServiceHttpGet http_;

  std::string name_;
  std::string pass_;
  bool logined_ = false;
  bool challengeOffered_ = false;  // the service gave a nonce at the last login
  int lastCode_ = 0;
  TServiceRequestOutcome lastRequest_;
  std::string myAddress_;
  int myPort_ = 0;
};

// The host of a service URL ("http://host:port/path"), brackets of an IPv6
// address taken off; empty when there is none.
std::string ServiceHostOf(const std::string& url);

// GetLocalAddress: the first IPv4 address of the local host name, dotted;
// empty when it has none.
std::string GetLocalAddress();

}  // namespace tarnix
