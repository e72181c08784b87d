#pragma once
// Publishes one release of the product as the static tree a web server, an
// object store or a CDN serves to the launcher:
//
//   <out>/kq-version/version/upgrade          the version answer (JSON, "retData")
//   <out>/releases/<version>/update.xml        the update list
//   <out>/releases/<version>/update.xml.sig    its signature (with a signing key)
//   <out>/releases/<version>/product.zip       the whole product
//   <out>/releases/<version>/third_party.zip   the whole runtime directory (when given)
//   <out>/releases/<version>/files/product/…   every product file on its own
//   <out>/releases/<version>/files/runtime/…   every runtime file on its own
//
// Earlier releases stay where they are; the version answer always names the
// newest publication. A release is built in a staging directory and moved
// into place whole, and the version answer is replaced in one rename, so a
// server never hands out a half-written release. Reads and writes the disk
// and runs worker threads; call it from one thread at a time per output.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vora-release/signing_key.h"

namespace vora_release {

struct PublishOptions {
  std::filesystem::path product_dir;   // files installed beside the launcher
  std::filesystem::path runtime_dir;   // files of the client's runtime directory; empty: none
  std::filesystem::path output_dir;    // the served tree (created when missing)
  std::string base_url;                // where output_dir is served
  std::int64_t version = 0;            // the release's internal version number
  std::int64_t minimum_version = 0;    // launchers ignore releases below their own version
  bool announce = false;               // "isUpdate": show the update page with the notes
  std::string notes;                   // release notes, UTF-8
  unsigned threads = 0;                // 0: one per core
  const SigningKey* signing_key = nullptr;  // signs the update list when set
  std::string product_identity;        // what the signature names as the product
  bool allow_downgrade = false;        // publish below the newest published release
};

struct PublishedEntry {
  std::string name;        // as in the update list ("\" between directories)
  std::string md5;         // upper-case hex
  std::uint64_t size = 0;
  std::string url;
  int runtime = 0;         // "TP"
};

struct PublishResult {
  bool ok = false;
  std::string error;                   // why nothing was published; empty when ok
  std::vector<std::string> warnings;   // published, but worth knowing
  std::filesystem::path release_dir;   // <out>/releases/<version>
  std::string version_answer_path;     // "kq-version/version/upgrade"
  std::string update_list_url;         // "metaXml"
  std::string signature_url;           // the list's signature; empty when unsigned
  std::vector<PublishedEntry> packages;  // the "ZipFiles" items
  std::vector<PublishedEntry> files;     // the "Product" items
};

PublishResult publish_release(const PublishOptions& options);

// The highest release number published in `output_dir` (its releases/<N>
// folders), 0 when none.
std::int64_t newest_published_release(const std::filesystem::path& output_dir);

// What a signature document's address adds to the list's address.
inline constexpr char kSignatureSuffix[] = ".sig";

// The path of the version answer below the output directory (and the base URL).
inline constexpr char kVersionAnswerPath[] = "kq-version/version/upgrade";

}  // namespace vora_release
