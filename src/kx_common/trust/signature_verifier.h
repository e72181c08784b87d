#pragma once
// Ed25519 signature checks over exact bytes, through OpenSSL. Only the
// cryptography lives here: which keys count, what is signed and how a
// signature travels are decided beside it (release_signature.h). Nothing
// here touches the disk or the network or keeps state; any thread may call.

#include <cstddef>
#include <string_view>

namespace kx_common::signature_helper {

inline constexpr std::size_t kPublicKeyBytes = 32;  // a raw Ed25519 public key
inline constexpr std::size_t kSignatureBytes = 64;  // a raw Ed25519 signature

enum class Verdict {
  kValid,               // a signature by this key over exactly these bytes
  kMalformedKey,        // the key is not a raw Ed25519 public key OpenSSL accepts
  kMalformedSignature,  // the signature is not 64 bytes
  kMismatch,            // well-formed, but not this key's signature over these bytes
  kFailure,             // the library could not run the check (counts as not valid)
};

// True when `raw_key` is 32 bytes that OpenSSL takes as an Ed25519 public key.
[[nodiscard]] bool is_public_key(std::string_view raw_key);

// Checks `signature` over all the bytes of `message` with `raw_key`. Only
// kValid means valid; every other result, including a failure of the
// library, means the bytes are not to be trusted.
[[nodiscard]] Verdict verify_ed25519(std::string_view raw_key, std::string_view message,
                                     std::string_view signature);

}  // namespace kx_common::signature_helper
