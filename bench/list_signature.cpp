// What checking an update list's signature adds to reading the list. Usage:
// bench_list_signature [list MiB, default 50] [rounds, default 5]. Builds an
// update list of that size (single-file items as vora-release writes them),
// signs it with a fresh Ed25519 key, then times, best of the rounds: the
// engine parsing both sections of the list (FormatUpdateList, as the list
// step does before its package decisions and file checks), and the whole
// signature check (document, key, SHA-512 of the list, Ed25519). Prints both
// and their ratio.

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kx_common/other/string_helper.h"
#include "kx_common/trust/release_signature.h"
#include "launcher_core/launcher_core_wrapper.h"

namespace {

namespace rs = kx_common::release_signature;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string make_list(std::size_t bytes) {
  std::string list = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<UpdateList version=\"1812\">\n  <ZipFiles/>\n  <Product>\n";
  for (std::size_t i = 0; list.size() < bytes; ++i) {
    char item[512];
    std::snprintf(item, sizeof(item),
                  "    <File>\n      <N>data\\levels\\pack%zu\\level%zu.dat</N>\n      <M>%032zX</M>\n"
                  "      <URL>https://cdn.example.com/vora/releases/1812/files/product/data/levels/pack%zu/level%zu.dat</URL>\n"
                  "      <L>%zu</L>\n      <TP>0</TP>\n    </File>\n",
                  i / 100, i, i * 2654435761u, i / 100, i, 1000 + i);
    list += item;
  }
  return list + "  </Product>\n</UpdateList>\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 50;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string list = make_list(mib << 20);
  const std::string product = "vora_pc_client_2019";

  EVP_PKEY* made = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                       &EVP_PKEY_CTX_free);
  if (EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1) return 1;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(made, &EVP_PKEY_free);
  std::string public_key(32, '\0');
  std::size_t length = public_key.size();
  EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(public_key.data()), &length);
  const std::string message = rs::signed_bytes(product, 1812, list);
  std::string signature(64, '\0');
  length = signature.size();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sign(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestSignInit(sign.get(), nullptr, nullptr, nullptr, key.get());
  EVP_DigestSign(sign.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  const std::string document = rs::write_document({rs::key_id(public_key), 1812, signature});
  const std::vector<std::string> keys{public_key};

  double parse_best = 1e9, check_best = 1e9;
  std::size_t entries = 0;
  for (int round = 0; round < rounds; ++round) {
    LauncherCoreWrapper engine;
    auto start = Clock::now();
    if (engine.FormatUpdateList(list, "ZipFiles") != 0 || engine.FormatUpdateList(list, "Product") != 0) return 1;
    parse_best = std::min(parse_best, seconds_since(start));
    entries = engine.update_list().size();

    start = Clock::now();
    const rs::ListVerdict verdict = rs::check_update_list(keys, product, list, document, 1811);
    check_best = std::min(check_best, seconds_since(start));
    if (verdict.check != rs::ListCheck::kAccepted) {
      std::fprintf(stderr, "the signature check failed: %s\n", rs::describe(verdict.check));
      return 1;
    }
  }
  std::printf("update list: %.1f MiB, %zu items; best of %d rounds\n", list.size() / 1048576.0, entries, rounds);
  std::printf("  parse (FormatUpdateList x2)   %8.1f ms\n", parse_best * 1e3);
  std::printf("  signature check                %8.1f ms  (%.1f%% of parsing, %.0f MiB/s)\n", check_best * 1e3,
              100.0 * check_best / parse_best, list.size() / 1048576.0 / check_best);
  return 0;
}
