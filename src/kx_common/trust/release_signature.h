#pragma once
// Signed releases: what a publisher's signature covers, the detached
// signature document published beside each update list ("<list URL>.sig"),
// the publisher keys a build accepts, and the rule that a release version
// may never fall below one already accepted. The cryptography itself is
// signature_verifier.h; docs/release.md describes the document for people.
// Pure computation on texts given to it: no disk, no network, no state; any
// thread may call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx_common::release_signature {

// First line of a signature document of this format.
inline constexpr char kFormatTag[] = "vora-release-signature 1";
// A document longer than this is refused without being read further.
inline constexpr std::size_t kMaxDocumentBytes = 4096;

// --- keys --------------------------------------------------------------------
// A public key as text: standard Base64 of the 32 raw bytes, one line (44
// characters). Gives the raw key, or empty text when `text` is not exactly
// that (no blanks, canonical padding) or not a usable Ed25519 key.
std::string decode_public_key(std::string_view text);
// Reads the build setting's comma-separated key list (blanks around each key
// allowed, empty items skipped). Gives the raw keys; every item that is not a
// key is added to `rejected` as written.
std::vector<std::string> decode_key_list(std::string_view text, std::vector<std::string>& rejected);
// A key's id in documents: the first 8 bytes of the SHA-256 of the raw key,
// as 16 lower-case hexadecimal characters.
std::string key_id(std::string_view raw_key);

// --- what is signed ----------------------------------------------------------
// The bytes a signature covers: the format tag, the product identity, the
// release's internal version and the update list's length and SHA-512, each
// framed with its length so that no two different triples give the same
// bytes. Reads every byte of `list` once.
std::string signed_bytes(std::string_view product, std::int64_t version, std::string_view list);

// --- the document ------------------------------------------------------------
//   vora-release-signature 1\n
//   key-id: <16 lower-case hex>\n
//   version: <release internal version, decimal, 1..2147483647>\n
//   signature: <Base64 of the 64-byte Ed25519 signature>\n
// Exactly these four lines in this order, LF line ends (the last one may be
// missing), nothing else.
struct SignatureDocument {
  std::string key_id;
  std::int64_t version = 0;
  std::string signature;  // the raw 64 bytes
};

enum class DocumentError {
  kNone,
  kEmpty,        // no bytes at all
  kOversized,    // longer than kMaxDocumentBytes
  kNotText,      // bytes outside printable ASCII and LF
  kWrongFormat,  // the first line is not kFormatTag
  kMalformed,    // a line missing, extra, out of order, or a value of the wrong form
};

// Reads a document; `out` is set only when the result is kNone.
DocumentError parse_document(std::string_view text, SignatureDocument& out);
// The document text for `document` (as parse_document reads it back).
std::string write_document(const SignatureDocument& document);

// --- the check of an update list ---------------------------------------------
// The release version rule: a version is acceptable when it is not lower
// than the highest one this installation accepted (none: any version).
bool version_allowed(std::int64_t version, std::optional<std::int64_t> highest_accepted);

enum class ListCheck {
  kAccepted,
  kNoUsableKey,      // the build names keys but none of them is usable
  kDocumentEmpty,    // no signature document came (not fetched, or no bytes)
  kDocumentOversized,
  kDocumentNotText,
  kWrongFormat,
  kMalformedDocument,
  kUnknownKey,       // signed by a key this build does not hold
  kBadSignature,     // not a valid signature over this list, product and version
  kOlderRelease,     // validly signed, but older than a release already accepted
};
// One short English phrase naming the failed check, for the log.
const char* describe(ListCheck check);

struct ListVerdict {
  ListCheck check = ListCheck::kDocumentEmpty;
  std::int64_t version = 0;  // the signed release version (when the document was read)
};

// Checks `list` (the exact bytes that will be parsed) against the signature
// document `document` with the raw keys `keys`, for `product`, and the
// version rule. kAccepted only when everything was read in full and holds.
ListVerdict check_update_list(const std::vector<std::string>& keys, std::string_view product,
                              std::string_view list, std::string_view document,
                              std::optional<std::int64_t> highest_accepted);

}  // namespace kx_common::release_signature
