/*
 * Creates, loads and uses Ed25519 keys through OpenSSL. generate_key_pair writes a PEM private key
 * and a base64 raw public key into two new files. SigningKey::Load reads a PEM private key into
 * the Key it holds behind a pointer. SignUpdateList signs the bytes that release_signature builds
 * from product, version and list, and returns them as a signature document.
 */
#include "vora-release/signing_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kx_common/other/string_helper.h"
#include "kx_common/trust/release_signature.h"

namespace vora_release {
namespace fs = std::filesystem;
namespace rs = kx_common::release_signature;
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// Ed25519 public keys are 32 raw bytes. The result is empty when OpenSSL fails or reports another
// length.
std::string raw_public_key(EVP_PKEY* key) {
  std::string raw(32, '\0');
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &length) != 1 ||
      length != raw.size())
    return {};
  return raw;
}

// Creates `path` exclusively with `mode` and writes `text`; false (and no
// file left) on any failure.
bool write_new_file(const fs::path& path, const std::string& text, mode_t mode, std::string& error) {
  // O_EXCL makes the open fail when the file exists, so an existing key file is never overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    error = "cannot create \"" + path.native() + "\": " + std::strerror(errno);
    return false;
  }
  bool ok = ::fchmod(fd, mode) == 0;  // whatever the umask
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // Interrupted writes are retried. A write of 0 bytes counts as a failure, so the loop cannot
    // spin.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // fsync and close run even after a failed write, but ok stays false once any step fails.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    error = "cannot write \"" + path.native() + "\": " + std::strerror(errno);
    ::unlink(path.c_str());
  }
  return ok;
}

}  // namespace

struct SigningKey::Key {
  KeyPtr pkey;
};

std::string generate_key_pair(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return "cannot create \"" + dir.native() + "\": " + ec.message();
  EVP_PKEY* made = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1)
    return "OpenSSL could not make an Ed25519 key";
  KeyPtr key(made);

  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return "OpenSSL could not write the private key";
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  std::string pem(data, static_cast<std::size_t>(length));
  const std::string public_text = kx_common::string_helper::base64_encode(raw_public_key(key.get())) + "\n";

  std::string error;
  const fs::path private_file = dir / kPrivateKeyFile, public_file = dir / kPublicKeyFile;
  // Either file existing is enough to refuse, so a half pair from an earlier run is not completed.
  if (fs::exists(private_file, ec) || fs::exists(public_file, ec))
    error = "a key already exists in \"" + dir.native() + "\"; keygen never replaces one";
  else if (write_new_file(private_file, pem, 0600, error) && !write_new_file(public_file, public_text, 0644, error))
    ::unlink(private_file.c_str());
  // Overwrites the string's copy of the private key before it is freed.
  OPENSSL_cleanse(pem.data(), pem.size());
  return error;
}

SigningKey::SigningKey() = default;
SigningKey::~SigningKey() = default;
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;

std::string SigningKey::Load(const fs::path& file) {
  // Dropping the old key first means a failed Load leaves no key held.
  key_.reset();
  std::unique_ptr<FILE, decltype(&std::fclose)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!in) return "cannot read the signing key \"" + file.native() + "\": " + std::strerror(errno);
  // No password callback or passphrase is given, so the PEM file is read without a passphrase.
  KeyPtr pkey(PEM_read_PrivateKey(in.get(), nullptr, nullptr, nullptr));
  // Keys of any other type are refused, even valid ones.
  if (!pkey || EVP_PKEY_get_id(pkey.get()) != EVP_PKEY_ED25519)
    return "\"" + file.native() + "\" is not an Ed25519 private key in PEM form";
  key_ = std::make_unique<Key>();
  key_->pkey = std::move(pkey);
  return {};
}

std::string SigningKey::PublicKeyText() const {
  return key_ ? kx_common::string_helper::base64_encode(raw_public_key(key_->pkey.get())) : std::string();
}

std::string SigningKey::SignUpdateList(const std::string& product, std::int64_t version,
                                       const std::string& list) const {
  if (!key_) return {};
  const std::string message = rs::signed_bytes(product, version, list);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 signatures are always 64 bytes. OpenSSL signs them one-shot with a null digest, which
  // is why the init passes no digest.
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_->pkey.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != signature.size())
    return {};
  rs::SignatureDocument document;
  // The document names the key by an id derived from its raw public key, not by the key itself.
  document.key_id = rs::key_id(raw_public_key(key_->pkey.get()));
  document.version = version;
  document.signature = signature;
  return rs::write_document(document);
}

}  // namespace vora_release
