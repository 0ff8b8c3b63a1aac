/*
 * Answers every request the service takes: Serve picks a handler by page, and Serv picks one by
 * the "job" parameter of the service page. Handlers read their parameters through Param, check one
 * password form against the account in TServiceStore, and reply with a code line plus "key=value"
 * lines built by Code and Ok. Login failures are counted in the store against two subjects, the
 * name and the client. Blocked is consulted before a password check, and WrongPassword or Passed
 * updates the count after it. A challenge login first draws a nonce from nonces_ and then uses it
 * in ProofHolds.
 */
#include "service/ServiceLogic.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <ctime>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include "netservices/connection/RelayProtocol.h"
#include "netservices/connection/ServiceProtocol.h"
#include "service/QueryReply.h"
#include "service/ReachabilityCheck.h"
#include "service/RelayTickets.h"
#include "service/ServiceAdmin.h"

namespace tarnix::service {

namespace sp = service_protocol;

namespace {

// At most 1000 nodes are listed by "get" and kept by PutNode, and at most 1000 names are taken
// from one get2 list.
constexpr size_t kMaxNodes = 1000;
constexpr size_t kMaxGet2Users = 1000;

// The body opens with the code and CRLF, e.g. Code(500) gives code "500" and body "500\r\n"; the
// HTTP status stays at TResponse's default unless the caller sets it.
TResponse Code(int code) {
  TResponse response;
  response.code = std::to_string(code);
  response.body = response.code + "\r\n";
  return response;
}

TResponse Ok(const std::string& lines) {
  TResponse response = Code(sp::kCodeOk);
  response.body += lines;
  return response;
}

std::string AddressLines(const TAccount& account) {
  // A logged-out account shows only its state, with no address or port.
  if (!account.logined) return "state=logout\r\n";
  return "addr=" + account.addr + "\r\nport=" + std::to_string(account.port) +
         "\r\nstate=" + sp::kStateLogined + "\r\n";
}

// These are the five characters that can end text or an attribute in HTML; every other byte, UTF-8
// included, passes unchanged.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

TResponse Html(const std::string& title, const std::string& body) {
  TResponse response;
  response.contentType = "text/html; charset=utf-8";
  response.code = "200";
  // Only the title is escaped here; the body goes in as given, so each caller escapes any client
  // text it puts there.
  response.body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
                  HtmlEscape(title) + "</title></head>\n<body>\n" + body + "</body></html>\n";
  return response;
}

// A 100 x 30 GIF of one colour. Its picture data is written as literal codes
// only: a clear code before every second pixel keeps every code 3 bits wide.
std::string SolidGif(uint8_t r, uint8_t g, uint8_t b) {
  constexpr int kWidth = 100;
  constexpr int kHeight = 30;
  std::string gif = "GIF89a";
  auto put16 = [&gif](int v) {
    gif += static_cast<char>(v & 0xFF);
    gif += static_cast<char>((v >> 8) & 0xFF);
  };
  put16(kWidth);
  put16(kHeight);
  gif += static_cast<char>(0x81);  // global colour table of 4 entries
  gif += '\0';
  gif += '\0';
  // Four RGB entries: entry 0 holds the requested colour and is the only index the picture uses.
  const uint8_t palette[12] = {r, g, b, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  gif.append(reinterpret_cast<const char*>(palette), sizeof palette);
  gif += ',';
  put16(0);
  put16(0);
  put16(kWidth);
  put16(kHeight);
  gif += '\0';
  gif += '\x02';  // minimum code size
  std::string data;
  uint32_t bits = 0;
  int count = 0;
  // Codes are packed 3 bits at a time from the low bit up, and a byte goes out whenever 8 are
  // held: clear (4) then 0 fill 6 bits, the next 0 brings 9, and one byte leaves with 1 bit kept.
  auto code = [&](uint32_t c) {
    bits |= c << count;
    count += 3;
    while (count >= 8) {
      data += static_cast<char>(bits & 0xFF);
      bits >>= 8;
      count -= 8;
    }
  };
  constexpr uint32_t kClear = 4;
  constexpr uint32_t kEnd = 5;
  // For 3000 pixels this writes 1500 clears, 3000 zeros and one end code: 4501 codes of 3 bits
  // make 13503 bits, which the final partial byte rounds up to 1688 bytes.
  for (int pixel = 0; pixel < kWidth * kHeight; ++pixel) {
    if (pixel % 2 == 0) code(kClear);
    code(0);
  }
  code(kEnd);
  if (count > 0) data += static_cast<char>(bits & 0xFF);
  // GIF picture data goes in sub-blocks of at most 255 bytes, each after its length byte: 1688
  // bytes make six full blocks and one of 158, followed by a zero-length block and the ";"
  // trailer.
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t block = std::min<size_t>(255, data.size() - at);
    gif += static_cast<char>(block);
    gif.append(data, at, block);
  }
  gif += '\0';
  gif += ';';
  return gif;
}

bool SameText(const std::string& a, const std::string& b) {
  // The size check comes first because CRYPTO_memcmp compares a given count; its time then does
  // not depend on where equal-length texts differ.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::vector<std::string> SplitUsers(const std::string& users) {
  std::vector<std::string> names;
  size_t start = 0;
  // start may equal users.size(), so the piece after the last comma is still seen: "a,,b," yields
  // "a" and "b", and empty pieces and pieces longer than kMaxNameLength are dropped.
  while (start <= users.size() && names.size() < kMaxGet2Users) {
    size_t end = users.find(',', start);
    if (end == std::string::npos) end = users.size();
    if (end > start && end - start <= sp::kMaxNameLength)
      names.push_back(users.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

}  // namespace

TServiceLogic::TServiceLogic(TServiceStore& store, std::string version, TLogicOptions options,
                             TWallClock clock)
    : store_(store),
      version_(std::move(version)),
      options_(options),
      clock_(clock ? std::move(clock)
                   : TWallClock([] { return static_cast<int64_t>(std::time(nullptr)); })),
      nonces_(store, sp::kNonceLifetimeSeconds, options.nonceCapacity) {}

std::vector<std::string> TServiceLogic::Subjects(const TRequest& request,
                                                 const std::string& name) const {
  // Failures are counted against the name and against the client, which is clientKey when set and
  // the remote address otherwise, so a block can come from either one.
  return {"name:" + name,
          "addr:" + (request.clientKey.empty() ? request.remoteAddr : request.clientKey)};
}

std::optional<TResponse> TServiceLogic::Blocked(const TRequest& request, const std::string& name) {
  // A loginFailures of 0 or less turns the whole limit off: here nothing is read, and
  // WrongPassword and Passed record or clear nothing.
  if (options_.loginFailures <= 0) return std::nullopt;
  const int64_t wait = store_.LoginBlockedFor(Subjects(request, name), clock_(),
                                              options_.loginWindowSeconds, options_.loginFailures);
  if (wait <= 0) return std::nullopt;
  return TooManyFailures(wait);
}

TResponse TServiceLogic::TooManyFailures(int64_t wait) {
  // The 429 carries Retry-After in seconds, the wait the store reported.
  TResponse response = Code(sp::kCodeTooManyFailures);
  response.status = 429;
  response.headers.emplace_back("Retry-After", std::to_string(wait));
  return response;
}

TResponse TServiceLogic::WrongPassword(const TRequest& request, const std::string& name) {
  if (options_.loginFailures > 0) {
    store_.RecordLoginFailure(Subjects(request, name), clock_(), options_.loginWindowSeconds);
  }
  return Code(sp::kCodeWrongPassword);
}

void TServiceLogic::Passed(const std::string& name) {
  // A good password clears only the name's count; the client's failures remain.
  if (options_.loginFailures > 0) store_.ClearLoginFailures("name:" + name);
}

bool TServiceLogic::ProofHolds(const TRequest& request, const TAccount& account,
                               const std::string& job, const std::string& port) {
  const auto nonce = Param(request, "nonce", sp::kNonceHexLength);
  const auto proof = Param(request, "pass", 64);
  // Take is given the nonce and the account's name before the proof's absence is even looked at; a
  // false answer from it refuses on its own.
  if (!nonce || !nonces_.Take(*nonce, account.name, clock_()) || !proof) return false;
  // The job and the port text go into the expected proof along with the nonce and the login key,
  // so the same call serves login (with its port) and logout (with "").
  return SameText(*proof, sp::ChallengeProof(sp::LoginKey(account.name, account.pass), *nonce, job,
                                             account.name, port));
}

TResponse TServiceLogic::Serve(const TRequest& request) {
  try {
    if (request.page == sp::kServicePage) return Serv(request);
    if (request.page == sp::kNodePage) return Node(request);
    if (request.page == sp::kVersionFile) return VersionFile();
    if (request.page == kInfoPage) return InfoPage(request);
    if (request.page == kDescriptionPage) return DescriptionPage();
    if (request.page == kStatusImagePage) return StatusImage(request);
    // An unknown page answers 404, with the unknown-user code in its body.
    TResponse response = Code(sp::kCodeUnknownUser);
    response.status = 404;
    return response;
  } catch (const EStoreError& e) {
    // The request log shows the 500; this line tells the administrator why.
    // The reason may quote a name from the request: no control bytes reach the log.
    std::string line = std::string("tarnix-service: the store failed: ") + e.what();
    for (char& c : line) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    std::cerr << line + "\n";
    TResponse response = Code(500);
    response.status = 500;
    return response;
  }
}

TResponse TServiceLogic::Serv(const TRequest& request) {
  const std::optional<std::string> job = Param(request, "job", 32);
  // Without a job value the request is bad; a job that matches none below gets the unknown-job
  // code.
  if (!job) return Code(sp::kCodeBadRequest);
  if (*job == sp::kChallengeJob) return Challenge(request);
  if (*job == "login") return Login(request);
  if (*job == "logout") return Logout(request);
  if (*job == "get") return Get(request);
  if (*job == "get2") return Get2(request);
  if (*job == "getsession") return GetSession(request);
  if (*job == "createsession") return CreateSession(request);
  // Reachability checks and relay tickets are served by functions of their own, which get the
  // store directly.
  if (*job == sp::kJobReach) return ServeReachabilityCheck(store_, request);
  if (*job == relay_protocol::kJobRelay) {
    return ServeRelayTicket(store_, relayTickets_, relayPort_, request, clock_());
  }
  return Code(sp::kCodeUnknownJob);
}

// A nonce for the challenge login, whether or not the name exists (the
// login's answer tells that, as the classic one does).
TResponse TServiceLogic::Challenge(const TRequest& request) {
  const auto name = Param(request, "name", sp::kMaxNameLength);
  if (!name || name->empty()) return Code(sp::kCodeBadRequest);
  // The nonce is issued for this name and the current time; nothing here reveals whether the name
  // has an account.
  return Ok("nonce=" + nonces_.Issue(*name, clock_()) + "\r\n");
}

// Three forms: the challenge proof (with "nonce"), "@" + md5hex(name + port +
// pass), or the password itself. In open registration a first plain login
// with an unknown name creates the account; only the plain form can do that,
// since the others do not carry the password.
TResponse TServiceLogic::Login(const TRequest& request) {
  // The mere presence of "nonce" picks the challenge form, whatever its value.
  const bool challenge = request.params.count("nonce") > 0;
  const auto name = Param(request, "name", sp::kMaxNameLength);
  const auto pass = Param(request, "pass", sp::kMaxPassLength);
  const auto portText = Param(request, "port", 5);
  if (!name || name->empty() || !pass || !portText) return Code(sp::kCodeBadRequest);
  const std::optional<int> port = sp::ParsePort(*portText);
  if (!port) return Code(sp::kCodeBadRequest);
  int ver = 0;
  // ver is optional and is 0 when absent or unparsable.
  if (const auto verText = Param(request, "ver", 5)) ver = sp::ParsePort(*verText).value_or(0);
  // Only outside the challenge form does a leading "@" mark the md5 digest form.
  const bool hashed = !challenge && !pass->empty() && pass->front() == '@';
  // The block check runs before the lookup, so a blocked name gets the same 429 whether or not it
  // exists.
  if (auto refusal = Blocked(request, *name)) return *refusal;

  std::optional<TAccount> account = store_.Find(*name);
  if (!account) {
    // Only the plain form can create an account; a challenge or digest login with an unknown name
    // gets unknown-user even with open registration.
    if (challenge || hashed || !options_.openRegistration) return Code(sp::kCodeUnknownUser);
    if (!IsValidUserName(*name)) return Code(sp::kCodeBadRequest);
    // Create's answer is not used: the account is read back, and a failed read gives 500. The new
    // account's password is pass itself, so the plain check below passes.
    store_.Create(*name, *pass);
    account = store_.Find(*name);
    if (!account) return Code(500);
  } else if (!challenge && !options_.legacyLogin) {
    return Code(sp::kCodeWrongPassword);
  }
  const bool valid = challenge ? ProofHolds(request, *account, "login", *portText)
                     : hashed
                         ? SameText(pass->substr(1), sp::Md5Hex(*name + *portText + account->pass))
                         : SameText(*pass, account->pass);
  if (!valid) return WrongPassword(request, *name);
  Passed(*name);
  // The stored address is request.remoteAddr, never a parameter; the port is the one the caller
  // stated.
  store_.SetLogin(*name, request.remoteAddr, *port, ver);
  return Code(sp::kCodeOk);
}

TResponse TServiceLogic::Logout(const TRequest& request) {
  const bool challenge = request.params.count("nonce") > 0;
  const auto name = Param(request, "name", sp::kMaxNameLength);
  // A challenge proof may be 64 characters, an md5 hex digest 32.
  const auto pass = Param(request, "pass", challenge ? 64 : 32);
  if (!name || !pass) return Code(sp::kCodeBadRequest);
  if (auto refusal = Blocked(request, *name)) return *refusal;
  const std::optional<TAccount> account = store_.Find(*name);
  if (!account) return Code(sp::kCodeUnknownUser);
  if (!challenge && !options_.legacyLogin) return Code(sp::kCodeWrongPassword);
  const bool valid = challenge ? ProofHolds(request, *account, "logout", "")
                               : SameText(*pass, sp::Md5Hex(*name + account->pass));
  if (!valid) return WrongPassword(request, *name);
  Passed(*name);
  store_.SetLogout(*name);
  return Code(sp::kCodeOk);
}

TResponse TServiceLogic::Get(const TRequest& request) {
  const auto name = Param(request, "name", sp::kMaxNameLength);
  const auto pass = Param(request, "pass", 32);
  const auto user = Param(request, "user", sp::kMaxNameLength);
  if (!name || !pass || !user) return Code(sp::kCodeBadRequest);
  // The most frequent request: its reads in one call.
  const TGuardedAccounts read = store_.FindAllUnlessBlocked(
      Subjects(request, *name), clock_(), options_.loginWindowSeconds, options_.loginFailures,
      *name == *user ? std::vector<std::string>{*name} : std::vector<std::string>{*name, *user});
  if (read.blockedFor > 0) return TooManyFailures(read.blockedFor);
  const std::vector<TAccount>& accounts = read.accounts;
  // The caller's account must come first; any other first account, or none, gets unknown-user
  // before any password is checked.
  if (accounts.empty() || accounts.front().name != *name) return Code(sp::kCodeUnknownUser);
  // pass is md5hex(name + user + password), so a digest is good only for the user it names.
  if (!SameText(*pass, sp::Md5Hex(*name + *user + accounts.front().pass)))
    return WrongPassword(request, *name);
  const TAccount& target = accounts.back();
  // The last account must be the target; if it is not, the answer is unknown-user, which comes
  // only after the caller's digest has passed.
  if (target.name != *user) return Code(sp::kCodeUnknownUser);
  return Ok(AddressLines(target));
}

TResponse TServiceLogic::Get2(const TRequest& request) {
  const auto name = Param(request, "name", sp::kMaxNameLength);
  const auto pass = Param(request, "pass", 32);
  const auto users = Param(request, "users", sp::kMaxUsersLength);
  if (!name || !pass || !users) return Code(sp::kCodeBadRequest);
  if (auto refusal = Blocked(request, *name)) return *refusal;
  const std::optional<TAccount> self = store_.Find(*name);
  if (!self) return Code(sp::kCodeUnknownUser);
  // The digest covers the users text exactly as sent, commas included.
  if (!SameText(*pass, sp::Md5Hex(*name + *users + self->pass)))
    return WrongPassword(request, *name);
  std::string blocks;
  // The list is split only after the check; each account found adds "name:", its address lines and
  // a blank line.
  for (const TAccount& account : store_.FindAll(SplitUsers(*users))) {
    blocks += account.name + ":\r\n" + AddressLines(account) + "\r\n";
  }
  return Ok(blocks);
}

TResponse TServiceLogic::GetSession(const TRequest& request) {
  const auto name = Param(request, "name", sp::kMaxNameLength);
  const auto pass = Param(request, "pass", sp::kMaxPassLength);
  const auto session = Param(request, "session", sp::kMaxSessionLength);
  if (!name || !pass || !session) return Code(sp::kCodeBadRequest);
  // These carry the password itself: a recording gives it away.
  if (!options_.legacyLogin) return Code(sp::kCodeWrongPassword);
  if (auto refusal = Blocked(request, *name)) return *refusal;
  const std::optional<TAccount> account = store_.Find(*name);
  if (!account) return Code(sp::kCodeUnknownUser);
  if (!SameText(*pass, account->pass)) return WrongPassword(request, *name);
  // An unknown session also gets the unknown-user code.
  const std::optional<std::string> owner = store_.SessionOwner(*session);
  if (!owner) return Code(sp::kCodeUnknownUser);
  return Ok("name=" + *owner + "\r\n");
}

TResponse TServiceLogic::CreateSession(const TRequest& request) {
  const auto name = Param(request, "name", sp::kMaxNameLength);
  const auto pass = Param(request, "pass", sp::kMaxPassLength);
  const auto session = Param(request, "session", sp::kMaxSessionLength);
  // An empty session name is refused here, while GetSession looks it up.
  if (!name || !pass || !session || session->empty()) return Code(sp::kCodeBadRequest);
  // These carry the password itself: a recording gives it away.
  if (!options_.legacyLogin) return Code(sp::kCodeWrongPassword);
  if (auto refusal = Blocked(request, *name)) return *refusal;
  const std::optional<TAccount> account = store_.Find(*name);
  if (!account) return Code(sp::kCodeUnknownUser);
  if (!SameText(*pass, account->pass)) return WrongPassword(request, *name);
  store_.PutSession(*session, *name);
  return Code(sp::kCodeOk);
}

// The node registry: "get" lists "hash,addr,port,ver" lines, newest first.
// A node registered with an account's digest ("name" and "pass" = md5hex(name
// + hash + password)) belongs to that account: only its digest replaces or
// removes it. One registered without (the classic form) belongs to the
// address it came from: only a request from there removes it.
TResponse TServiceLogic::Node(const TRequest& request) {
  const std::optional<std::string> job = Param(request, "job", 32);
  if (!job) return Code(sp::kCodeBadRequest);
  if (*job == "get") {
    std::string lines;
    for (const TNode& node : store_.Nodes(kMaxNodes)) {
      lines += node.hash + "," + node.addr + "," + std::to_string(node.port) + "," +
               std::to_string(node.ver) + "\r\n";
    }
    return Ok(lines);
  }
  const auto hash = Param(request, "hash", sp::kMaxHashLength);
  // The hash goes into comma-separated, CRLF-ended lines, so a comma, CR or LF in it is refused.
  if (!hash || hash->empty() || hash->find_first_of(",\r\n") != std::string::npos) {
    return Code(sp::kCodeBadRequest);
  }
  // The hash is checked before the job, so an unknown job with a bad hash gets bad-request.
  if (*job != "reg" && *job != "unreg") return Code(sp::kCodeUnknownJob);
  // The account whose digest came with the request, checked.
  std::string owner;
  // A "name" parameter alone makes this an owned request; without one, owner stays empty.
  if (request.params.count("name") > 0) {
    const auto name = Param(request, "name", sp::kMaxNameLength);
    const auto pass = Param(request, "pass", 32);
    if (!name || name->empty() || !pass) return Code(sp::kCodeBadRequest);
    if (auto refusal = Blocked(request, *name)) return *refusal;
    const std::optional<TAccount> account = store_.Find(*name);
    if (!account) return Code(sp::kCodeUnknownUser);
    if (!SameText(*pass, sp::Md5Hex(*name + *hash + account->pass)))
      return WrongPassword(request, *name);
    owner = *name;
  }
  const std::optional<TNode> existing = store_.FindNode(*hash);
  // A node with no owner is never ownedByOther, so "reg" goes on to PutNode for it from any
  // address, and an owned request stores its own name as the owner.
  const bool ownedByOther = existing && !existing->owner.empty() && existing->owner != owner;
  if (*job == "reg") {
    const auto port = sp::ParsePort(Param(request, "port", 5).value_or(""));
    if (!port) return Code(sp::kCodeBadRequest);
    if (ownedByOther) return Code(sp::kCodeWrongPassword);
    // ver falls back to 0 when absent or not a valid number.
    const int ver = sp::ParsePort(Param(request, "ver", 5).value_or("")).value_or(0);
    // The stored address is the request's own; kMaxNodes goes to the store along with the node.
    store_.PutNode({*hash, request.remoteAddr, *port, ver, owner}, kMaxNodes);
    return Code(sp::kCodeOk);
  }
  if (!existing) return Code(sp::kCodeUnknownUser);
  // A classic node needs the same remote address; an owned one needs this request's checked owner,
  // so an unreg without a name never removes an owned node.
  const bool allowed =
      existing->owner.empty() ? existing->addr == request.remoteAddr : existing->owner == owner;
  if (!allowed) return Code(sp::kCodeWrongPassword);
  store_.DeleteNode(*hash);
  return Code(sp::kCodeOk);
}

// The first line is the last number of the version, the lines after it the news.
TResponse TServiceLogic::VersionFile() const {
  TResponse response;
  response.code = "200";
  // E.g. "1.4.27" gives the first line "27"; a version without a dot is used whole.
  const size_t dot = version_.rfind('.');
  response.body = version_.substr(dot == std::string::npos ? 0 : dot + 1) + "\r\nTarnix " +
                  version_ + " is available.\r\n";
  return response;
}

TResponse TServiceLogic::InfoPage(const TRequest& request) {
  const std::string user = Param(request, "user", sp::kMaxNameLength).value_or("");
  // Without a public status, the page says nothing about the name and the store is not read.
  if (!options_.publicStatus) {
    return Html("Tarnix: " + user,
                "<p>This service does not tell who its members are or whether they are "
                "logged in.</p>\n");
  }
  const std::optional<TAccount> account = user.empty() ? std::nullopt : store_.Find(user);
  const std::string state = !account           ? "is not known to this service"
                            : account->logined ? "is logged in"
                                               : "is logged out";
  // user is escaped here for the body; Html escapes the title itself.
  return Html("Tarnix: " + user, "<p>" + HtmlEscape(user) + " " + state + ".</p>\n");
}

TResponse TServiceLogic::DescriptionPage() const {
  return Html("Tarnix connection service",
              "<h1 id=\"easyconnect\">Easy connection</h1>\n"
              "<p>This service remembers where the members of a group can be reached. Each "
              "program logs in with its user name and tells its listening port; members without "
              "a fixed address are then found by their user names.</p>\n");
}

TResponse TServiceLogic::StatusImage(const TRequest& request) {
  const std::string user = Param(request, "user", sp::kMaxNameLength).value_or("");
  // Without a public status every name shows the same picture.
  const std::optional<TAccount> account =
      user.empty() || !options_.publicStatus ? std::nullopt : store_.Find(user);
  const bool online = account && account->logined;
  // Both pictures are built on the first call and shared by every later one; C++ makes that first
  // initialisation thread-safe.
  static const std::string kOnline = SolidGif(0x3C, 0xB3, 0x71);
  static const std::string kOffline = SolidGif(0xA0, 0xA0, 0xA0);
  TResponse response;
  response.contentType = "image/gif";
  // The code is the word "online" or "offline" rather than a number.
  response.code = online ? "online" : "offline";
  response.body = online ? kOnline : kOffline;
  return response;
}

}  // namespace tarnix::service
