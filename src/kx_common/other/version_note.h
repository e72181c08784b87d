#pragma once
// The file version that the build stamps into the launcher's executable, as
// an ELF note (the Linux stand-in for a version resource). The build
// generates one object of this layout; file_helper::get_file_version reads it
// back from any ELF file.

#include <cstdint>

namespace kx_common::version_note {

inline constexpr char kOwner[] = "VoraVersion";  // 11 characters and the terminator
inline constexpr std::uint32_t kType = 1;

// Note header, owner name and descriptor, each a multiple of four bytes, in
// the byte order of the file. The descriptor holds the two 32-bit words of a
// fixed file version: major << 16 | minor, then patch << 16 | build.
struct Note {
  std::uint32_t name_size;
  std::uint32_t desc_size;
  std::uint32_t type;
  char name[sizeof(kOwner)];
  std::uint32_t version_ms;
  std::uint32_t version_ls;
};
static_assert(sizeof(kOwner) % 4 == 0 && sizeof(Note) == 12 + sizeof(kOwner) + 8);

}  // namespace kx_common::version_note
