/*
 * Builds the test certificate authority and two localhost server certificates with OpenSSL once
 * per process, and writes each as a PEM certificate and key pair into a temporary directory.
 * make_certificate creates a key and a signed X.509 certificate, add_extension attaches each
 * extension with the issuer in the context, and write_pem fills in the file paths. Any OpenSSL
 * failure aborts the program through fail rather than returning an error.
 */
#include "support/test_certs.h"

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace test_support {

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "test_certs: %s failed\n", what);
  std::abort();
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // The context carries issuer and subject so that the key identifier extensions hash the right
  // public keys; a self-signed certificate passes itself as issuer.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext || X509_add_ext(cert, ext, -1) != 1) fail("X509_add_ext");
  // X509_add_ext adds a copy, so the local extension is freed here.
  X509_EXTENSION_free(ext);
}

enum class Kind { kAuthority, kServer };

// A certificate for `common_name` with a fresh key, signed by `issuer`
// (nullptr: by itself).
CertifiedKey make_certificate(const char* common_name, Kind kind, const CertifiedKey* issuer,
                              long serial) {
  CertifiedKey out;
  out.key = EVP_EC_gen("P-256");
  if (!out.key) fail("EVP_EC_gen");
  X509* cert = X509_new();
  if (!cert) fail("X509_new");
  // Version field 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 24 * 3600);
  X509_set_pubkey(cert, out.key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Vora launcher tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // With no issuer, the certificate names itself as issuer and is signed with its own key.
  X509* issuer_cert = issuer ? issuer->certificate : cert;
  EVP_PKEY* issuer_key = issuer ? issuer->key : out.key;
  X509_set_issuer_name(cert, X509_get_subject_name(issuer_cert));

  // The subject key identifier is added first: for a self-signed certificate, the authority key
  // identifier with keyid:always is taken from it.
  add_extension(cert, issuer_cert, NID_subject_key_identifier, "hash");
  add_extension(cert, issuer_cert, NID_authority_key_identifier, "keyid:always");
  if (kind == Kind::kAuthority) {
    add_extension(cert, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert, issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, issuer_cert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(cert, issuer_cert, NID_ext_key_usage, "serverAuth");
    add_extension(cert, issuer_cert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  }
  if (X509_sign(cert, issuer_key, EVP_sha256()) <= 0) fail("X509_sign");
  out.certificate = cert;
  return out;
}

void write_pem(CertifiedKey& item, const std::filesystem::path& dir, const std::string& stem) {
  item.certificate_pem = dir / (stem + ".crt");
  item.key_pem = dir / (stem + ".key");
  std::FILE* f = std::fopen(item.certificate_pem.c_str(), "wb");
  if (!f || PEM_write_X509(f, item.certificate) != 1) fail("PEM_write_X509");
  std::fclose(f);
  f = std::fopen(item.key_pem.c_str(), "wb");
  // The private key is written without a cipher or passphrase.
  if (!f || PEM_write_PrivateKey(f, item.key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    fail("PEM_write_PrivateKey");
  }
  std::fclose(f);
}

}  // namespace

const TestCertificates& TestCertificates::Get() {
  // Never destroyed: servers on other threads may still hold the objects at exit.
  static const TestCertificates* certificates = new TestCertificates();
  return *certificates;
}

TestCertificates::TestCertificates() {
  std::random_device rd;
  for (;;) {
    dir_ = std::filesystem::temp_directory_path() /
           ("vora-certs-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::error_code ec;
    if (std::filesystem::create_directory(dir_, ec)) break;
  }
  // The authority must exist before the trusted server, which is signed with its key; the serials
  // 1, 2 and 3 keep the three certificates distinct.
  authority_ = make_certificate("Vora Test CA", Kind::kAuthority, nullptr, 1);
  trusted_ = make_certificate("localhost", Kind::kServer, &authority_, 2);
  untrusted_ = make_certificate("localhost", Kind::kServer, nullptr, 3);
  write_pem(authority_, dir_, "ca");
  write_pem(trusted_, dir_, "server");
  write_pem(untrusted_, dir_, "untrusted");
  // The files are only needed while the process runs.
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(Get().dir_, ec);
  });
}

TestCertificates::~TestCertificates() = default;

}  // namespace test_support
