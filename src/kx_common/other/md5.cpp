#include "kx_common/other/md5.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "kx_common/other/string_helper.h"

namespace kx_common {
namespace {

// Opens a file for reading; -1 when it cannot be opened. A directory counts as
// a file that cannot be opened: it has no bytes to digest, and reading it
// would otherwise pass for an empty file.
// `size` receives the file's size when it was opened.
int open_for_digest(const std::wstring& path, std::int64_t& size) {
  int fd = ::open(string_helper::wide_to_ansi(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  size = st.st_size;
  return fd;
}

// A read buffer of at most `max` bytes, no larger than a file of `size`
// bytes needs (one byte more sees its end in one read), never cleared first:
// installs hash thousands of small files.
std::unique_ptr<unsigned char[]> read_buffer(std::int64_t size, std::size_t max, std::size_t& length) {
  length = static_cast<std::size_t>(std::clamp<std::int64_t>(size + 1, 4096, static_cast<std::int64_t>(max)));
  return std::make_unique_for_overwrite<unsigned char[]>(length);
}

}  // namespace

XMD5::XMD5() : ctx_(EVP_MD_CTX_new()) { Init(); }

XMD5::~XMD5() { EVP_MD_CTX_free(ctx_); }

void XMD5::Init() {
  std::memset(digest_, 0, sizeof(digest_));
  if (ctx_) EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr);
}

void XMD5::Update(const void* bytes, std::size_t count) {
  if (ctx_ && bytes && count) EVP_DigestUpdate(ctx_, bytes, count);
}

void XMD5::Final() {
  unsigned int n = 0;
  if (ctx_) EVP_DigestFinal_ex(ctx_, digest_, &n);
}

void md5_digest(const void* data, std::size_t length, unsigned char out[16]) {
  XMD5 md5;
  md5.Update(data, length);
  md5.Final();
  std::memcpy(out, md5.GetDigest(), 16);
}

bool md5_buffer_hex(char* out, const void* bytes, std::size_t count) {
  if (!out || !bytes || count == 0) return false;
  unsigned char digest[16];
  md5_digest(bytes, count, digest);
  return string_helper::to_hex(out, 32, digest, 16) == 32;
}

std::string md5_string_hex(const char* text) {
  if (!text) return {};
  unsigned char digest[16];
  md5_digest(text, std::strlen(text), digest);
  char hex[32];
  string_helper::to_hex(hex, sizeof(hex), digest, sizeof(digest));
  return std::string(hex, sizeof(hex));
}

std::wstring file_md5_hex(const std::wstring& path) {
  std::int64_t size = 0;
  int fd = open_for_digest(path, size);
  if (fd < 0) return {};
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Large reads keep this as fast as md5sum; the file is never held whole.
  std::size_t length = 0;
  const auto buffer = read_buffer(size, 256 * 1024, length);
  XMD5 md5;
  for (;;) {
    ssize_t n = ::read(fd, buffer.get(), length);
    if (n <= 0) break;  // end of file, or a read error: digest what was read
    md5.Update(buffer.get(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  md5.Final();
  char hex[32];
  string_helper::to_hex(hex, sizeof(hex), md5.GetDigest(), 16);
  return string_helper::ansi_to_wide(std::string(hex, sizeof(hex)));
}

std::wstring file_md5_hex_limited(const std::wstring& path, std::uint64_t limit) {
  if (path.size() <= 3) return {};
  std::int64_t size = 0;
  int fd = open_for_digest(path, size);
  if (fd < 0) return {};
  std::size_t length = 0;
  const auto buffer = read_buffer(size, 64 * 1024, length);
  XMD5 md5;
  std::uint64_t remaining = limit;
  while (remaining > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, length));
    ssize_t n = ::read(fd, buffer.get(), want);
    if (n <= 0) break;
    md5.Update(buffer.get(), static_cast<std::size_t>(n));
    remaining -= static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  md5.Final();
  static constexpr char kLower[] = "0123456789abcdef";
  std::wstring out;
  for (int i = 0; i < 16; ++i) {
    out.push_back(static_cast<wchar_t>(kLower[md5.GetDigest()[i] >> 4]));
    out.push_back(static_cast<wchar_t>(kLower[md5.GetDigest()[i] & 0x0F]));
  }
  return out;
}

}  // namespace kx_common
