/*
 * Converts text between wide strings, UTF-8 (which also serves as the ANSI form) and UTF-16LE. It
 * also formats printf-style text, trims UTF-8 for logs, and codes bytes as hex, RC4 and Base64.
 * decode_utf8 and encode_utf8 carry every narrow/wide conversion; the ANSI and UTF-8 variants
 * differ only in the character that replaces a non-scalar value. Both format_text families run
 * under Utf8CharacterType, and the wide family first rewrites its format through
 * to_glibc_wide_format. The RC4 routines take a scheduled Rc4Key and start a fresh Rc4Stream per
 * call, and the hex encoders share the kHexPairs table.
 */
#include "kx_common/other/string_helper.h"

#include <openssl/evp.h>

#include <locale.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <vector>

namespace kx_common::string_helper {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// A Unicode scalar value lies below 0x110000 and outside the surrogate range 0xD800–0xDFFF, so a
// lone surrogate or a value past the last code point fails.
bool is_scalar(char32_t c) { return c < 0x110000 && (c < 0xD800 || c > 0xDFFF); }

// Callers pass only scalar values or a replacement, so four bytes always suffice. Example: U+20AC
// is at least 0x800 and below 0x10000, giving E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes UTF-8; each maximal invalid subpart becomes one U+FFFD.
std::wstring decode_utf8(const unsigned char* s, std::size_t n) {
  std::wstring out;
  // Each input byte yields at most one wide character, so n bounds the output size.
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(static_cast<wchar_t>(b));
      ++i;
      continue;
    }
    int len = 0;
    char32_t c = 0;
    char32_t min = 0;
    // The lead byte's top bits give the sequence length and its payload bits. min is the smallest
    // value that length may encode, so an overlong C0 80 (value 0 < 0x80) is refused. A stray
    // continuation byte or F8..FF takes the last branch.
    if ((b & 0xE0) == 0xC0) { len = 2; c = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { len = 3; c = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { len = 4; c = b & 0x07; min = 0x10000; }
    else { out.push_back(static_cast<wchar_t>(kReplacement)); ++i; continue; }
    int k = 1;
    // Continuation bytes are consumed only while present and within the declared length; k stops
    // at the first byte that is not one, or at the end of input.
    for (; k < len && i + k < n && (s[i + k] & 0xC0) == 0x80; ++k) c = (c << 6) | (s[i + k] & 0x3F);
    // A truncated, overlong, surrogate or out-of-range sequence becomes one U+FFFD and skips only
    // the k bytes read, so the byte that broke it is decoded afresh. Example: E2 82 41 gives
    // U+FFFD then 'A'.
    if (k < len || c < min || !is_scalar(c)) {
      out.push_back(static_cast<wchar_t>(kReplacement));
      i += k;
      continue;
    }
    out.push_back(static_cast<wchar_t>(c));
    i += len;
  }
  return out;
}

std::string encode_utf8(const std::wstring& text, char32_t invalid) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t w : text) {
    // A zero character ends the text as in a C string, so anything after an embedded zero is
    // dropped.
    if (w == 0) break;
    char32_t c = static_cast<char32_t>(w);
    // wchar_t is signed here; a negative value converts to a huge char32_t, fails is_scalar and
    // takes the replacement.
    append_utf8(out, is_scalar(c) ? c : invalid);
  }
  return out;
}

// Rewrites a Windows-convention wide format for glibc: there %s/%c in a wide
// format take narrow arguments, so a bare %s becomes %ls and %hs/%S become %s.
std::wstring to_glibc_wide_format(const wchar_t* format) {
  std::wstring out;
  for (const wchar_t* p = format; *p; ++p) {
    out.push_back(*p);
    if (*p != L'%') continue;
    ++p;
    // "%%" is copied whole so its second '%' does not start a new conversion.
    if (*p == L'%') { out.push_back(*p); continue; }
    while (*p && std::wcschr(L"-+ #0123456789.*", *p)) out.push_back(*p++);
    std::wstring length;
    while (*p && std::wcschr(L"hlLqjztw", *p)) length.push_back(*p++);
    // A format that ends mid-conversion stops here: the flags already copied remain, and the
    // collected length modifier is dropped.
    if (!*p) break;
    const wchar_t conv = *p;
    // Example: "%5s" becomes "%5ls" (wide argument) and "%hs" becomes "%s" (narrow). "%ws" also
    // becomes "%ls", since only an exact "h" stays narrow.
    if (conv == L's' || conv == L'c') {
      // Windows: bare and l/w are wide, h is narrow. glibc: l is wide, bare is narrow.
      out += (length == L"h") ? L"" : L"l";
      out.push_back(conv);
    } else if (conv == L'S' || conv == L'C') {
      // %S and %C drop any length modifier and become glibc's narrow %s and %c.
      out.push_back(conv == L'S' ? L's' : L'c');
    } else {
      // Other conversions keep their modifiers except w, which glibc does not accept, so "%wd"
      // becomes "%d" and "%lld" stays.
      for (wchar_t m : length)
        if (m != L'w') out.push_back(m);
      out.push_back(conv);
    }
  }
  return out;
}

// Formatting converts between narrow and wide arguments (%ls in a narrow
// format, %hs in a wide one) by the thread's character type. The narrow side
// is UTF-8 here whatever locale the process runs in, so the conversion is
// switched to UTF-8 for the calling thread while a format runs.
class Utf8CharacterType {
 public:
  // The static locale is created once per process and shared by all threads, while uselocale
  // changes only the calling thread. Without C.UTF-8 the thread keeps its locale and previous_
  // stays null.
  Utf8CharacterType() {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8) previous_ = uselocale(utf8);
  }
  // Restoring at scope exit limits the switch to the format call that declared this object.
  ~Utf8CharacterType() {
    if (previous_) uselocale(previous_);
  }
  Utf8CharacterType(const Utf8CharacterType&) = delete;
  Utf8CharacterType& operator=(const Utf8CharacterType&) = delete;

 private:
  // Null means no switch happened, so the destructor leaves the locale alone.
  locale_t previous_ = static_cast<locale_t>(0);
};

// The longest wide text a format may produce (64 Mi characters).
constexpr std::size_t kMaxWideFormatChars = std::size_t{1} << 26;

}  // namespace

std::wstring ansi_to_wide(const char* text) {
  if (!text) return {};
  return decode_utf8(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

std::wstring ansi_to_wide(const std::string& text) {
  return decode_utf8(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Non-scalar characters become '?' instead of U+FFFD; this is the only difference from
// wide_to_utf8.
std::string wide_to_ansi(const std::wstring& text) { return encode_utf8(text, U'?'); }

std::wstring utf8_to_wide(const std::string& text) {
  return decode_utf8(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string wide_to_utf8(const std::wstring& text) { return encode_utf8(text, kReplacement); }

// Both steps are UTF-8, so the result is the input with malformed sequences replaced by U+FFFD.
std::string ansi_to_utf8(const std::string& text) { return wide_to_utf8(ansi_to_wide(text)); }

// Same result as wide_to_ansi: its output is already valid UTF-8, so the second step changes
// nothing.
std::string wide_to_utf8_via_ansi(const std::wstring& text) {
  return ansi_to_utf8(wide_to_ansi(text));
}

std::wstring utf16le_to_wide(const std::string& bytes) {
  std::wstring out;
  // Half the byte count bounds the code units; the extra one covers the odd-byte replacement.
  out.reserve(bytes.size() / 2 + 1);
  const auto unit = [&bytes](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[i]) |
                                 (static_cast<unsigned char>(bytes[i + 1]) << 8));
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    char32_t c = unit(i);
    // A high surrogate pairs only when two more bytes hold a low surrogate. Example: bytes 3D D8
    // 00 DE give units D83D and DE00, so 0x10000 + 0xF400 + 0x200 = U+1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
      char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00)));
        i += 2;
        continue;
      }
    }
    // An unpaired surrogate of either kind fails is_scalar and becomes U+FFFD, and the next unit
    // is read on its own.
    out.push_back(static_cast<wchar_t>(is_scalar(c) ? c : kReplacement));
  }
  if (i < bytes.size()) out.push_back(static_cast<wchar_t>(kReplacement));  // odd last byte
  return out;
}

std::string wide_to_utf16le(const std::wstring& text) {
  std::string out;
  out.reserve(text.size() * 2);
  const auto put = [&out](char32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>((unit >> 8) & 0xFF));
  };
  for (wchar_t w : text) {
    if (w == 0) break;
    char32_t c = static_cast<char32_t>(w);
    if (!is_scalar(c)) c = kReplacement;
    // Values above 0xFFFF split into a surrogate pair: U+1F600 gives D83D then DE00, each written
    // low byte first.
    if (c >= 0x10000) {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

std::string vformat_text(const char* format, va_list args) {
  if (!format) return {};
  // Declared before the first pass so that both passes convert %ls arguments as UTF-8.
  Utf8CharacterType utf8;
  // Most texts (every log line) fit a small buffer: one pass; longer ones a second.
  char small[512];
  va_list attempt;
  // A va_list is consumed by use, so the first pass reads a copy and the second pass can still use
  // args.
  va_copy(attempt, args);
  int n = std::vsnprintf(small, sizeof small, format, attempt);
  va_end(attempt);
  // A negative result from an encoding failure gives empty text, the same as empty output.
  if (n <= 0) return {};
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  // n excludes the terminator, so the buffer has one character more and the resize drops it.
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = vformat_text(format, args);
  va_end(args);
  return out;
}

std::wstring vformat_text(const wchar_t* format, va_list args) {
  if (!format) return {};
  const std::wstring fmt = to_glibc_wide_format(format);
  Utf8CharacterType utf8;
  // glibc has no counting form of vswprintf: grow the buffer until it fits.
  // It fails the same way for a short buffer and for an argument that cannot
  // be converted; only the latter sets EILSEQ, and growing would not help it.
  std::vector<wchar_t> buffer(256 + fmt.size() * 2);
  // Growth is fourfold, so from the smallest start of 256 characters the cap is reached after at
  // most nine enlargements.
  for (;;) {
    va_list attempt;
    va_copy(attempt, args);
    // errno is cleared first so that a value set afterwards belongs to this attempt.
    errno = 0;
    int n = std::vswprintf(buffer.data(), buffer.size(), fmt.c_str(), attempt);
    const int error = errno;
    va_end(attempt);
    if (n >= 0) return std::wstring(buffer.data(), static_cast<std::size_t>(n));
    // A conversion error, or a failure already at the cap, gives empty text; any other failure is
    // taken as a short buffer.
    if (error != 0 || buffer.size() >= kMaxWideFormatChars) return {};
    buffer.resize(std::min(buffer.size() * 4, kMaxWideFormatChars));
  }
}

std::wstring format_text(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring out = vformat_text(format, args);
  va_end(args);
  return out;
}

std::string to_lower(std::string text) {
  // The cast keeps bytes above 0x7F within tolower's domain of unsigned char values.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string to_upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

namespace {
// Only A–Z fold, so accented letters must match exactly.
wchar_t fold_ascii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }
}  // namespace

bool equals_ignore_case(const std::wstring& a, const std::wstring& b) {
  // With equal lengths, the prefix test becomes a full comparison.
  return a.size() == b.size() && starts_with_ignore_case(a, b);
}

bool starts_with_ignore_case(const std::wstring& text, const std::wstring& prefix) {
  if (prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (fold_ascii(text[i]) != fold_ascii(prefix[i])) return false;
  return true;
}

std::wstring random_string(std::size_t count) {
  static constexpr wchar_t kAlphabet[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  std::wstring out;
  out.reserve(count);
  // rand() % 36 indexes only the 36 letters and digits and never reaches the alphabet's
  // terminator.
  for (std::size_t i = 0; i < count; ++i) out.push_back(kAlphabet[std::rand() % 36]);
  return out;
}

std::size_t find_nth_last_of(const wchar_t* text, wchar_t ch, int n, std::size_t length) {
  // A non-positive n asks for no occurrence and gives npos.
  if (!text || n <= 0) return npos;
  if (length == npos) length = std::wcslen(text);
  int seen = 0;
  // Counting down from length visits characters from the end, and the post-decrement test stops
  // after index 0 without wrapping. Example: "a/b/c" with '/' and n = 2 returns 1.
  for (std::size_t i = length; i-- > 0;) {
    if (text[i] == ch && ++seen == n) return i;
  }
  return npos;
}

std::wstring substring_between(const std::wstring& text, const std::wstring& start,
                               const std::wstring& end) {
  std::size_t s = text.find(start);
  if (s == std::wstring::npos) return {};
  // The search for end starts after the start marker, so an end that appears earlier does not
  // count.
  std::wstring rest = text.substr(s + start.size());
  if (end.empty()) return rest;
  std::size_t e = rest.find(end);
  if (e == std::wstring::npos) return {};
  return rest.substr(0, e);
}

std::string utf8_head(const std::string& text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  // Step back over continuation bytes to the start of the character the cut
  // falls into, at most three (a longer run is malformed and cut anywhere).
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
  // If the step back still sits on a continuation byte, the run is longer than any character and
  // the cut returns to max_bytes. Example: 'a' E2 82 AC with max_bytes 2 steps back to E2 and
  // keeps only "a".
  if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut = max_bytes;
  return text.substr(0, cut);
}

std::string log_excerpt(const std::string& text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // The marker is appended after the head, so the result is longer than max_bytes by the marker's
  // length.
  return utf8_head(text, max_bytes) + format_text("\xE2\x80\xA6 (%zu bytes in all)", text.size());
}

namespace {
// Both upper-case hex digits of every byte value, looked up at once.
constexpr auto kHexPairs = [] {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<char, 512> pairs{};
  // Entries 2b and 2b+1 hold the high and low digit of byte b; for 0xA7 they are 'A' and '7'.
  for (int b = 0; b < 256; ++b) {
    pairs[2 * b] = kDigits[b >> 4];
    pairs[2 * b + 1] = kDigits[b & 0x0F];
  }
  return pairs;
}();
}  // namespace

std::size_t to_hex(char* out, std::size_t capacity, const void* bytes, std::size_t count) {
  if (!out || !bytes) return 0;
  // Only whole bytes fit: a capacity of 7 encodes 3 bytes and returns 6. No terminator is written.
  if (count > capacity / 2) count = capacity / 2;
  const auto* in = static_cast<const unsigned char*>(bytes);
  // Byte k lands at positions 2k and 2k+1, so encoding in place from a copy
  // in the upper half of the same buffer never overwrites unread input.
  for (std::size_t k = 0; k < count; ++k) {
    const unsigned char b = in[k];
    out[2 * k] = kHexPairs[2 * b];
    out[2 * k + 1] = kHexPairs[2 * b + 1];
  }
  return count * 2;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

std::size_t hex_to_bytes(void* out, std::size_t capacity, const char* hex, std::size_t length) {
  if (!out || !hex || length == 0) return 0;
  auto* dst = static_cast<unsigned char*>(out);
  std::size_t written = 0;
  std::size_t i = 0;
  // Decoding ends at the first non-hex character, at a lone trailing digit, or once capacity bytes
  // are written, and returns what was decoded so far.
  while (i < length && written < capacity) {
    while (i < length && (hex[i] == ' ' || hex[i] == '\t')) ++i;
    // With fewer than two characters left there is no full pair, so a trailing odd digit is
    // ignored.
    if (i + 1 >= length) break;
    int hi = hex_value(hex[i]);
    int lo = hex_value(hex[i + 1]);
    // Our own and our peers' texts hold only digits; anything else ends the decode.
    if (hi < 0 || lo < 0) break;
    dst[written++] = static_cast<unsigned char>((hi << 4) | lo);
    i += 2;
  }
  return written;
}

Rc4Key rc4_key(const void* key, std::size_t key_length) {
  Rc4Key scheduled;
  // A null or empty key returns the default state with ready false, which rc4_crypt and the hex
  // encoders refuse.
  if (!key || key_length == 0) return scheduled;
  const auto* k = static_cast<const unsigned char*>(key);
  unsigned char* s = scheduled.state;
  for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
  unsigned j = 0;
  std::size_t at = 0;
  for (unsigned i = 0; i < 256; ++i) {
    // j mixes in the key byte at position at, which wraps at key_length, so a 5-byte key is reused
    // about 51 times over the 256 steps.
    j = (j + s[i] + k[at]) & 0xFF;
    if (++at == key_length) at = 0;
    std::swap(s[i], s[j]);
  }
  scheduled.ready = true;
  return scheduled;
}

namespace {

// RC4's key stream from a scheduled key, one byte at a time.
class Rc4Stream {
 public:
  // The state is copied, so the caller's key is untouched and every stream starts at the same
  // point.
  explicit Rc4Stream(const Rc4Key& key) { std::memcpy(s_, key.state, sizeof s_); }
  // Each call advances i, adds s[i] to j, swaps the two entries and returns the entry indexed by
  // their sum.
  unsigned char Next() {
    i_ = (i_ + 1) & 0xFF;
    const unsigned char si = s_[i_];
    j_ = (j_ + si) & 0xFF;
    const unsigned char sj = s_[j_];
    s_[i_] = sj;
    s_[j_] = si;
    return s_[(si + sj) & 0xFF];
  }

 private:
  unsigned char s_[256];
  unsigned i_ = 0;
  unsigned j_ = 0;
};

}  // namespace

std::size_t rc4_crypt(void* out, std::size_t capacity, const void* in, std::size_t count, const Rc4Key& key) {
  // Every call starts a new stream from the key, so applying it twice with the same key restores
  // the bytes. Each byte is read before it is written, so in-place use works.
  if (!out || !in || !key.ready || capacity == 0 || capacity < count) return 0;
  Rc4Stream stream(key);
  const auto* src = static_cast<const unsigned char*>(in);
  auto* dst = static_cast<unsigned char*>(out);
  for (std::size_t n = 0; n < count; ++n) dst[n] = static_cast<unsigned char>(src[n] ^ stream.Next());
  return count;
}

std::size_t rc4_crypt(void* out, std::size_t capacity, const void* in, std::size_t count,
                      const void* key, std::size_t key_length) {
  if (!out || !in || !key || capacity == 0 || key_length == 0 || capacity < count) return 0;
  // The key is scheduled again on every call; its readiness needs no check here, because the empty
  // key was refused above.
  return rc4_crypt(out, capacity, in, count, rc4_key(key, key_length));
}

bool append_encrypted_hex(std::string& out, const char* text, std::size_t length, const Rc4Key& key) {
  if (!text || length == 0 || !key.ready) return false;
  // One pass: each key-stream byte goes straight to its two digits.
  Rc4Stream stream(key);
  const std::size_t start = out.size();
  // The string grows once by two digits per byte; memcpy then fills each pair from kHexPairs
  // without a temporary buffer.
  out.resize(start + 2 * length);
  char* dst = out.data() + start;
  const auto* src = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t n = 0; n < length; ++n) {
    const unsigned b = static_cast<unsigned char>(src[n] ^ stream.Next());
    std::memcpy(dst + 2 * n, &kHexPairs[2 * b], 2);
  }
  return true;
}

std::string encrypt_to_hex(const char* text, std::size_t length, const Rc4Key& key) {
  std::string out;
  append_encrypted_hex(out, text, length, key);
  return out;
}

std::string encrypt_to_hex(const char* text, std::size_t length, const char* key,
                           std::size_t key_length) {
  if (!text || length == 0 || !key || key_length == 0) return {};
  return encrypt_to_hex(text, length, rc4_key(key, key_length));
}

std::string decrypt_from_hex(const char* hex, std::size_t length, const Rc4Key& key) {
  if (!hex || length == 0) return {};
  // Two digits make one byte, so length bytes is more room than the decode can use.
  std::string buffer(length, '\0');
  std::size_t n = hex_to_bytes(buffer.data(), buffer.size(), hex, length);
  // When no pair can be decoded, for example text that starts with a non-hex character, the result
  // is empty.
  if (n == 0) return {};
  // Decrypts in place. An unready key makes rc4_crypt return 0, which differs from n and gives
  // empty text.
  if (rc4_crypt(buffer.data(), n, buffer.data(), n, key) != n) return {};
  buffer.resize(n);
  return buffer;
}

std::string decrypt_from_hex(const char* hex, std::size_t length, const char* key,
                             std::size_t key_length) {
  if (!hex || length == 0 || !key || key_length == 0) return {};
  return decrypt_from_hex(hex, length, rc4_key(key, key_length));
}

std::string base64_decode(const std::string& text, bool multiline) {
  std::string input;
  if (multiline) {
    for (char c : text)
      if (c != '\r' && c != '\n') input.push_back(c);
  } else {
    input = text;
  }
  // Base64 comes in groups of four characters, so any other length after line breaks are removed
  // is refused.
  if (input.empty() || input.size() % 4 != 0) return {};
  // Each group yields three bytes before the padding is removed.
  std::string out(input.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(input.data()),
                          static_cast<int>(input.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as zero bytes; drop them.
  std::size_t pad = 0;
  // Two trailing '=' remove two bytes and one removes one. Example: "QQ==" decodes to 3 bytes and
  // keeps 1.
  if (input.back() == '=') ++pad;
  if (input.size() > 1 && input[input.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::string base64_encode(const std::string& bytes) {
  if (bytes.empty()) return {};
  // Four characters for each started group of three bytes, plus one for the terminator
  // EVP_EncodeBlock writes; resizing to its count drops that terminator. Example: 4 bytes take 8
  // characters and a ninth.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

}  // namespace kx_common::string_helper
