// Signed update lists: with publisher keys set, a list is used only when the
// signature document beside it ("<list URL>.sig") is valid for one of the
// keys, for exactly the bytes fetched, for this product, and for a release
// not older than the newest one this installation accepted before (kept in
// the configuration file). Without keys nothing is checked, as designed.

#include <charconv>
#include <optional>

#include "kx_common/log/logger.h"
#include "kx_common/other/string_helper.h"
#include "kx_common/settings/ini_store.h"
#include "kx_common/trust/release_signature.h"
#include "launcher_core/launcher_core_wrapper.h"

namespace {

namespace rs = kx_common::release_signature;
namespace sh = kx_common::string_helper;

constexpr wchar_t kSection[] = L"Signature";
constexpr wchar_t kAcceptedKey[] = L"AcceptedVersion";
constexpr std::size_t kVersionCapacity = 32;

}  // namespace

void LauncherCoreWrapper::SetUpdatePublicKeys(const std::string& keys) {
  std::vector<std::string> rejected;
  update_keys_ = rs::decode_key_list(keys, rejected);
  verify_lists_ = !keys.empty() && keys.find_first_not_of(" \t,") != std::string::npos;
  for (const std::string& item : rejected) LOG_ERROR("publisher key is not an Ed25519 public key: %s", item.c_str());
  if (!verify_lists_)
    LOG_INFO("releases are not verified: this build has no publisher key (VORA_UPDATE_PUBLIC_KEY)");
  else if (update_keys_.empty())
    LOG_ERROR("no usable publisher key in this build: every update list will be refused");
}

std::optional<std::int64_t> LauncherCoreWrapper::AcceptedReleaseVersion() const {
  const std::string text = sh::wide_to_utf8(
      kx_common::ini_helper::read_string(config_file_, kSection, kAcceptedKey, L"", kVersionCapacity));
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Anything but a plain positive number counts as "none accepted yet".
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

bool LauncherCoreWrapper::AcceptSignedList(const std::string& url, const std::string& list) {
  if (!verify_lists_) return true;
  const std::string signature_url = url + ".sig";
  std::string document;
  // Fetched like the list itself; an empty or failed transfer leaves it empty.
  if (FetchListDocument(signature_url, document) <= 0) document.clear();
  const std::optional<std::int64_t> accepted = AcceptedReleaseVersion();
  const rs::ListVerdict verdict = rs::check_update_list(update_keys_, app_id_, list, document, accepted);
  if (verdict.check != rs::ListCheck::kAccepted) {
    if (verdict.check == rs::ListCheck::kOlderRelease)
      LOG_ERROR("update list refused: %s (signed release %lld, accepted %lld), list[%s]", rs::describe(verdict.check),
                static_cast<long long>(verdict.version), static_cast<long long>(*accepted), url.c_str());
    else
      LOG_ERROR("update list refused: %s, list[%s] signature[%s]", rs::describe(verdict.check), url.c_str(),
                signature_url.c_str());
    return false;
  }
  LOG_INFO("update list signature valid: release %lld", static_cast<long long>(verdict.version));
  if (!accepted || verdict.version > *accepted)
    kx_common::ini_helper::write_string(config_file_, kSection, kAcceptedKey, std::to_wstring(verdict.version));
  return true;
}
