#pragma once
// The INI store: reads and writes "[section]" / "key=value" files with the
// rules of the Windows private-profile functions the launcher's files were
// made for (client.ini, config/config.ini, channelconfig.cfg). Sections and
// keys compare without regard to ASCII case; values are trimmed and lose one
// pair of enclosing quotes; files are UTF-8, with a UTF-8 or UTF-16LE
// byte-order mark honoured and kept. Lines the store does not understand are
// ignored by reads and kept by writes. Every call touches the disk; any
// thread may call them (writes in this process are serialised).

#include <cstddef>
#include <cstdint>
#include <string>

namespace kx_common::ini_helper {

// The value of `key` in `section`, or `default_value` (trailing blanks
// removed) when the file, the section or the key does not exist. Like a
// caller's buffer of `capacity` characters with its terminator, the result
// holds at most capacity - 1 characters; capacity 0 gives empty text.
std::wstring read_string(const std::wstring& file, const std::wstring& section,
                         const std::wstring& key, const std::wstring& default_value,
                         std::size_t capacity);

// The value as an integer: optional blanks, an optional sign, then decimal
// digits up to the first other character (none: 0), wrapping at 32 bits.
// `default_value` when the key is missing or its value is empty.
std::int32_t read_int(const std::wstring& file, const std::wstring& section,
                      const std::wstring& key, std::int32_t default_value);

// Sets `key` in `section` to `value`, creating the file and the section when
// they do not exist (not the directory). The file keeps its encoding, its
// line ends and every other line. The file is replaced atomically, so a crash
// leaves either the old or the new file. False when the file cannot be read
// or written, or when a name or the value would break the line structure
// (empty names, a line break or zero character anywhere, "=" in the key, "]"
// in the section name), or when the line would have to follow a UTF-16 file's
// last byte that is half a character (it would be read out of step).
bool write_string(const std::wstring& file, const std::wstring& section,
                  const std::wstring& key, const std::wstring& value);

// Removes `key` from `section`. True when the key is gone afterwards
// (including when it never existed; a missing file is not created).
bool delete_key(const std::wstring& file, const std::wstring& section,
                const std::wstring& key);

// Removes `section` with all its lines. True when the section is gone
// afterwards (including when it never existed; a missing file is not created).
bool delete_section(const std::wstring& file, const std::wstring& section);

}  // namespace kx_common::ini_helper
