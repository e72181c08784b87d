#pragma once
// Throw-away TLS material for tests, made at run time with OpenSSL: a
// certificate authority, a server certificate it signed for "localhost" and
// 127.0.0.1, and a self-signed server certificate for the same names that the
// authority did not sign (a client that trusts only the authority must refuse
// it). Everything is made once per process on first use (EC P-256 keys, valid
// from one hour ago for two days) and written as PEM files into a temporary
// directory that lives until the process ends. For tests only; any thread.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>

namespace test_support {

struct CertifiedKey {
  X509* certificate = nullptr;   // owned by TestCertificates
  EVP_PKEY* key = nullptr;       // owned by TestCertificates
  std::filesystem::path certificate_pem;
  std::filesystem::path key_pem;
};

class TestCertificates {
 public:
  // The process's certificates; aborts the test program if OpenSSL cannot make them.
  static const TestCertificates& Get();

  // PEM file of the authority's certificate: the bundle a client should trust
  // (kx_common::curl_helper::set_ca_bundle, CURLOPT_CAINFO, curl --cacert).
  const std::filesystem::path& ca_pem() const { return authority_.certificate_pem; }
  const CertifiedKey& authority() const { return authority_; }
  // Signed by the authority: a client that trusts ca_pem() accepts it.
  const CertifiedKey& trusted_server() const { return trusted_; }
  // Self-signed: a client that trusts ca_pem() refuses it.
  const CertifiedKey& untrusted_server() const { return untrusted_; }

  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

 private:
  TestCertificates();
  ~TestCertificates();

  std::filesystem::path dir_;
  CertifiedKey authority_;
  CertifiedKey trusted_;
  CertifiedKey untrusted_;
};

}  // namespace test_support
