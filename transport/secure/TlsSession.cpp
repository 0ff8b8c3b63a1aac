#include "transport/secure/TlsSession.h"

#include <openssl/err.h>

#include <algorithm>
#include <cstring>

namespace tarnix {
namespace {

// Sent ciphertext is dropped from the front of the output buffer only once
// this much has gone, so a steady stream does not move bytes on every send.
constexpr std::size_t kCompactAt = 64 * 1024;
constexpr int kMaxWrite = 1 << 30;

std::string ErrorQueueText() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char line[256] = {};
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text.empty() ? std::string("no reason given") : text;
}

}  // namespace

TTlsSession::TTlsSession(const TTlsContext& context, TRole role) : ssl_(SSL_new(context.Get())) {
  if (!ssl_) throw ETlsError("Cannot make a TLS session: " + ErrorQueueText());
  inputBio_ = BIO_new(BIO_s_mem());
  outputBio_ = BIO_new(BIO_s_mem());
  if (inputBio_ == nullptr || outputBio_ == nullptr) {
    BIO_free(inputBio_);
    BIO_free(outputBio_);
    throw ETlsError("Cannot make a TLS session: " + ErrorQueueText());
  }
  // An empty memory buffer reads as "try again", not as the end of data.
  BIO_set_mem_eof_return(inputBio_, -1);
  BIO_set_mem_eof_return(outputBio_, -1);
  SSL_set_bio(ssl_.get(), inputBio_, outputBio_);
  if (role == TRole::Client) {
    SSL_set_connect_state(ssl_.get());
  } else {
    SSL_set_accept_state(ssl_.get());
  }
}

TTlsSession::~TTlsSession() = default;

TTlsSession::TStep TTlsSession::Handshake() {
  if (established_) return TStep::Done;
  if (!failure_.empty()) return TStep::Failed;
  ERR_clear_error();
  const int rc = SSL_do_handshake(ssl_.get());
  DrainOutput();
  if (rc == 1) {
    X509* peer = SSL_get0_peer_certificate(ssl_.get());
    peerFingerprint_ = FingerprintOf(peer);
    if (peerFingerprint_.empty()) {
      failure_ = "the peer sent no certificate";
      return TStep::Failed;
    }
    established_ = true;
    return TStep::Done;
  }
  const int error = SSL_get_error(ssl_.get(), rc);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return TStep::WantMore;
  failure_ = "TLS handshake failed: " + ErrorQueueText();
  return TStep::Failed;
}

void TTlsSession::FeedCiphertext(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  if (BIO_write(inputBio_, bytes.data(), static_cast<int>(bytes.size())) !=
      static_cast<int>(bytes.size())) {
    throw ETlsError("TLS input buffer refused " + std::to_string(bytes.size()) + " bytes");
  }
}

std::span<const uint8_t> TTlsSession::Output() const {
  return std::span(output_).subspan(outputStart_);
}

void TTlsSession::ConsumeOutput(std::size_t count) {
  outputStart_ += std::min(count, PendingOutput());
  if (outputStart_ == output_.size()) {
    output_.clear();
    outputStart_ = 0;
  } else if (outputStart_ >= kCompactAt) {
    output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(outputStart_));
    outputStart_ = 0;
  }
}

void TTlsSession::DrainOutput() {
  const std::size_t pending = BIO_ctrl_pending(outputBio_);
  if (pending == 0) return;
  const std::size_t old = output_.size();
  output_.resize(old + pending);
  const int n = BIO_read(outputBio_, output_.data() + old, static_cast<int>(pending));
  output_.resize(old + static_cast<std::size_t>(std::max(n, 0)));
}

int64_t TTlsSession::Read(std::span<uint8_t> out) {
  if (out.empty()) return -1;
  std::size_t total = 0;
  while (total < out.size()) {
    ERR_clear_error();
    std::size_t got = 0;
    const int rc = SSL_read_ex(ssl_.get(), out.data() + total, out.size() - total, &got);
    if (rc == 1) {
      total += got;
      continue;
    }
    const int error = SSL_get_error(ssl_.get(), rc);
    DrainOutput();  // a key update asks for an answer
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) break;
    if (error == SSL_ERROR_ZERO_RETURN) {
      if (total > 0) break;
      return 0;
    }
    throw ETlsError("TLS record refused: " + ErrorQueueText());
  }
  DrainOutput();
  return total > 0 ? static_cast<int64_t>(total) : -1;
}

bool TTlsSession::HasPlaintext() const {
  return SSL_pending(ssl_.get()) > 0;
}

void TTlsSession::Write(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    ERR_clear_error();
    std::size_t written = 0;
    const std::size_t take = std::min<std::size_t>(bytes.size(), kMaxWrite);
    if (SSL_write_ex(ssl_.get(), bytes.data(), take, &written) != 1) {
      throw ETlsError("TLS write failed: " + ErrorQueueText());
    }
    bytes = bytes.subspan(written);
    DrainOutput();
  }
}

void TTlsSession::Close() {
  if (!established_) return;
  ERR_clear_error();
  (void)SSL_shutdown(ssl_.get());
  DrainOutput();
  ERR_clear_error();
}

}  // namespace tarnix
