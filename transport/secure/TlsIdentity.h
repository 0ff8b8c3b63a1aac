#pragma once
// TTlsIdentity: this program's Ed25519 key pair and its self-signed
// certificate, the identity its secure links present. Kept in two files of a
// folder the host chooses ("identity.key", PKCS #8 PEM, and "identity.crt",
// PEM), readable by the owner only, made on first use and kept across runs.
// The fingerprint rules are TlsPolicy.h's.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace tarnix {

// An identity could not be read, made or stored; the text names the file.
class ETlsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TEvpKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct TX509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using TEvpKeyPtr = std::unique_ptr<EVP_PKEY, TEvpKeyFree>;
using TX509Ptr = std::unique_ptr<X509, TX509Free>;

inline constexpr const char* kIdentityKeyFile = "identity.key";
inline constexpr const char* kIdentityCertificateFile = "identity.crt";

class TTlsIdentity {
 public:
  // Reads the identity from folder, or makes one there when neither file
  // exists (the folder is made 0700, the files 0600). A folder holding only
  // one of the two, or files that do not parse or do not belong together,
  // raise ETlsError: an identity is never replaced behind the person's back.
  static TTlsIdentity LoadOrCreate(const std::filesystem::path& folder);
  // A new identity that lives in memory only (tests, benches).
  static TTlsIdentity Generate();

  EVP_PKEY* Key() const { return key_.get(); }
  X509* Certificate() const { return certificate_.get(); }
  // Canonical text (TlsPolicy.h).
  const std::string& Fingerprint() const { return fingerprint_; }

 private:
  TTlsIdentity(TEvpKeyPtr key, TX509Ptr certificate);

  std::shared_ptr<EVP_PKEY> key_;
  std::shared_ptr<X509> certificate_;
  std::string fingerprint_;
};

// The fingerprint of a certificate's public key; empty when it has none.
std::string FingerprintOf(X509* certificate);

}  // namespace tarnix
