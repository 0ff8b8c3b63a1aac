#pragma once
// The connection service's query and reply formats, shared by the client
// (TConnectionService) and by tarnix-service, so that a key, a code or a
// layout is written once. Header only; needs OpenSSL's libcrypto for MD5.
//
// Queries: base URL + "serv.php?job=..." with values percent-encoded only
// where they would break the query (EncodeQueryValue). Replies: text lines;
// the first starts with a 3-digit code, the others are "key=value" pairs, or
// for get2 one block per user: "name:", "key=value" lines, an empty line.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnix::service_protocol {

// The port tarnix-service listens on unless told otherwise.
inline constexpr int kDefaultServicePort = 8008;

// Sent as "ver" at login; the program's revision number.
inline constexpr int kVersionCode = 13;

inline constexpr int kCodeOk = 200;
inline constexpr int kCodeFailed = 300;
inline constexpr int kCodeNotLoggedIn = -1;
// Codes of tarnix-service beyond the two above.
inline constexpr int kCodeBadRequest = 400;
inline constexpr int kCodeWrongPassword = 403;
inline constexpr int kCodeUnknownUser = 404;
inline constexpr int kCodeUnknownJob = 405;
// Too many failed logins for the name or from the address; the HTTP reply
// says when to try again (Retry-After).
inline constexpr int kCodeTooManyFailures = 429;

// The caller of the reachability check is not logged in from the address it asks from.
inline constexpr int kCodeNotLoggedInHere = 409;
// Too many reachability checks run at once; the caller may ask again later.
inline constexpr int kCodeBusy = 503;

inline constexpr const char* kServicePage = "serv.php";
inline constexpr const char* kNodePage = "node.php";
inline constexpr const char* kVersionFile = "verup.txt";

// The state value of a logged-in user.
inline constexpr const char* kStateLogined = "logined";

// Bounds tarnix-service puts on every value it accepts.
inline constexpr size_t kMaxNameLength = 64;
inline constexpr size_t kMaxPassLength = 128;
inline constexpr size_t kMaxUsersLength = 64 * 1024;
inline constexpr size_t kMaxSessionLength = 256;
inline constexpr size_t kMaxHashLength = 128;

inline std::string LowerHex(const unsigned char* bytes, size_t length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    hex += kHex[bytes[i] >> 4];
    hex += kHex[bytes[i] & 0x0F];
  }
  return hex;
}

// The reachability check (a query of our own, never sent by a design
// client): "job=reach&name=<name>&pass=md5(name + pass)". The service connects
// back to the caller's address and logged-in port and answers "200" with
// "addr=", "port=" and "reach=" one of the words below.
inline constexpr const char* kJobReach = "reach";
inline constexpr const char* kReachTls = "tls";            // a TLS handshake answered
inline constexpr const char* kReachBanner = "banner";      // the peer banner answered
inline constexpr const char* kReachOther = "other";        // something else listens there
inline constexpr const char* kReachRefused = "refused";    // the connection was refused
inline constexpr const char* kReachNoAnswer = "noanswer";  // nothing answered in time
// The banner a plain peer sends first; the same bytes as the peer protocol's.
inline constexpr std::string_view kPeerBanner = "StreamWeaver Protocol Version 1.23";

// MD5 of text as 32 lowercase hexadecimal digits.
inline std::string Md5Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  return LowerHex(digest, length);
}

// The challenge login, a Tarnix extension: the program asks
//   "?job=challenge&name=" Name                       -> "200", "nonce=" 32 hex digits
// and answers with the nonce within kNonceLifetimeSeconds, once:
//   "?job=login&name=" Name "&nonce=" Nonce "&pass=" Proof "&port=" Port "&ver=" 13
//   "?job=logout&name=" Name "&nonce=" Nonce "&pass=" Proof
// Proof = hex HMAC-SHA256(LoginKey(Name, Pass), Nonce "\n" job "\n" Name "\n" Port),
// Port empty for logout. A recorded proof is worth nothing once its nonce is
// used, and the key is slow to derive, so that a recorded one is slow to guess
// from too. A service that does not know the job answers with another code,
// and the program falls back to the classic login.
inline constexpr const char* kChallengeJob = "challenge";
inline constexpr size_t kNonceHexLength = 32;
inline constexpr int kNonceLifetimeSeconds = 120;
inline constexpr int kLoginKeyIterations = 20000;

inline std::string LoginKey(std::string_view name, std::string_view pass) {
  const std::string salt = "tarnix-login\n" + std::string(name);
  unsigned char key[32];
  PKCS5_PBKDF2_HMAC(pass.data(), static_cast<int>(pass.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()),
                    static_cast<int>(salt.size()), kLoginKeyIterations, EVP_sha256(), sizeof key,
                    key);
  return std::string(reinterpret_cast<const char*>(key), sizeof key);
}

inline std::string ChallengeProof(std::string_view loginKey, std::string_view nonce,
                                  std::string_view job, std::string_view name,
                                  std::string_view port) {
  const std::string message = std::string(nonce) + "\n" + std::string(job) + "\n" +
                              std::string(name) + "\n" + std::string(port);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), loginKey.data(), static_cast<int>(loginKey.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length);
  return LowerHex(mac, length);
}

// Whether text is a nonce as the service hands them out.
inline bool IsNonce(std::string_view text) {
  if (text.size() != kNonceHexLength) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Writes as %XX what would end or change a query value (controls, space, "#",
// "%", "&", "+", "=", DEL and bytes above 127); everything else goes out as it is.
inline std::string EncodeQueryValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    const bool breaks =
        byte <= 0x20 || byte >= 0x7F || c == '#' || c == '%' || c == '&' || c == '+' || c == '=';
    if (breaks) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

// The lines of a reply; CR LF and LF both end a line. A last line without an
// end is a line too.
inline std::vector<std::string_view> SplitLines(std::string_view body) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = body.size();
    std::string_view line = body.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = last ? body.size() : end + 1;
  }
  return lines;
}

// The code at the start of a reply: its first three characters as a decimal
// number, 300 when they are not one.
inline int ReplyCode(std::string_view body) {
  if (body.size() < 3) return kCodeFailed;
  int code = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(body[i]))) return kCodeFailed;
    code = code * 10 + (body[i] - '0');
  }
  return code;
}

inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The value of the first of lines whose text before "=" equals key (ignoring
// letter case); nullopt when there is none.
inline std::optional<std::string> ValueOf(const std::vector<std::string_view>& lines,
                                          std::string_view key, size_t first = 1) {
  for (size_t i = first; i < lines.size(); ++i) {
    const size_t eq = lines[i].find('=');
    if (eq != std::string_view::npos && EqualsIgnoringCase(lines[i].substr(0, eq), key)) {
      return std::string(lines[i].substr(eq + 1));
    }
  }
  return std::nullopt;
}

// A decimal port 0..65535, or nullopt.
inline std::optional<int> ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return std::nullopt;
  return value;
}

// A reachability check's reply as the client reads it: code 300 for a reply
// that is not one; on 200 the address and port the service probed and the
// answer word, which must be one of the kReach* words (else code 300).
struct TReachReply {
  int code = kCodeFailed;
  std::string addr;
  int port = 0;
  std::string reach;
};

inline TReachReply ParseReachReply(std::string_view body) {
  TReachReply reply;
  reply.code = ReplyCode(body);
  if (reply.code != kCodeOk) return reply;
  const std::vector<std::string_view> lines = SplitLines(body);
  const std::optional<std::string> addr = ValueOf(lines, "addr");
  const std::optional<std::string> port = ValueOf(lines, "port");
  const std::optional<std::string> reach = ValueOf(lines, "reach");
  const std::optional<int> portNumber = port ? ParsePort(*port) : std::nullopt;
  bool known = false;
  for (const char* word : {kReachTls, kReachBanner, kReachOther, kReachRefused, kReachNoAnswer}) {
    known = known || (reach && *reach == word);
  }
  // An IPv6 address in text is at most 45 characters.
  if (!addr || addr->empty() || addr->size() > 45 || !portNumber || !known) {
    reply.code = kCodeFailed;
    return reply;
  }
  reply.addr = *addr;
  reply.port = *portNumber;
  reply.reach = *reach;
  return reply;
}

// One user's block of a get2 reply.
struct TUserBlock {
  std::string user;
  std::vector<std::string_view> lines;  // the key=value lines, views into the body
};

// The blocks of a get2 reply after its first line: a line ending with ":"
// opens a block, which runs up to the next empty line or the end of the body.
inline std::vector<TUserBlock> ParseUserBlocks(const std::vector<std::string_view>& lines) {
  std::vector<TUserBlock> blocks;
  size_t i = 1;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    ++i;
    if (line.empty() || line.back() != ':') continue;
    TUserBlock block;
    block.user = std::string(line.substr(0, line.size() - 1));
    while (i < lines.size() && !lines[i].empty()) block.lines.push_back(lines[i++]);
    blocks.push_back(std::move(block));
  }
  return blocks;
}

}  // namespace tarnix::service_protocol
