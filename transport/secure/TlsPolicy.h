#pragma once
// The choices every secure link shares, in one place with their reasons.
//
// - TLS 1.3 only: no renegotiation, no static RSA, forward secrecy built in,
//   and one round trip fewer than 1.2. Two Tarnix programs are always the same
//   code, so nothing older needs to be spoken.
// - Key exchange X25519 only: fast, constant-time, and every OpenSSL 3 has it.
// - Ciphers AES-128-GCM first (hardware AES makes it the fastest here), then
//   ChaCha20-Poly1305 (fast without AES instructions), then AES-256-GCM. All
//   three are AEAD: a changed byte fails the record, so the frame digest is no
//   longer what protects content.
// - No session tickets or resumption: a link lives long and connects rarely,
//   and a full handshake keeps every link's keys its own.
// - Identities are Ed25519 keys in self-signed certificates. Nobody vouches
//   for a member's certificate; the member's public key is pinned on first
//   use or from an invitation instead. The certificate's dates therefore mean
//   nothing to a peer: it is made valid for kCertificateLifetimeDays so that
//   tools that look at it do not complain, and is never renewed.
// - The fingerprint is the SHA-256 of the certificate's public key
//   (SubjectPublicKeyInfo, DER), not of the whole certificate: a certificate
//   made again for the same key keeps its fingerprint. It is written in
//   base32 (RFC 4648 alphabet: no 0/O or 1/I confusion, one case), 52
//   characters, shown in groups of four so two people can read it aloud.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnix {

inline constexpr const char* kTlsCipherSuites =
    "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384";
inline constexpr const char* kTlsGroups = "X25519";
// Records read from the socket at once (read-ahead): a bulk link's reads stay
// as few as a plain link's.
inline constexpr std::size_t kTlsReadBufferSize = 128 * 1024;
inline constexpr int kCertificateLifetimeDays = 36500;
inline constexpr const char* kCertificateCommonName = "Tarnix identity";

// The first byte of every TLS handshake record; a plain banner starts with 'S'.
inline constexpr uint8_t kTlsHandshakeRecord = 0x16;

inline constexpr std::size_t kFingerprintLength = 52;  // base32 of 32 bytes, no padding
inline constexpr std::size_t kFingerprintGroup = 4;

// The canonical fingerprint text (52 upper-case base32 characters) of a
// SHA-256 digest.
std::string FingerprintFromDigest(std::span<const uint8_t, 32> digest);
// For people: groups of four separated by spaces.
std::string GroupFingerprint(std::string_view fingerprint);
// Accepts a fingerprint as a person may paste it (any case, spaces or dashes
// between groups); the canonical text, or nothing when it is not one.
std::optional<std::string> ParseFingerprint(std::string_view text);

}  // namespace tarnix
