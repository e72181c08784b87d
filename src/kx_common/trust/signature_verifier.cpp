/*
 * Checks raw Ed25519 signatures through OpenSSL's EVP interface. load_key turns 32 raw bytes into
 * an EVP_PKEY held by a unique_ptr; is_public_key only tests that this succeeds. verify_ed25519
 * loads the key, checks the signature length, and then runs the one-shot verify in a fresh
 * context. Custom deleters free both OpenSSL objects on every return path.
 */
#include "kx_common/trust/signature_verifier.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace kx_common::signature_helper {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

Key load_key(std::string_view raw_key) {
  // The length is checked before OpenSSL, so any other size gives a null key.
  if (raw_key.size() != kPublicKeyBytes) return nullptr;
  return Key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char*>(raw_key.data()),
                                         raw_key.size()));
}

}  // namespace

bool is_public_key(std::string_view raw_key) { return load_key(raw_key) != nullptr; }

Verdict verify_ed25519(std::string_view raw_key, std::string_view message, std::string_view signature) {
  Key key = load_key(raw_key);
  if (!key) return Verdict::kMalformedKey;
  if (signature.size() != kSignatureBytes) return Verdict::kMalformedSignature;
  std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  if (!context) return Verdict::kFailure;
  // Ed25519 signs the message itself (no separate digest), so the one-shot
  // form is the only one OpenSSL offers for it.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return Verdict::kFailure;
  const int r = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                 signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                                 message.size());
  if (r == 1) return Verdict::kValid;
  ERR_clear_error();  // a refused signature leaves nothing behind for later TLS calls
  // EVP_DigestVerify gives 1 for a match and 0 for a mismatch; any other value is kFailure.
  return r == 0 ? Verdict::kMismatch : Verdict::kFailure;
}

}  // namespace kx_common::signature_helper
