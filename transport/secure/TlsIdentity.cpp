/*
 * Makes, stores and reloads this program's Ed25519 identity, and derives the fingerprint of any
 * certificate's public key. LoadOrCreate either generates a key and a self-signed certificate with
 * the helpers below, encodes both as PEM in memory and writes them to new owner-only files, or
 * reads both files back and checks that they are Ed25519 and belong together. OpenSSL failures
 * become an ETlsError carrying the oldest queued OpenSSL reason. The constructor moves the key and
 * certificate into shared pointers, so copies of an identity share them, and computes the
 * fingerprint once.
 */
#include "transport/secure/TlsIdentity.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "transport/secure/TlsPolicy.h"

namespace tarnix {
namespace {

// Deleter for the BIOs below, so each one is freed on every exit, including a throw.
struct TBioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using TBioPtr = std::unique_ptr<BIO, TBioFree>;

// Takes the oldest queued OpenSSL error and then clears the rest, so stale entries never show up
// as the reason for a later failure.
std::string OpenSslReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no reason given";
  char text[256] = {};
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// key stays null until keygen succeeds, and the context is freed on every path, so a failure
// throws with nothing left to release.
TEvpKeyPtr NewEd25519Key() {
  EVP_PKEY* key = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_keygen(context.get(), &key) != 1) {
    throw ETlsError("Cannot make an Ed25519 key: " + OpenSslReason());
  }
  return TEvpKeyPtr(key);
}

// The notBefore time is set an hour in the past, so a peer whose clock runs up to an hour behind
// still sees the certificate as already valid.
TX509Ptr NewSelfSignedCertificate(EVP_PKEY* key) {
  TX509Ptr certificate(X509_new());
  if (!certificate) throw ETlsError("Cannot make a certificate: " + OpenSslReason());
  X509* cert = certificate.get();
  std::array<uint8_t, 16> serial{};
  RAND_bytes(serial.data(), static_cast<int>(serial.size()));
  serial[0] &= 0x7F;  // a positive serial number
  std::unique_ptr<BIGNUM, decltype(&BN_free)> number(
      BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr), &BN_free);
  // The && chain stops at the first failing step; the value 2 is the zero-based encoding of X.509
  // version 3.
  const bool built =
      X509_set_version(cert, 2) == 1 && number &&
      BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert)) != nullptr &&
      X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr &&
      X509_time_adj_ex(X509_getm_notAfter(cert), kCertificateLifetimeDays, 0, nullptr) != nullptr &&
      X509_set_pubkey(cert, key) == 1;
  // Subject and issuer are the same name, and the key signs its own certificate; that is what
  // makes it self-signed.
  X509_NAME* name = X509_get_subject_name(cert);
  if (!built ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(kCertificateCommonName), -1,
                                 -1, 0) != 1 ||
      X509_set_issuer_name(cert, name) != 1 ||
      X509_sign(cert, key, nullptr) <= 0) {  // Ed25519 takes no separate digest
    throw ETlsError("Cannot make a certificate: " + OpenSslReason());
  }
  return certificate;
}

// write is a captureless lambda that adapts a typed PEM writer to void*. The text is copied out of
// the memory BIO before the BIO is freed.
std::string Pem(int (*write)(BIO*, void*), void* object) {
  TBioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get(), object) != 1) throw ETlsError("Cannot encode: " + OpenSslReason());
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Writes a new owner-only file; an existing file or a link at the path fails.
void WritePrivateFile(const std::filesystem::path& path, const std::string& content) {
  // The 0600 mode can still be narrowed by the umask, but never widened.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw ETlsError("Cannot create " + path.string() + ": " + std::strerror(errno));
  }
  std::size_t written = 0;
  bool ok = true;
  while (written < content.size()) {
    const ssize_t n = write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // errno is saved before fsync and close get a chance to change it.
  const int savedErrno = errno;
  if (ok && fsync(fd) != 0) ok = false;
  close(fd);
  if (!ok) {
    // The partial file is removed so that a later attempt can create it again, since O_EXCL
    // refuses an existing path.
    std::filesystem::remove(path);
    throw ETlsError("Cannot write " + path.string() + ": " + std::strerror(savedErrno));
  }
}

TBioPtr OpenForReading(const std::filesystem::path& path) {
  TBioPtr bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) throw ETlsError("Cannot read " + path.string() + ": " + OpenSslReason());
  return bio;
}

}  // namespace

TTlsIdentity::TTlsIdentity(TEvpKeyPtr key, TX509Ptr certificate)
    : key_(key.release(), TEvpKeyFree{}),
      certificate_(certificate.release(), TX509Free{}),
      fingerprint_(FingerprintOf(certificate_.get())) {}

TTlsIdentity TTlsIdentity::Generate() {
  TEvpKeyPtr key = NewEd25519Key();
  TX509Ptr certificate = NewSelfSignedCertificate(key.get());
  return TTlsIdentity(std::move(key), std::move(certificate));
}

// Example: an empty folder gives a new identity; a folder with both files is loaded; a folder with
// only identity.key throws and names identity.crt as the missing file.
TTlsIdentity TTlsIdentity::LoadOrCreate(const std::filesystem::path& folder) {
  const std::filesystem::path keyPath = folder / kIdentityKeyFile;
  const std::filesystem::path certPath = folder / kIdentityCertificateFile;
  std::error_code error;
  const bool haveKey = std::filesystem::exists(keyPath, error);
  const bool haveCert = std::filesystem::exists(certPath, error);
  // A new identity is made only when both files are absent.
  if (!haveKey && !haveCert) {
    if (!std::filesystem::exists(folder, error)) {
      // EEXIST is accepted in case the folder appears between the check and mkdir. mkdir creates
      // only the last path component, so a missing parent folder fails here.
      if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw ETlsError("Cannot create " + folder.string() + ": " + std::strerror(errno));
      }
    }
    TTlsIdentity identity = Generate();
    // Written under temporary names and renamed, so a crash never leaves
    // half an identity behind.
    const std::filesystem::path keyTemp = folder / (std::string(kIdentityKeyFile) + ".new");
    const std::filesystem::path certTemp =
        folder / (std::string(kIdentityCertificateFile) + ".new");
    // Temporary files left by an interrupted run are removed first, because WritePrivateFile
    // refuses a path that already exists.
    std::filesystem::remove(keyTemp, error);
    std::filesystem::remove(certTemp, error);
    WritePrivateFile(keyTemp, Pem(
                                  [](BIO* bio, void* key) {
                                    return PEM_write_bio_PrivateKey(
                                        bio, static_cast<EVP_PKEY*>(key), nullptr, nullptr, 0,
                                        nullptr, nullptr);
                                  },
                                  identity.Key()));
    WritePrivateFile(
        certTemp,
        Pem([](BIO* bio, void* cert) { return PEM_write_bio_X509(bio, static_cast<X509*>(cert)); },
            identity.Certificate()));
    // Each rename replaces any file at the final name in one step on the same filesystem. These
    // overloads throw std::filesystem::filesystem_error, not ETlsError.
    std::filesystem::rename(certTemp, certPath);
    std::filesystem::rename(keyTemp, keyPath);
    return identity;
  }
  if (!haveKey || !haveCert) {
    throw ETlsError("Incomplete identity in " + folder.string() + ": " +
                    (haveKey ? certPath : keyPath).string() + " is missing");
  }
  TBioPtr keyBio = OpenForReading(keyPath);
  TEvpKeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  // A key of any other type is refused, even when it is valid PEM, so a loaded identity is Ed25519
  // just like a generated one.
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
    throw ETlsError("Not an Ed25519 private key: " + keyPath.string());
  }
  TBioPtr certBio = OpenForReading(certPath);
  TX509Ptr certificate(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  if (!certificate) throw ETlsError("Not a certificate: " + certPath.string());
  // Checks that the certificate's public key matches the private key. The OpenSSL queue is cleared
  // because the message here is written by hand.
  if (X509_check_private_key(certificate.get(), key.get()) != 1) {
    ERR_clear_error();
    throw ETlsError("The certificate " + certPath.string() + " does not belong to the key " +
                    keyPath.string());
  }
  return TTlsIdentity(std::move(key), std::move(certificate));
}

// Hashes the DER SubjectPublicKeyInfo that i2d_PUBKEY allocates, not the whole certificate. Every
// failure returns an empty string, which Handshake treats as "no certificate".
std::string FingerprintOf(X509* certificate) {
  if (certificate == nullptr) return {};
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  if (key == nullptr) return {};
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  if (length <= 0) return {};
  std::array<uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(der, static_cast<std::size_t>(length), digest.data());
  OPENSSL_free(der);
  return FingerprintFromDigest(digest);
}

}  // namespace tarnix
