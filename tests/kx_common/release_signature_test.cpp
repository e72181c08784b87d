// The trust facility and the signed-release rules beside it: Ed25519 against
// the published test vectors, the signature document's form, and the whole
// check of an update list against keys, product, version and the highest
// version accepted so far.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <memory>

#include "kx_common/other/string_helper.h"
#include "kx_common/trust/release_signature.h"
#include "kx_common/trust/signature_verifier.h"

namespace {

namespace sig = kx_common::signature_helper;
namespace rs = kx_common::release_signature;
namespace sh = kx_common::string_helper;

// Turns each pair of hex digits into one byte with a base-16 stoi. Because the loop needs i + 1 <
// size, an odd trailing digit is ignored.
std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// RFC 8032, section 7.1, tests 1 and 2.
const std::string kSecret1 = unhex("9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f");
const std::string kPublic1 = unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const std::string kSignature1 = unhex(
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
const std::string kSecret2 = unhex("4cc0bbe6d2fb48242cf0f6ae9e468999c0b87fd57e9eccb90b6ea340e32da108");
const std::string kPublic2 = unhex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
const std::string kMessage2 = unhex("72");
const std::string kSignature2 = unhex(
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");

// Takes the bytes by value and flips the lowest bit at offset at, leaving the caller's string
// unchanged; at must be inside the string.
std::string flip_bit(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 1);
  return bytes;
}

// Signs as the publisher does (vora-release has its own copy of this step).
std::string sign(const std::string& secret, const std::string& message) {
  // Builds an Ed25519 key from the raw secret. The unique_ptr deleters free the key and the
  // context on every return path.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(secret.data()),
                                   secret.size()),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // An Ed25519 signature is 64 bytes. length goes in as the buffer size and comes back as the
  // bytes written.
  std::string out(64, '\0');
  std::size_t length = out.size();
  // Ed25519 is signed in one pass over the whole message, so no digest is named and EVP_DigestSign
  // is called once instead of update and final.
  EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()), 1);
  EXPECT_EQ(EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()),
            1);
  return out;
}

// The signature covers signed_bytes of the product, version and list together. The document stores
// the version and the key id beside it, so changing any one of those three inputs must break the
// check below.
std::string document_for(const std::string& secret, const std::string& public_key, const std::string& product,
                         std::int64_t version, const std::string& list) {
  rs::SignatureDocument document;
  document.key_id = rs::key_id(public_key);
  document.version = version;
  document.signature = sign(secret, rs::signed_bytes(product, version, list));
  return rs::write_document(document);
}

TEST(SignatureVerifier, AcceptsTheStandardVectorsAndNothingNearThem) {
  // The first vector signs the empty message.
  EXPECT_EQ(sig::verify_ed25519(kPublic1, "", kSignature1), sig::Verdict::kValid);
  EXPECT_EQ(sig::verify_ed25519(kPublic2, kMessage2, kSignature2), sig::Verdict::kValid);
  EXPECT_EQ(sig::verify_ed25519(kPublic2, flip_bit(kMessage2, 0), kSignature2), sig::Verdict::kMismatch);
  EXPECT_EQ(sig::verify_ed25519(kPublic2, kMessage2 + '\0', kSignature2), sig::Verdict::kMismatch);
  EXPECT_EQ(sig::verify_ed25519(kPublic2, kMessage2, flip_bit(kSignature2, 10)), sig::Verdict::kMismatch);
  EXPECT_EQ(sig::verify_ed25519(kPublic1, kMessage2, kSignature2), sig::Verdict::kMismatch) << "other key";
  // A signature one byte short or one byte long is reported as malformed, not as a mismatch.
  EXPECT_EQ(sig::verify_ed25519(kPublic2, kMessage2, kSignature2.substr(0, 63)), sig::Verdict::kMalformedSignature);
  EXPECT_EQ(sig::verify_ed25519(kPublic2, kMessage2, kSignature2 + "x"), sig::Verdict::kMalformedSignature);
  EXPECT_EQ(sig::verify_ed25519(kPublic2.substr(0, 31), kMessage2, kSignature2), sig::Verdict::kMalformedKey);
  // With every input empty the key is reported first, so the key is judged before the signature.
  EXPECT_EQ(sig::verify_ed25519("", "", ""), sig::Verdict::kMalformedKey);
  EXPECT_TRUE(sig::is_public_key(kPublic1));
  EXPECT_FALSE(sig::is_public_key(kPublic1 + "x"));
}

TEST(ReleaseSignature, PublicKeyTextMustBeExactlyOneCanonicalKey) {
  // A 32-byte key encodes to 44 base64 characters, 4 × ceil(32/3) with one "=" of padding.
  const std::string text = sh::base64_encode(kPublic1);
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(rs::decode_public_key(text), kPublic1);
  // Each of these must decode to "". They cover surrounding whitespace, a truncated text, a key
  // one byte too long or too short, and a last character that decodes to the same bytes but is not
  // the canonical encoding.
  for (const std::string& bad : {std::string(), text + "\n", " " + text, text.substr(0, 40),
                                 sh::base64_encode(kPublic1 + "x"), sh::base64_encode(kPublic1.substr(1)),
                                 text.substr(0, 42) + "B=" /* non-canonical last character */})
    EXPECT_EQ(rs::decode_public_key(bad), "") << bad;

  std::vector<std::string> rejected;
  // The list is split on commas and each entry is trimmed. Empty entries are skipped silently,
  // entries that do not decode go to rejected, and valid keys keep their order.
  const auto keys =
      rs::decode_key_list(" " + text + " ,, " + sh::base64_encode(kPublic2) + ",not-a-key", rejected);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], kPublic1);
  EXPECT_EQ(keys[1], kPublic2);
  EXPECT_EQ(rejected, std::vector<std::string>{"not-a-key"});
  // The key id is 16 characters, and the two test keys get different ids.
  EXPECT_EQ(rs::key_id(kPublic1).size(), 16u);
  EXPECT_NE(rs::key_id(kPublic1), rs::key_id(kPublic2));
}

TEST(ReleaseSignature, DocumentFormIsStrict) {
  rs::SignatureDocument written;
  written.key_id = rs::key_id(kPublic1);
  written.version = 1811;
  written.signature = kSignature1;
  const std::string good = rs::write_document(written);
  rs::SignatureDocument read;
  ASSERT_EQ(rs::parse_document(good, read), rs::DocumentError::kNone) << good;
  EXPECT_EQ(read.key_id, written.key_id);
  EXPECT_EQ(read.version, 1811);
  EXPECT_EQ(read.signature, kSignature1);
  // The final newline is optional; everything else in the form is fixed.
  EXPECT_EQ(rs::parse_document(good.substr(0, good.size() - 1), read), rs::DocumentError::kNone) << "no last LF";

  // Building blocks for hand-made documents that keep all other parts valid and break one rule
  // each.
  const std::string tag = std::string(rs::kFormatTag) + "\n";
  const std::string key = "key-id: " + written.key_id + "\n";
  const std::string signature = "signature: " + sh::base64_encode(kSignature1) + "\n";
  struct Case {
    std::string text;
    rs::DocumentError error;
  } cases[] = {
      {"", rs::DocumentError::kEmpty},
      {good + std::string(rs::kMaxDocumentBytes, ' '), rs::DocumentError::kOversized},
      {std::string("\x89PNG\r\n\x1a\n", 8) + good, rs::DocumentError::kNotText},
      {std::string(good).replace(good.find('\n'), 1, "\r\n"), rs::DocumentError::kNotText},
      {"vora-release-signature 2\n" + good.substr(tag.size()), rs::DocumentError::kWrongFormat},
      {"<html><body>404 Not Found</body></html>", rs::DocumentError::kWrongFormat},
      {good + "\n", rs::DocumentError::kMalformed},
      {good + "comment: x\n", rs::DocumentError::kMalformed},
      {tag + key + signature, rs::DocumentError::kMalformed},
      {tag + "version: 1811\n" + key + signature, rs::DocumentError::kMalformed},
      {tag + "key-id: " + sh::to_upper(written.key_id) + "\nversion: 1811\n" + signature, rs::DocumentError::kMalformed},
      {tag + key + "version: 0\n" + signature, rs::DocumentError::kMalformed},
      {tag + key + "version: 01811\n" + signature, rs::DocumentError::kMalformed},
      {tag + key + "version: -1811\n" + signature, rs::DocumentError::kMalformed},
      {tag + key + "version: 2147483648\n" + signature, rs::DocumentError::kMalformed},
      {tag + key + "version: 1811 \n" + signature, rs::DocumentError::kMalformed},
      {tag + key + "version: 1811\nsignature: " + sh::base64_encode(kSignature1.substr(1)) + "\n",
       rs::DocumentError::kMalformed},
  };
  for (const Case& c : cases) {
    rs::SignatureDocument untouched;
    // On every error the output document stays empty, so a failed parse never leaves partly filled
    // fields.
    EXPECT_EQ(rs::parse_document(c.text, untouched), c.error) << c.text;
    EXPECT_TRUE(untouched.key_id.empty());
  }
}

TEST(ReleaseSignature, VersionRuleNeverGoesBack) {
  // With no accepted version yet, any version passes; an equal version passes; only a lower one is
  // refused.
  EXPECT_TRUE(rs::version_allowed(1811, std::nullopt));
  EXPECT_TRUE(rs::version_allowed(1811, 1811));
  EXPECT_TRUE(rs::version_allowed(1812, 1811));
  EXPECT_FALSE(rs::version_allowed(1810, 1811));
}

// Every way an update list can fail its check, and the ways it passes.
TEST(ReleaseSignature, ListCheckNamesTheFailedCheck) {
  const std::string product = "vora_pc_client_2019";
  const std::string list = "<?xml version=\"1.0\"?><UpdateList><Product/></UpdateList>";
  const std::string good = document_for(kSecret1, kPublic1, product, 1812, list);
  const std::vector<std::string> keys{kPublic1};
  std::string other_list = list;
  // Flips one bit of a single byte in the list, so it differs by the smallest possible change.
  other_list[10] = static_cast<char>(other_list[10] ^ 1);
  struct Case {
    const char* what;
    std::vector<std::string> keys;
    std::string list, document;
    std::optional<std::int64_t> accepted;
    rs::ListCheck check;
  } cases[] = {
      {"valid", keys, list, good, std::nullopt, rs::ListCheck::kAccepted},
      {"valid, same version as accepted", keys, list, good, 1812, rs::ListCheck::kAccepted},
      {"roll-over: second key", {kPublic2, kPublic1}, list, good, 1811, rs::ListCheck::kAccepted},
      {"list changed by one bit", keys, other_list, good, std::nullopt, rs::ListCheck::kBadSignature},
      {"list with a byte more", keys, list + " ", good, std::nullopt, rs::ListCheck::kBadSignature},
      {"another version's signature", keys, list,
       [&] {
         rs::SignatureDocument d;
         rs::parse_document(good, d);
         // Only the stored version changes, so the signature no longer matches the signed bytes
         // and the verdict is a bad signature, not an accepted 1813.
         d.version = 1813;  // the signature covers 1812
         return rs::write_document(d);
       }(),
       std::nullopt, rs::ListCheck::kBadSignature},
      {"another product's signature", keys, list, document_for(kSecret1, kPublic1, "vora_netbar_client8", 1812, list),
       std::nullopt, rs::ListCheck::kBadSignature},
      {"replay of an older release", keys, list, document_for(kSecret1, kPublic1, product, 1811, list), 1812,
       rs::ListCheck::kOlderRelease},
      {"unknown key", keys, list, document_for(kSecret2, kPublic2, product, 1812, list), std::nullopt,
       rs::ListCheck::kUnknownKey},
      {"key id of a known key, signed by another", keys, list,
       [&] {
         rs::SignatureDocument d;
         rs::parse_document(document_for(kSecret2, kPublic2, product, 1812, list), d);
         // The id names a trusted key but the bytes were signed with the other secret. The key is
         // found by its id and the verify fails, giving a bad signature rather than an unknown
         // key.
         d.key_id = rs::key_id(kPublic1);
         return rs::write_document(d);
       }(),
       std::nullopt, rs::ListCheck::kBadSignature},
      {"no usable key", {}, list, good, std::nullopt, rs::ListCheck::kNoUsableKey},
      {"no document", keys, list, "", std::nullopt, rs::ListCheck::kDocumentEmpty},
      {"oversized document", keys, list, std::string(10 << 20, 'A'), std::nullopt, rs::ListCheck::kDocumentOversized},
      {"binary document", keys, list, std::string("\0\1\2\3\xff", 5), std::nullopt, rs::ListCheck::kDocumentNotText},
      {"wrong format tag", keys, list, "minisign 1\n" + good.substr(good.find('\n') + 1), std::nullopt,
       rs::ListCheck::kWrongFormat},
      {"truncated document", keys, list, good.substr(0, good.size() / 2), std::nullopt,
       rs::ListCheck::kMalformedDocument},
  };
  for (const Case& c : cases) {
    const rs::ListVerdict verdict = rs::check_update_list(c.keys, product, c.list, c.document, c.accepted);
    // describe turns the verdict into text for the failure message.
    EXPECT_EQ(verdict.check, c.check) << c.what << ": " << rs::describe(verdict.check);
  }
}

}  // namespace
