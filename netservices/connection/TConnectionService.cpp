/*
 * Builds each connection-service query as a "?job=..." text appended to serviceUrl, sends it
 * through the http_ callable and reads the line-based reply with service_protocol helpers. Query
 * records the outcome in lastRequest_ and rethrows, while QueryOrFailure turns any failure into
 * the failure code text, so its callers only see a reply code. Login sets name_, pass_, logined_
 * and challengeOffered_, which Logout, the address, session and relay queries and
 * ReachabilityQuery then read. The address queries write into members and into the cached
 * myAddress_ and myPort_.
 */
#include "netservices/connection/TConnectionService.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "core/members/Member.h"
#include "core/members/MemberList.h"
#include "netservices/connection/RelayProtocol.h"
#include "netservices/connection/ServiceProtocol.h"
#include "netservices/http/HttpGet.h"
#include "transport/log/Log.h"
#include "transport/wire/WireFormat.h"

namespace tarnix {

namespace sp = service_protocol;

// Compile-time check that the protocol's peer banner and kBanner are the same value; the build
// stops if they ever differ.
static_assert(sp::kPeerBanner == kBanner, "the reachability probe sends the peer banner");

namespace {

// Shorthand for the protocol's query-value encoding, used for names, passwords, members and
// session ids put into a URL.
std::string Encode(const std::string& value) {
  return sp::EncodeQueryValue(value);
}

// addr and port of a get reply into member: the port is 0 when missing or not a number.
void ApplyAddress(THCMember& member, const std::vector<std::string_view>& lines, size_t first) {
  // first is where the key search starts: GetMemberAddress passes 1 to search after the reply's
  // first line, and RefreshAllAddresses passes 0 because a user block's lines are searched from
  // their start.
  const std::optional<std::string> addr = sp::ValueOf(lines, "addr", first);
  const std::optional<std::string> port = sp::ValueOf(lines, "port", first);
  // A missing addr clears the member's address rather than keeping the old one.
  member.SetAddress(addr.value_or(""));
  member.SetPort(port ? sp::ParsePort(*port).value_or(0) : 0);
}

}  // namespace

// injectedHttp_ is read from http before http is moved. Members initialise in declaration order
// (members_, settings_, injectedHttp_, http_), so the default lambda's capture reads settings_
// after it is filled.
TConnectionService::TConnectionService(THCMemberList& members, TConnectionServiceSettings settings,
                                       TServiceHttpGet http)
    : members_(members),
      settings_(std::move(settings)),
      injectedHttp_(static_cast<bool>(http)),
      http_(http ? std::move(http)
                 : TServiceHttpGet([pin = settings_.pinnedPublicKey](const std::string& url,
                                                                     const std::string& agent) {
                     // The pin is captured by value, so the callable keeps it after settings
                     // change hands; no timeouts are set here, unlike in ReachabilityQuery.
                     THttpGetOptions options;
                     options.pinnedPublicKey = pin;
                     return HttpGetReply(url, agent, options);
                   })) {}

TConnectionService::~TConnectionService() {
  // The catch-all keeps anything Logout or its logging raises out of the destructor.
  try {
    if (logined_) Logout();
  } catch (...) {
  }
}

std::string TConnectionService::Query(const std::string& query) {
  // Reset before every request, so a reply leaves error empty and a failure leaves httpStatus at
  // 0.
  lastRequest_ = {};
  try {
    THttpReply reply = http_(settings_.serviceUrl + query, settings_.agent);
    lastRequest_.httpStatus = reply.status;
    return std::move(reply.body);
  } catch (const std::exception& e) {
    lastRequest_.error = e.what();
    // The same exception goes on to the caller once the outcome is recorded.
    throw;
  } catch (...) {
    lastRequest_.error = "the request failed";
    throw;
  }
}

std::string TConnectionService::QueryOrFailure(const std::string& query) {
  try {
    return Query(query);
  } catch (...) {
    // The caller's ReplyCode then reads kCodeFailed; lastRequest_ still says why.
    return std::to_string(sp::kCodeFailed);
  }
}

std::function<sp::TReachReply()> TConnectionService::ReachabilityQuery() const {
  // Names starting with '#' get no query, as in AskRelay.
  if (!logined_ || settings_.offline || name_.empty() || name_.front() == '#') return {};
  // The URL is built now so the returned callable needs nothing from this object.
  const std::string url = settings_.serviceUrl + "?job=" + sp::kJobReach +
                          "&name=" + Encode(name_) + "&pass=" + sp::Md5Hex(name_ + pass_);
  // The program waits for this call at exit: bounded well below the
  // service queries' ten minutes (the service answers within four probes).
  TServiceHttpGet http = http_;
  // A test's injected GET is kept unchanged here as well.
  if (!injectedHttp_) {
    http = [pin = settings_.pinnedPublicKey](const std::string& address, const std::string& agent) {
      THttpGetOptions options;
      options.pinnedPublicKey = pin;
      options.connectTimeout = std::chrono::seconds(10);
      options.readLimit = std::chrono::seconds(30);
      return HttpGetReply(address, agent, options);
    };
  }
  // Captures copies only, so the callable outlives this object and may run on another thread; any
  // failure yields a default TReachReply instead of raising.
  return [url, agent = settings_.agent, http]() {
    try {
      return sp::ParseReachReply(http(url, agent).body);
    } catch (...) {
      return sp::TReachReply{};
    }
  };
}

std::optional<TConnectionService::TRelayMeeting> TConnectionService::AskRelay(
    const std::string& member) {
  namespace rp = relay_protocol;
  if (!logined_ || settings_.offline || name_.empty() || name_.front() == '#') return std::nullopt;
  // The relay is met at the service's own host; a URL without a scheme gives no host and so no
  // meeting.
  const std::string host = ServiceHostOf(settings_.serviceUrl);
  if (host.empty()) return std::nullopt;
  const rp::TRelayTicketReply reply = rp::ParseTicketReply(
      QueryOrFailure("?job=" + std::string(rp::kJobRelay) + "&name=" + Encode(name_) +
                     "&pass=" + sp::Md5Hex(name_ + pass_) + "&member=" + Encode(member)));
  // Set on both paths, so LastCode tells a refusal from a success.
  lastCode_ = reply.code;
  if (reply.code != sp::kCodeOk) {
    WriteLog("No relay for " + member + ": code " + std::to_string(reply.code));
    return std::nullopt;
  }
  return TRelayMeeting{host, reply.port,
                       rp::FormatHello({name_, member, reply.expires, reply.ticket})};
}

std::string ServiceHostOf(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  const size_t start = scheme + 3;
  const size_t end = url.find_first_of("/?#", start);
  // When no "/", "?" or "#" follows, npos as the length takes the rest.
  std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
  if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    return close == std::string::npos ? std::string() : authority.substr(1, close - 1);
  }
  // With no port, find returns npos and the whole authority is kept.
  return authority.substr(0, authority.find(':'));
}

int TConnectionService::ListeningPort() const {
  // 0 when no listeningPort callback was set.
  return settings_.listeningPort ? settings_.listeningPort() : 0;
}

std::optional<std::string> TConnectionService::AskNonce() {
  std::string reply;
  try {
    reply = Query("?job=" + std::string(sp::kChallengeJob) + "&name=" + Encode(name_));
  } catch (...) {
    return std::nullopt;
  }
  // A non-OK reply means no challenge offered: empty, not nullopt, so Login falls back to the
  // plain query instead of treating the service as unreachable.
  if (sp::ReplyCode(reply) != sp::kCodeOk) return std::string();
  const std::string nonce = sp::ValueOf(sp::SplitLines(reply), "nonce").value_or("");
  // A value that fails IsNonce counts as no nonce.
  return sp::IsNonce(nonce) ? nonce : std::string();
}

bool TConnectionService::Login(const std::string& name, const std::string& pass, bool hashed,
                               int port) {
  // An existing login is ended first; if that logout fails, the new login is refused and the old
  // one stays.
  if (logined_) {
    Logout();
    if (logined_) return false;
  }
  // Stored before any request because AskNonce reads name_.
  name_ = name;
  pass_ = pass;
  if (settings_.offline) {
    logined_ = true;
    return true;
  }
  const std::string portText = std::to_string(port);
  const std::string tail = "&port=" + portText + "&ver=" + std::to_string(sp::kVersionCode);
  WriteLog("Logging in: " + name);
  const std::optional<std::string> nonce = AskNonce();
  // Kept for Logout, which asks for a nonce only when login got one.
  challengeOffered_ = nonce && !nonce->empty();
  // A service that cannot be reached is not asked twice.
  std::string reply = nonce ? std::string() : std::to_string(sp::kCodeFailed);
  // Cases: nonce nullopt gives "300" and no more queries; an empty nonce goes to the plain login
  // below; a nonce sends the challenge login, followed by a plain one only when that returns
  // unknown user and pass is not hashed.
  if (challengeOffered_) {
    const std::string proof =
        sp::ChallengeProof(sp::LoginKey(name, pass), *nonce, "login", name, portText);
    reply = QueryOrFailure("?job=login&name=" + Encode(name) + "&nonce=" + *nonce +
                           "&pass=" + proof + tail);
  }
  // A name the service does not know yet: the plain login of a first run
  // makes the account, where the service lets it.
  if ((nonce && !challengeOffered_) ||
      (challengeOffered_ && !hashed && sp::ReplyCode(reply) == sp::kCodeUnknownUser)) {
    // For a hashed pass, "@" plus the MD5 hex of name, port text and pass is sent; otherwise the
    // password itself.
    const std::string passValue = hashed ? "@" + sp::Md5Hex(name + portText + pass) : pass;
    reply = QueryOrFailure("?job=login&name=" + Encode(name) + "&pass=" + Encode(passValue) + tail);
  }
  lastCode_ = sp::ReplyCode(reply);
  logined_ = lastCode_ == sp::kCodeOk;
  WriteLog(logined_ ? std::string("Logging in: succeeded.")
                    : "Logging in: failed[" + std::to_string(lastCode_) + "]");
  return logined_;
}

bool TConnectionService::Logout() {
  // Not logged in counts as a successful logout.
  if (!logined_) return true;
  if (settings_.offline) {
    logined_ = false;
    return true;
  }
  WriteLog("Logging out: " + name_);
  // A failed or empty nonce falls back to the classic logout with the MD5 of name and password.
  const std::string nonce = challengeOffered_ ? AskNonce().value_or("") : std::string();
  const std::string reply =
      nonce.empty()
          ? QueryOrFailure("?job=logout&name=" + Encode(name_) +
                           "&pass=" + sp::Md5Hex(name_ + pass_))
          : QueryOrFailure(
                "?job=logout&name=" + Encode(name_) + "&nonce=" + nonce + "&pass=" +
                sp::ChallengeProof(sp::LoginKey(name_, pass_), nonce, "logout", name_, ""));
  lastCode_ = sp::ReplyCode(reply);
  // Any failure code keeps logined_ true, which makes Login refuse to continue.
  logined_ = lastCode_ != sp::kCodeOk;
  WriteLog(logined_ ? "Logging out: failed[" + std::to_string(lastCode_) + "]"
                    : std::string("Logging out: succeeded."));
  return lastCode_ == sp::kCodeOk;
}

int TConnectionService::CheckAccount(const std::string& name, const std::string& pass) {
  // Offline, every account is accepted and the code recorded.
  if (settings_.offline) return lastCode_ = sp::kCodeOk;
  // The own address query: it proves the password and changes nothing.
  WriteLog("Checking account: " + name);
  // Uses the name argument, not name_, and only reads lastCode_ and the request outcome, so the
  // client's own login is untouched.
  const std::string reply =
      QueryOrFailure("?job=get&name=" + Encode(name) + "&pass=" + sp::Md5Hex(name + name + pass) +
                     "&user=" + Encode(name));
  lastCode_ = sp::ReplyCode(reply);
  WriteLog("Checking account: " + std::to_string(lastCode_));
  return lastCode_;
}

int TConnectionService::GetMemberAddress(THCMember& member) {
  if (!logined_) return sp::kCodeNotLoggedIn;
  if (settings_.offline) return sp::kCodeFailed;
  const std::string user = member.Name();
  WriteLog("Referring to user address: " + user);
  // Query, not QueryOrFailure: a failed request raises to the caller before the member is changed.
  const std::string reply =
      Query("?job=get&name=" + Encode(name_) + "&pass=" + sp::Md5Hex(name_ + user + pass_) +
            "&user=" + Encode(user));
  const std::vector<std::string_view> lines = sp::SplitLines(reply);
  ApplyAddress(member, lines, 1);
  return sp::ReplyCode(reply);
}

int TConnectionService::GetMyAddress(std::string& addr, int& port) {
  // Test and offline modes answer locally, with the port from the listening callback.
  if (settings_.developerTest || settings_.offline) {
    myAddress_ = settings_.developerTest ? settings_.developerTestAddress : "127.0.0.1";
    addr = myAddress_;
    port = ListeningPort();
    return sp::kCodeOk;
  }
  // Once an address is cached, no query is sent.
  if (!myAddress_.empty()) {
    addr = myAddress_;
    port = myPort_;
    return sp::kCodeOk;
  }
  if (!logined_) return sp::kCodeNotLoggedIn;
  WriteLog("Referring to self info...");
  const std::string reply =
      Query("?job=get&name=" + Encode(name_) + "&pass=" + sp::Md5Hex(name_ + name_ + pass_) +
            "&user=" + Encode(name_));
  const std::vector<std::string_view> lines = sp::SplitLines(reply);
  const std::optional<std::string> addrValue = sp::ValueOf(lines, "addr");
  const std::optional<std::string> portValue = sp::ValueOf(lines, "port");
  myAddress_ = addrValue.value_or("");
  // A missing port falls back to the listening port, but a present non-numeric one gives 0.
  myPort_ = portValue ? sp::ParsePort(*portValue).value_or(0) : ListeningPort();
  // The loopback fallback also fills the cache, so a failed reply is not asked again.
  if (myAddress_.empty()) myAddress_ = "127.0.0.1";
  addr = myAddress_;
  port = myPort_;
  return sp::ReplyCode(reply);
}

int TConnectionService::RefreshAllAddresses() {
  if (!logined_) return sp::kCodeNotLoggedIn;
  if (settings_.offline) return sp::kCodeFailed;
  WriteLog("Referring to all user addresses..");
  std::string users;
  // Only members without a node address are asked, joined by commas, e.g. "ann,bob"; the hash
  // covers this exact list.
  for (const THCMemberPtr& member : members_.Snapshot()) {
    if (!member->Node().GetAddr().empty()) continue;
    if (!users.empty()) users += ',';
    users += member->Name();
  }
  const std::string reply =
      Query("?job=get2&name=" + Encode(name_) + "&pass=" + sp::Md5Hex(name_ + users + pass_) +
            "&users=" + Encode(users));
  const std::vector<std::string_view> lines = sp::SplitLines(reply);
  for (const sp::TUserBlock& block : sp::ParseUserBlocks(lines)) {
    const THCMemberPtr member = members_.FindByName(block.user);
    // Blocks for names not in the list are skipped.
    if (!member) continue;
    const std::optional<std::string> state = sp::ValueOf(block.lines, "state", 0);
    // A member not in the logined state has its address cleared; members missing from the reply
    // keep theirs.
    if (state == std::string(sp::kStateLogined)) {
      ApplyAddress(*member, block.lines, 0);
    } else {
      member->SetAddress("");
    }
  }
  return sp::ReplyCode(reply);
}

std::string TConnectionService::GetSession(const std::string& session) {
  // Empty for not logged in, offline, a failed request or a non-OK reply alike.
  if (!logined_ || settings_.offline) return {};
  const std::string reply =
      QueryOrFailure("?job=getsession&name=" + Encode(name_) + "&pass=" + Encode(pass_) +
                     "&session=" + Encode(session));
  if (sp::ReplyCode(reply) != sp::kCodeOk) return std::string();
  return sp::ValueOf(sp::SplitLines(reply), "name").value_or("");
}

int TConnectionService::CreateSession(const std::string& session) {
  if (!logined_ || settings_.offline) return sp::kCodeFailed;
  const std::string reply =
      QueryOrFailure("?job=createsession&name=" + Encode(name_) + "&pass=" + Encode(pass_) +
                     "&session=" + Encode(session));
  return sp::ReplyCode(reply);
}

std::string GetLocalAddress() {
  char host[256] = {};
  // One byte is held back so the buffer stays terminated if gethostname truncates.
  if (gethostname(host, sizeof host - 1) != 0) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  // Only IPv4 results are asked for, and the first is used.
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return {};
  // The result list is freed on every return after this point.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, &freeaddrinfo);
  char text[INET_ADDRSTRLEN] = {};
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) return {};
  return text;
}

}  // namespace tarnix
