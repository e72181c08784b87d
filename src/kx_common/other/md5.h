#pragma once
// MD5 digests (RFC 1321) in the four forms the launcher uses: of a text, of a
// buffer, of a whole file and of a file's first bytes. One implementation
// (OpenSSL's) serves all of them. Failures give empty text or false; nothing
// throws. Any thread may call these; the file forms read the disk.

#include <cstddef>
#include <cstdint>
#include <string>

struct evp_md_ctx_st;

namespace kx_common {

// One running digest. Digests less than 4 GiB per object, as the launcher needs.
class XMD5 {
 public:
  XMD5();
  virtual ~XMD5();
  XMD5(const XMD5&) = delete;
  XMD5& operator=(const XMD5&) = delete;

  void Init();
  void Update(const void* bytes, std::size_t count);
  void Final();
  // The 16 digest bytes, followed by zero bytes; valid after Final.
  const unsigned char* GetDigest() const { return digest_; }

 private:
  evp_md_ctx_st* ctx_;
  unsigned char digest_[20] = {};
};

// Plain digest of `length` bytes into `out` (16 bytes).
void md5_digest(const void* data, std::size_t length, unsigned char out[16]);

// 32 upper-case hex characters of the digest into `out` (no terminator).
// False, writing nothing, for a null output or input or a count of 0.
[[nodiscard]] bool md5_buffer_hex(char* out, const void* bytes, std::size_t count);

// Upper-case hex digest of the text's bytes up to its terminator.
std::string md5_string_hex(const char* text);
inline std::string md5_string_hex(const std::string& text) { return md5_string_hex(text.c_str()); }

// Upper-case hex digest of a whole file, streamed; empty when it cannot be opened.
std::wstring file_md5_hex(const std::wstring& path);

// Lower-case hex digest of the file's first min(size, limit) bytes; empty on
// failure or for a path of three characters or fewer.
std::wstring file_md5_hex_limited(const std::wstring& path, std::uint64_t limit);

}  // namespace kx_common
