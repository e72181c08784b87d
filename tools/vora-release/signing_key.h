#pragma once
// The publisher's signing key: making a key pair (the private key as PEM,
// readable by its owner only, and the public key as the one line of Base64
// that the launcher's VORA_UPDATE_PUBLIC_KEY build setting holds), reading
// the private key back, and signing an update list for one release. The
// check of a signature is the launcher's (kx_common/trust). Reads and writes
// the disk; any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace vora_release {

// File names `keygen` writes into its output directory.
inline constexpr char kPrivateKeyFile[] = "update_key.pem";
inline constexpr char kPublicKeyFile[] = "update_key.pub";

// Writes a new Ed25519 key pair into `dir` (created when missing): the
// private key with mode 0600, the public key as one line of text. Never
// replaces an existing key file. Empty text on success, else why not (and
// nothing is left behind).
std::string generate_key_pair(const std::filesystem::path& dir);

class SigningKey {
 public:
  SigningKey();
  ~SigningKey();
  SigningKey(SigningKey&&) noexcept;
  SigningKey& operator=(SigningKey&&) noexcept;

  // Reads an Ed25519 private key (PEM). Empty text on success, else why not.
  std::string Load(const std::filesystem::path& file);
  bool loaded() const { return key_ != nullptr; }
  // The public key as Base64 text (the build setting's form).
  std::string PublicKeyText() const;
  // The signature document for `list` (its exact bytes) as release `version`
  // of `product`; empty text when signing failed.
  std::string SignUpdateList(const std::string& product, std::int64_t version, const std::string& list) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
};

}  // namespace vora_release
