// Fuzz target: the signature document published beside an update list, and
// the check of the list against it (release_signature.h). The input is the
// document, then a zero byte and the list (no zero byte: the whole input is
// the document, the list is empty). The keys are a fixed list of two test
// keys, the published Ed25519 test vectors of RFC 8032 (no publisher's key);
// the seed corpus holds documents signed with the first one, so the check
// reaches the signature itself and the version rule.
//
// A document that is read writes back as the same text (the last line feed
// aside) and reads back the same; the check's verdict follows what the
// reading found; an accepted list is one the first key really signed, and
// the version rule turns it down below a higher accepted release. The list
// signed here with the test key is accepted, and no longer for another
// product, another version or one byte more of list.

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "target_support.h"
#include "kx_common/trust/release_signature.h"
#include "kx_common/trust/signature_verifier.h"

namespace {

namespace rs = kx_common::release_signature;
namespace sig = kx_common::signature_helper;

constexpr char kProduct[] = "vora-fuzz";

std::string unhex(const char* hex) {
  const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string out;
  for (; hex[0] && hex[1]; hex += 2) out.push_back(static_cast<char>(nibble(hex[0]) << 4 | nibble(hex[1])));
  return out;
}

// RFC 8032, section 7.1, tests 1 and 2: published test keys.
const std::string& test_secret() {
  static const std::string secret = unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  return secret;
}
const std::vector<std::string>& test_keys() {
  static const std::vector<std::string> keys = {
      unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"),
      unhex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c")};
  return keys;
}

// The raw signature over `message` with the test secret, as the publisher's
// tool makes it.
std::string sign(const std::string& message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                   reinterpret_cast<const unsigned char*>(test_secret().data()), test_secret().size()),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  FUZZ_CHECK(key && context);
  std::string out(sig::kSignatureBytes, '\0');
  std::size_t length = out.size();
  FUZZ_CHECK(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1);
  FUZZ_CHECK(EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1);
  FUZZ_CHECK(length == out.size());
  return out;
}

rs::ListCheck check_of(rs::DocumentError error) {
  switch (error) {
    case rs::DocumentError::kEmpty: return rs::ListCheck::kDocumentEmpty;
    case rs::DocumentError::kOversized: return rs::ListCheck::kDocumentOversized;
    case rs::DocumentError::kNotText: return rs::ListCheck::kDocumentNotText;
    case rs::DocumentError::kWrongFormat: return rs::ListCheck::kWrongFormat;
    case rs::DocumentError::kMalformed: return rs::ListCheck::kMalformedDocument;
    case rs::DocumentError::kNone: break;
  }
  return rs::ListCheck::kAccepted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = fuzz::text_of(data, size);
  const std::size_t zero = input.find('\0');
  const std::string document = input.substr(0, zero);
  const std::string list = zero == std::string::npos ? std::string() : input.substr(zero + 1);
  const std::vector<std::string>& keys = test_keys();
  const std::string signer_id = rs::key_id(keys[0]);

  rs::SignatureDocument parsed;
  const rs::DocumentError error = rs::parse_document(document, parsed);
  const rs::ListVerdict verdict = rs::check_update_list(keys, kProduct, list, document, std::nullopt);
  if (error != rs::DocumentError::kNone) {
    FUZZ_CHECK(verdict.check == check_of(error));
  } else {
    // Every field has one spelling, so the text is the document written again.
    const std::string written = rs::write_document(parsed);
    FUZZ_CHECK(written == document || written == document + "\n");
    rs::SignatureDocument again;
    FUZZ_CHECK(rs::parse_document(written, again) == rs::DocumentError::kNone);
    FUZZ_CHECK(again.key_id == parsed.key_id && again.version == parsed.version && again.signature == parsed.signature);

    FUZZ_CHECK(verdict.version == parsed.version);
    const bool known = parsed.key_id == signer_id || parsed.key_id == rs::key_id(keys[1]);
    if (!known) FUZZ_CHECK(verdict.check == rs::ListCheck::kUnknownKey);
    if (known) FUZZ_CHECK(verdict.check == rs::ListCheck::kAccepted || verdict.check == rs::ListCheck::kBadSignature);
    if (verdict.check == rs::ListCheck::kAccepted) {
      FUZZ_CHECK(sig::verify_ed25519(parsed.key_id == signer_id ? keys[0] : keys[1],
                                     rs::signed_bytes(kProduct, parsed.version, list),
                                     parsed.signature) == sig::Verdict::kValid);
      FUZZ_CHECK(rs::check_update_list(keys, kProduct, list, document, parsed.version).check ==
                 rs::ListCheck::kAccepted);
      FUZZ_CHECK(rs::check_update_list(keys, kProduct, list, document, parsed.version + 1).check ==
                 rs::ListCheck::kOlderRelease);
      FUZZ_CHECK(rs::check_update_list(keys, std::string(kProduct) + "x", list, document, std::nullopt).check ==
                 rs::ListCheck::kBadSignature);
    }
  }

  // The list as the publisher signs it, at the version the document names
  // (or 1): accepted, and bound to its product, version and bytes.
  rs::SignatureDocument signed_here;
  signed_here.key_id = signer_id;
  signed_here.version = error == rs::DocumentError::kNone ? parsed.version : 1;
  signed_here.signature = sign(rs::signed_bytes(kProduct, signed_here.version, list));
  const std::string good = rs::write_document(signed_here);
  FUZZ_CHECK(rs::check_update_list(keys, kProduct, list, good, std::nullopt).check == rs::ListCheck::kAccepted);
  FUZZ_CHECK(rs::check_update_list(keys, std::string(kProduct) + "x", list, good, std::nullopt).check ==
             rs::ListCheck::kBadSignature);
  FUZZ_CHECK(rs::check_update_list(keys, kProduct, list + '\n', good, std::nullopt).check ==
             rs::ListCheck::kBadSignature);
  if (signed_here.version < INT32_MAX) {
    rs::SignatureDocument later = signed_here;
    ++later.version;
    FUZZ_CHECK(rs::check_update_list(keys, kProduct, list, rs::write_document(later), std::nullopt).check ==
               rs::ListCheck::kBadSignature);
  }
  return 0;
}
