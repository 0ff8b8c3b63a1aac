// The connection service over HTTPS: tarnix-service with a certificate made
// here, and the program's HTTP fetch that either checks a pinned key or the
// system's authorities.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "netservices/connection/TConnectionService.h"
#include "netservices/http/HttpGet.h"
#include "tests/netservices/RawHttpClient.h"
#include "tests/netservices/ServiceProcess.h"
#include "tests/support/CoreTestHost.h"

namespace tarnix::test {
namespace {

// Lets std::unique_ptr free OpenSSL keys and certificates with OpenSSL's own functions, so they
// are released on every return path, including when an ASSERT leaves SetUp early.
struct TKeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct TCertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using TKey = std::unique_ptr<EVP_PKEY, TKeyDeleter>;

// EVP_EC_gen makes a fresh P-256 key pair on each call, so the fixture's key and the test's
// "other" key differ and so do their pins; a null result is caught by the ASSERT_TRUE in SetUp.
TKey NewKey() {
  return TKey(EVP_EC_gen("P-256"));
}

// "sha256//" + base64 of the SHA-256 of the key's SubjectPublicKeyInfo.
std::string PinOf(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  // i2d_PUBKEY allocates der and returns its length; only the public key is hashed, not the
  // certificate, so the pin depends on the key alone.
  const int length = i2d_PUBKEY(key, &der);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<size_t>(length), digest);
  OPENSSL_free(der);
  // 32 digest bytes encode to 44 base64 characters plus the NUL that EVP_EncodeBlock writes, which
  // fits in 64 bytes.
  unsigned char base64[64] = {};
  EVP_EncodeBlock(base64, digest, sizeof digest);
  return "sha256//" + std::string(reinterpret_cast<char*>(base64));
}

// A self-signed certificate for "localhost" and 127.0.0.1, and its key, as PEM files.
void WriteSelfSigned(EVP_PKEY* key, const std::filesystem::path& certFile,
                     const std::filesystem::path& keyFile) {
  std::unique_ptr<X509, TCertDeleter> cert(X509_new());
  // The version field counts from zero, so 2 means an X.509 v3 certificate.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Validity starts a minute in the past so a small clock difference cannot make the certificate
  // not yet valid, and it ends 86400 seconds (a day) from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer equals subject and the certificate is signed with its own key, so no system authority
  // vouches for it, which the unpinned cases rely on.
  X509_set_issuer_name(cert.get(), name);
  X509_sign(cert.get(), key, EVP_sha256());
  FILE* out = std::fopen(certFile.c_str(), "w");
  PEM_write_X509(out, cert.get());
  std::fclose(out);
  out = std::fopen(keyFile.c_str(), "w");
  PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
}

class ServiceHttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // folder_ and key_ are built before SetUp runs, in declaration order; without a key, neither
    // the certificate nor any pin can be made.
    ASSERT_TRUE(key_);
    // The PEM files must exist before the service starts, because it is handed their paths with
    // --cert and --key.
    WriteSelfSigned(key_.get(), folder_ / "cert.pem", folder_ / "key.pem");
    service_ = std::make_unique<TServiceProcess>(
        TARNIX_SERVICE_PROGRAM, "/tarnix/",
        std::vector<std::string>{"--cert", (folder_ / "cert.pem").string(), "--key",
                                 (folder_ / "key.pem").string()});
    // A port above zero means the service is listening; otherwise its captured output explains why
    // not.
    ASSERT_GT(service_->Port(), 0) << service_->Output();
    // The base ends in the "/tarnix/" prefix given to the service, so tests append "serv.php" or
    // "verup.txt" directly.
    base_ = "https://127.0.0.1:" + std::to_string(service_->Port()) + "/tarnix/";
  }

  // Declared first, so it is destroyed last, after the service process that uses the certificate
  // files in it.
  TTempFolder folder_{"tarnix-https"};
  TKey key_ = NewKey();
  std::unique_ptr<TServiceProcess> service_;
  std::string base_;
};

TEST_F(ServiceHttpsTest, APinnedServiceIsAnsweredAndAnyOtherKeyOrNoPinIsRefused) {
  THttpGetOptions pinned;
  // This pins the fixture's own key, the one inside the service's certificate, so this is the
  // accepted case.
  pinned.pinnedPublicKey = PinOf(key_.get());
  const THttpReply reply =
      HttpGetReply(base_ + "serv.php?job=login&name=ann&pass=pw&port=8007", "test", pinned);
  EXPECT_EQ(reply.status, 200);
  // Besides the HTTP status 200, the body itself is a status line, "200\r\n".
  EXPECT_EQ(reply.body, "200\r\n");
  EXPECT_EQ(HttpGet(base_ + "verup.txt", "test", pinned).substr(0, 3), "1\r\n");

  const TKey other = NewKey();
  THttpGetOptions wrongPin;
  wrongPin.pinnedPublicKey = PinOf(other.get());
  // No pin: a self-signed certificate names no authority the system knows.
  for (const THttpGetOptions& refused : {wrongPin, THttpGetOptions{}}) {
    EXPECT_THROW(HttpGet(base_ + "verup.txt", "test", refused), EHttpError)
        << refused.pinnedPublicKey;
  }
  // The service logs each request as path, job and code, so the pinned login above must appear
  // there.
  EXPECT_NE(service_->Output().find("/tarnix/serv.php job=login 200"), std::string::npos);
}

TEST_F(ServiceHttpsTest, TheConnectionServiceClientLogsInOverHttpsWithThePinOnly) {
  TCoreTestHost host("ann");
  // Each pass makes a new client from new settings, first without a pin and then with it.
  for (const bool withPin : {false, true}) {
    TConnectionServiceSettings settings;
    settings.serviceUrl = base_ + "serv.php";
    settings.agent = "tarnix/0.5.1.1";
    settings.listeningPort = [] { return 8007; };
    if (withPin) settings.pinnedPublicKey = PinOf(key_.get());
    TConnectionService client(*host.members, settings);
    EXPECT_EQ(client.Login("ann", "pw", false, 8007), withPin);
    // Without the pin the TLS check fails before any HTTP reply, so the recorded status is 0, not
    // an HTTP error code.
    EXPECT_EQ(client.LastRequest().httpStatus, withPin ? 200 : 0);
  }
}

TEST_F(ServiceHttpsTest, TheProgramsFetchUsesThePinBelowTheServiceBaseOnly) {
  TCurlHttpFetch fetch;
  // Before any pin the self-signed certificate is refused, and this fetch reports that as nullopt
  // instead of throwing.
  EXPECT_EQ(fetch.HttpGet(base_ + "verup.txt", "test"), std::nullopt);
  fetch.PinServerKey(base_, PinOf(key_.get()));
  const std::optional<std::string> version = fetch.HttpGet(base_ + "verup.txt", "test");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->substr(0, 3), "1\r\n");
  // Another path on the same server is not below the pinned base.
  const std::string elsewhere =
      "https://127.0.0.1:" + std::to_string(service_->Port()) + "/healthz";
  EXPECT_EQ(fetch.HttpGet(elsewhere, "test"), std::nullopt);
  // Pinning an empty string for the same base drops the pin, so the fetch is refused again.
  fetch.PinServerKey(base_, "");
  EXPECT_EQ(fetch.HttpGet(base_ + "verup.txt", "test"), std::nullopt);
}

TEST_F(ServiceHttpsTest, PlainHttpOrAHalfHandshakeOnTheHttpsPortGetsNoReply) {
  // Plain HTTP is not a TLS handshake: the connection is closed without a reply.
  EXPECT_EQ(StatusOf(RawGet("127.0.0.1", service_->Port(), "/tarnix/verup.txt")), 0);
  // Half a ClientHello, then silence: closed once the request's time is up.
  TRawConnection half("127.0.0.1", service_->Port());
  ASSERT_TRUE(half.Send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)));
  // No HTTP status comes back, and ClosedByPeer shows the service, not the client, ended the
  // connection.
  EXPECT_EQ(StatusOf(half.ReadUntilClosed()), 0);
  EXPECT_TRUE(half.ClosedByPeer());
  // And the service still answers a proper client.
  THttpGetOptions pinned;
  pinned.pinnedPublicKey = PinOf(key_.get());
  // Checked last, so the two broken connections above must not have stopped the service from
  // serving.
  EXPECT_EQ(HttpGet(base_ + "verup.txt", "test", pinned).substr(0, 3), "1\r\n");
}

}  // namespace
}  // namespace tarnix::test
