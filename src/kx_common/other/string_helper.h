#pragma once
// Text helpers shared by every module: conversions between wide text, the
// "ANSI" narrow form and UTF-8, printf-style formatting, hex, the RC4 text
// cipher and Base64. On Linux the ANSI form is UTF-8, so every conversion is
// lossless; this file and string_helper.cpp are the one place to change should
// a legacy code page ever be needed. None of these functions keeps state or
// throws: a failure gives an empty result (or 0 for the buffer operations).
// All of them may be called from any thread.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kx_common::string_helper {

// --- encodings ---------------------------------------------------------------
// Wide text is std::wstring (UTF-32 on Linux); a wide character that is not a
// Unicode scalar value becomes U+FFFD (UTF-8 targets) or '?' (ANSI targets).
std::wstring ansi_to_wide(const char* text);          // stops at the terminator
std::wstring ansi_to_wide(const std::string& text);   // all bytes
std::string wide_to_ansi(const std::wstring& text);   // ends at the first zero byte
std::wstring utf8_to_wide(const std::string& text);   // malformed input -> U+FFFD
std::string wide_to_utf8(const std::wstring& text);   // stops at the first zero character
std::string ansi_to_utf8(const std::string& text);
std::string wide_to_utf8_via_ansi(const std::wstring& text);
// UTF-16LE bytes (no byte-order mark handling) to wide text and back, as
// Windows writes Unicode text files. Unpaired surrogates and an odd last byte
// become U+FFFD; the encoder stops at the first zero character.
std::wstring utf16le_to_wide(const std::string& bytes);
std::string wide_to_utf16le(const std::wstring& text);

// --- formatting and searching ------------------------------------------------
// printf-style formatting into a string of exactly the output's length; empty
// when the format cannot be measured. The wide form follows the Windows
// convention the launcher's wide formats are written for: %s and %c take wide
// arguments, %hs/%S narrow ones.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::wstring format_text(const wchar_t* format, ...);
std::string vformat_text(const char* format, va_list args);
std::wstring vformat_text(const wchar_t* format, va_list args);

std::string to_lower(std::string text);  // ASCII letters only
std::string to_upper(std::string text);  // ASCII letters only

// Comparisons of wide text that ignore the case of ASCII letters; other
// characters must match exactly (the texts compared are file names and paths).
bool equals_ignore_case(const std::wstring& a, const std::wstring& b);
bool starts_with_ignore_case(const std::wstring& text, const std::wstring& prefix);

// `count` characters of a-z0-9. Reseeds the process-wide rand() generator with
// the current second, so two calls within one second give the same text.
std::wstring random_string(std::size_t count);

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);
// Position of the n-th (1 = last) occurrence of `ch` counted from the end of
// the first `length` characters (npos length = up to the terminator); npos if none.
std::size_t find_nth_last_of(const wchar_t* text, wchar_t ch, int n, std::size_t length = npos);

// The text after the first `start` and before the first `end` that follows it
// (the whole rest when `end` is empty); empty when either marker is missing.
std::wstring substring_between(const std::wstring& text, const std::wstring& start,
                               const std::wstring& end = std::wstring());

// --- bounded text --------------------------------------------------------------
// The longest head of the UTF-8 `text` that has at most `max_bytes` bytes and
// does not split a character (a malformed sequence counts as one character).
std::string utf8_head(const std::string& text, std::size_t max_bytes);
// What a log line shows of text that came from outside: all of it up to
// `max_bytes`, else its head (as utf8_head) followed by
// "… (<n> bytes in all)".
std::string log_excerpt(const std::string& text, std::size_t max_bytes = 4096);

// --- hex, cipher, Base64 -----------------------------------------------------
// Upper-case hex of `count` bytes; encodes only capacity/2 bytes when the
// buffer is short. Returns the characters written (no terminator).
std::size_t to_hex(char* out, std::size_t capacity, const void* bytes, std::size_t count);
// Pairs of hex digits (blanks before a pair skipped) into bytes, while input
// and room remain. Returns the bytes written.
std::size_t hex_to_bytes(void* out, std::size_t capacity, const char* hex, std::size_t length);
// RC4's state right after the key schedule: a key that enciphers many texts
// (the log's, one per line) is scheduled once. `ready` is false for an empty key.
struct Rc4Key {
  unsigned char state[256];
  bool ready = false;
};
Rc4Key rc4_key(const void* key, std::size_t key_length);
// RC4 from a fresh state. `out` may equal `in`. Returns `count`, or 0 (and
// writes nothing) when a pointer is null, the key is empty or out is too small.
std::size_t rc4_crypt(void* out, std::size_t capacity, const void* in, std::size_t count,
                      const void* key, std::size_t key_length);
std::size_t rc4_crypt(void* out, std::size_t capacity, const void* in, std::size_t count, const Rc4Key& key);
// RC4 then upper-case hex: exactly 2n characters for n bytes; empty on refusal.
std::string encrypt_to_hex(const char* text, std::size_t length, const char* key,
                           std::size_t key_length);
// Hex then RC4; every decoded byte, zero bytes included.
std::string decrypt_from_hex(const char* hex, std::size_t length, const char* key,
                             std::size_t key_length);
// The same with a scheduled key.
std::string encrypt_to_hex(const char* text, std::size_t length, const Rc4Key& key);
// encrypt_to_hex's text appended to `out`; false (and nothing appended) on refusal.
bool append_encrypted_hex(std::string& out, const char* text, std::size_t length, const Rc4Key& key);
std::string decrypt_from_hex(const char* hex, std::size_t length, const Rc4Key& key);
inline std::string encrypt_to_hex(const std::string& text, const Rc4Key& key) {
  return encrypt_to_hex(text.data(), text.size(), key);
}
inline std::string decrypt_from_hex(const std::string& hex, const Rc4Key& key) {
  return decrypt_from_hex(hex.data(), hex.size(), key);
}
// Convenience forms over whole strings (the key's bytes without terminator).
inline std::string encrypt_to_hex(const std::string& text, const std::string& key) {
  return encrypt_to_hex(text.data(), text.size(), key.data(), key.size());
}
inline std::string decrypt_from_hex(const std::string& hex, const std::string& key) {
  return decrypt_from_hex(hex.data(), hex.size(), key.data(), key.size());
}

// Standard Base64 (RFC 4648, '=' padding). `multiline` false: one line without
// breaks. Invalid input gives empty text.
std::string base64_decode(const std::string& text, bool multiline = false);
// Standard Base64 of all the bytes, one line with '=' padding.
std::string base64_encode(const std::string& bytes);

}  // namespace kx_common::string_helper
