/*
 * Reads, writes and checks the detached release signature document, a four-line text giving a key
 * id, a release version and a Base64 Ed25519 signature. check_update_list drives the flow.
 * parse_document validates the text, and the key id picks out which of the build's raw keys (from
 * decode_key_list) to try. signed_bytes then rebuilds the exact message from the product, the
 * version and the list's SHA-512, and verify_ed25519 decides validity. Only after that does
 * version_allowed apply the rule against older releases. Every function works on the strings
 * passed in and shares no state between calls.
 */
#include "kx_common/trust/release_signature.h"

#include <openssl/sha.h>

#include <charconv>

#include "kx_common/other/string_helper.h"
#include "kx_common/trust/signature_verifier.h"

namespace kx_common::release_signature {
namespace {

namespace sh = kx_common::string_helper;
namespace sig = kx_common::signature_helper;

constexpr std::string_view kKeyIdLabel = "key-id: ";
constexpr std::string_view kVersionLabel = "version: ";
constexpr std::string_view kSignatureLabel = "signature: ";
// Key ids are 16 hex characters, so key_id keeps kKeyIdChars / 2 = 8 bytes of the SHA-256 digest.
constexpr std::size_t kKeyIdChars = 16;

// Base64 text that decodes to exactly `bytes` bytes and is that data's one
// canonical spelling; empty text otherwise.
std::string decode_exact(std::string_view text, std::size_t bytes) {
  const std::string raw = sh::base64_decode(std::string(text));
  // Re-encoding the decoded bytes and comparing them with the input refuses any other spelling
  // that decodes to the same bytes, such as non-canonical padding bits, so each key or signature
  // has one accepted text; a wrong size, e.g. 31 bytes for a key, also gives empty.
  if (raw.size() != bytes || sh::base64_encode(raw) != text) return {};
  return raw;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_lower_hex(std::string_view text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A release version as the document writes it: decimal digits without sign
// or leading zero, 1 to 2147483647.
bool parse_version(std::string_view text, std::int64_t& version) {
  // Ten digits is the length of 2147483647, so longer text fails before from_chars; a leading zero
  // ("007", or "0" itself) is refused so each version has one spelling.
  if (text.empty() || text.size() > 10 || text.front() == '0') return false;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check makes trailing characters fail ("12a"), and a leading '-' that from_chars
  // accepts is caught by value < 1.
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > INT32_MAX) return false;
  version = value;
  return true;
}

// Takes the next line off `rest` (without its LF). False when none is left.
bool next_line(std::string_view& rest, std::string_view& line) {
  if (rest.empty()) return false;
  const std::size_t end = rest.find('\n');
  line = rest.substr(0, end);
  // A last line without LF is returned whole and leaves rest empty, so "a\n" and "a" both yield
  // exactly one line.
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return true;
}

bool take_value(std::string_view& rest, std::string_view label, std::string_view& value) {
  std::string_view line;
  // A line shorter than the label gives the whole short line from substr, which then differs from
  // the label, so a truncated line fails instead of throwing.
  if (!next_line(rest, line) || line.substr(0, label.size()) != label) return false;
  value = line.substr(label.size());
  return true;
}

void append_framed(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.push_back(' ');
  // Each value is preceded by its byte length, e.g. product "vx" appends "product 2\nvx\n", so an
  // LF inside a value cannot pass for the start of the next field.
  out.append(std::to_string(value.size()));
  out.push_back('\n');
  out.append(value);
  out.push_back('\n');
}

std::string hex_of(const unsigned char* bytes, std::size_t count) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    // High nibble first: the byte 0x3c becomes "3c".
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 15]);
  }
  return text;
}

}  // namespace

std::string decode_public_key(std::string_view text) {
  std::string raw = decode_exact(text, sig::kPublicKeyBytes);
  // Both decode_exact's size and spelling checks and OpenSSL's acceptance of the key must pass;
  // either failure gives empty.
  return sig::is_public_key(raw) ? raw : std::string();
}

std::vector<std::string> decode_key_list(std::string_view text, std::vector<std::string>& rejected) {
  std::vector<std::string> keys;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = trim_blanks(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // Blank items are skipped and not rejected, e.g. "K1, ,K2" gives the two keys and nothing in
    // `rejected`.
    if (item.empty()) continue;
    std::string raw = decode_public_key(item);
    if (raw.empty())
      rejected.emplace_back(item);
    else
      keys.push_back(std::move(raw));
  }
  return keys;
}

std::string key_id(std::string_view raw_key) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(raw_key.data()), raw_key.size(), digest);
  // Hex of the first 8 digest bytes gives exactly the 16 characters parse_document demands of a
  // key-id line.
  return hex_of(digest, kKeyIdChars / 2);
}

std::string signed_bytes(std::string_view product, std::int64_t version, std::string_view list) {
  // The list enters through its SHA-512 (with its length): Ed25519 cannot
  // take its message in pieces, and a digest spares a copy of a large list
  // while binding every one of its bytes just as well.
  unsigned char digest[SHA512_DIGEST_LENGTH];
  SHA512(reinterpret_cast<const unsigned char*>(list.data()), list.size(), digest);
  // The message is the format tag and LF, then four framed fields in a fixed order; changing any
  // label or the order changes the message every existing signature covers.
  std::string out(kFormatTag);
  out.push_back('\n');
  append_framed(out, "product", product);
  append_framed(out, "version", std::to_string(version));
  append_framed(out, "list-bytes", std::to_string(list.size()));
  append_framed(out, "list-sha512", hex_of(digest, sizeof(digest)));
  return out;
}

DocumentError parse_document(std::string_view text, SignatureDocument& out) {
  if (text.empty()) return DocumentError::kEmpty;
  if (text.size() > kMaxDocumentBytes) return DocumentError::kOversized;
  for (char c : text)
    if (c != '\n' && (c < 0x20 || c > 0x7e)) return DocumentError::kNotText;
  std::string_view rest = text, line, key, version_text, signature_text;
  if (!next_line(rest, line) || line != kFormatTag) return DocumentError::kWrongFormat;
  // The three take_value calls enforce the order key-id, version, signature; a second trailing LF
  // leaves "\n" in rest and makes the document malformed.
  if (!take_value(rest, kKeyIdLabel, key) || !take_value(rest, kVersionLabel, version_text) ||
      !take_value(rest, kSignatureLabel, signature_text) || !rest.empty())
    return DocumentError::kMalformed;
  // Fields go into a local document so `out` stays untouched on every error return.
  SignatureDocument document;
  if (key.size() != kKeyIdChars || !is_lower_hex(key)) return DocumentError::kMalformed;
  if (!parse_version(version_text, document.version)) return DocumentError::kMalformed;
  document.signature = decode_exact(signature_text, sig::kSignatureBytes);
  if (document.signature.empty()) return DocumentError::kMalformed;
  document.key_id = std::string(key);
  out = std::move(document);
  return DocumentError::kNone;
}

std::string write_document(const SignatureDocument& document) {
  std::string text(kFormatTag);
  text.append("\n").append(kKeyIdLabel).append(document.key_id);
  text.append("\n").append(kVersionLabel).append(std::to_string(document.version));
  // base64_encode gives the canonical spelling decode_exact demands, so a document with a
  // well-formed key id and version reads back through parse_document.
  text.append("\n").append(kSignatureLabel).append(sh::base64_encode(document.signature));
  text.append("\n");
  return text;
}

bool version_allowed(std::int64_t version, std::optional<std::int64_t> highest_accepted) {
  // Equal versions pass: with highest 7, version 7 is allowed and 6 is not; with no highest, any
  // version is allowed.
  return !highest_accepted || version >= *highest_accepted;
}

const char* describe(ListCheck check) {
  switch (check) {
    case ListCheck::kAccepted: return "signature valid";
    case ListCheck::kNoUsableKey: return "no usable publisher key in this build";
    case ListCheck::kDocumentEmpty: return "signature document missing or empty";
    case ListCheck::kDocumentOversized: return "signature document too large";
    case ListCheck::kDocumentNotText: return "signature document is not text";
    case ListCheck::kWrongFormat: return "no signature document of a known format";
    case ListCheck::kMalformedDocument: return "signature document malformed";
    case ListCheck::kUnknownKey: return "signed by an unknown key";
    case ListCheck::kBadSignature: return "signature does not match the list, product and version";
    case ListCheck::kOlderRelease: return "release older than one already accepted";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown check";
}

ListVerdict check_update_list(const std::vector<std::string>& keys, std::string_view product,
                              std::string_view list, std::string_view document,
                              std::optional<std::int64_t> highest_accepted) {
  ListVerdict verdict;
  // Keys are checked before the document, so kNoUsableKey wins over any document fault.
  if (keys.empty()) {
    verdict.check = ListCheck::kNoUsableKey;
    return verdict;
  }
  SignatureDocument parsed;
  switch (parse_document(document, parsed)) {
    case DocumentError::kNone: break;
    case DocumentError::kEmpty: verdict.check = ListCheck::kDocumentEmpty; return verdict;
    case DocumentError::kOversized: verdict.check = ListCheck::kDocumentOversized; return verdict;
    case DocumentError::kNotText: verdict.check = ListCheck::kDocumentNotText; return verdict;
    case DocumentError::kWrongFormat: verdict.check = ListCheck::kWrongFormat; return verdict;
    case DocumentError::kMalformed: verdict.check = ListCheck::kMalformedDocument; return verdict;
  }
  // Set as soon as the document parsed, so the version is reported even for kUnknownKey or
  // kBadSignature.
  verdict.version = parsed.version;
  std::string message;  // computed once, and only for a known key
  bool known = false, valid = false;
  for (const std::string& key : keys) {
    // An id is only an 8-byte digest prefix, so several keys may share it; each matching key is
    // tried until one verifies, and after that the rest are skipped.
    if (valid || key_id(key) != parsed.key_id) continue;
    if (!known) message = signed_bytes(product, parsed.version, list);
    known = true;
    valid = sig::verify_ed25519(key, message, parsed.signature) == sig::Verdict::kValid;
  }
  if (!valid) {
    // known tells the two failures apart: some key had the id but none verified (kBadSignature),
    // or no key had the id (kUnknownKey).
    verdict.check = known ? ListCheck::kBadSignature : ListCheck::kUnknownKey;
    return verdict;
  }
  // The version rule runs only after a valid signature, so an older release is reported only when
  // it is validly signed.
  verdict.check = version_allowed(parsed.version, highest_accepted) ? ListCheck::kAccepted
                                                                     : ListCheck::kOlderRelease;
  return verdict;
}

}  // namespace kx_common::release_signature
