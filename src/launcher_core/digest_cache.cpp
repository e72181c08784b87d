/*
 * Keeps the up-to-date filter's digests in a text file and reads the file back only when every
 * byte checks out. Load reads the whole file under a size limit. Parse then checks the closing
 * MD5, the header, the install binding and the full-pass time, and reads one record per file into
 * entries_. Record, Forget, KeepOnly and SetFullPass set changed_ only when the state really
 * differs. Save serialises with the install directory's current identity, replaces the file
 * atomically and clears changed_ only on success.
 */
#include "launcher_core/digest_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string_view>

#include "kx_common/other/md5.h"
#include "kx_common/other/string_helper.h"
#include "platform/atomic_file_writer.h"

// The file is text, one record a line, so that it can be read by eye:
//   vora-digest-cache <format version>
//   install <device> <inode> <length>:<install directory>
//   full-pass <nanoseconds>
//   <MD5> <size> <mtime ns> <ctime ns> <inode> <device> <length>:<path>   (one per file)
//   end <MD5 of every byte before this line>
// Paths carry their length, so any byte (a line feed too) may appear in them.

namespace {

namespace sh = kx_common::string_helper;

constexpr std::string_view kMagic = "vora-digest-cache";
constexpr std::size_t kDigestChars = 32;

// Exactly 32 characters of 0-9 and A-F are accepted. Lower case fails, so Record upper-cases its
// digest before checking it.
bool is_upper_hex(std::string_view text) {
  if (text.size() != kDigestChars) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// A reader over the cache text; every step fails on anything unexpected.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool Word(std::string_view expected) { return Token() == expected; }
  // The separator is left for Space or EndOfLine to consume. The view is empty when the separator
  // comes first or none follows, so a final token without a line feed fails. For example, "12
  // 34\n" gives "12" and leaves " 34\n".
  std::string_view Token() {
    const std::size_t end = text_.find_first_of(" \n");
    if (end == std::string_view::npos || end == 0) return {};
    std::string_view token = text_.substr(0, end);
    text_.remove_prefix(end);
    return token;
  }
  bool Space() { return Char(' '); }
  bool EndOfLine() { return Char('\n'); }
  template <typename T>
  bool Number(T& value) {
    const std::string_view token = Token();
    if (token.empty()) return false;
    auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    // The whole token must parse. "12x", "-" for an unsigned T, or a value out of T's range all
    // give false.
    return error == std::errc() && end == token.data() + token.size();
  }
  // "<length>:<bytes>"
  bool Path(std::string& path) {
    std::size_t length = 0;
    // The length is the text before the first colon. It must be at least 1 and no more than what
    // follows the colon, so "5:ab" fails. The bytes are copied raw, so colons or line feeds inside
    // a path come back unchanged.
    const std::size_t colon = text_.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    auto [end, error] = std::from_chars(text_.data(), text_.data() + colon, length);
    if (error != std::errc() || end != text_.data() + colon || length == 0 || length > text_.size() - colon - 1)
      return false;
    path.assign(text_.substr(colon + 1, length));
    text_.remove_prefix(colon + 1 + length);
    return true;
  }
  bool AtEnd() const { return text_.empty(); }
  std::string_view rest() const { return text_; }

 private:
  bool Char(char c) {
    if (text_.empty() || text_.front() != c) return false;
    text_.remove_prefix(1);
    return true;
  }
  std::string_view text_;
};

// Upper-case hex MD5 of every byte of `text`.
std::string digest_of(std::string_view text) {
  char hex[kDigestChars];
  if (!kx_common::md5_buffer_hex(hex, text.data(), text.size())) return {};
  return std::string(hex, sizeof(hex));
}

void append_path(std::string& out, const std::string& path) {
  out += std::to_string(path.size());
  out += ':';
  out += path;
}

bool read_whole_file(const std::string& path, std::int64_t limit, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  // Only a regular file no larger than `limit` is read. A read that returns 0 before the stated
  // size, or that fails, gives false. The descriptor is closed on every path.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= limit;
  if (ok) {
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (ok && done < out.size()) {
      const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
      ok = n > 0;
      if (ok) done += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

DigestCache::DigestCache(std::wstring file, std::wstring install_dir)
    : file_(sh::wide_to_ansi(file)), install_dir_(sh::wide_to_ansi(install_dir)) {}

std::wstring DigestCache::PathFor(const std::wstring& install_dir) { return install_dir + L"/config/digests.cache"; }

bool DigestCache::Load() {
  // The state is cleared both before and after a failure because Parse may fill entries_ and
  // full_pass_ns_ before it rejects a later line. changed_ stays false, so a failed Load alone
  // gives Save nothing to write.
  entries_.clear();
  full_pass_ns_ = 0;
  changed_ = false;
  std::string text;
  if (!read_whole_file(file_, kMaxFileBytes, text) || !Parse(text)) {
    entries_.clear();
    full_pass_ns_ = 0;
    return false;
  }
  return true;
}

bool DigestCache::Parse(const std::string& text) {
  // The closing line guards every byte before it: a cut or garbled file is
  // dropped whole rather than read in part.
  const std::size_t end_line = text.rfind("end ");
  // The last "end " must begin a line. Because the tail must then hold exactly one token and one
  // line feed, any text after the closing line makes AtEnd fail.
  if (end_line == std::string::npos || (end_line != 0 && text[end_line - 1] != '\n')) return false;
  Cursor tail(std::string_view(text).substr(end_line));
  const std::string_view sum = (tail.Word("end") && tail.Space()) ? tail.Token() : std::string_view();
  if (!is_upper_hex(sum) || !tail.EndOfLine() || !tail.AtEnd()) return false;
  // The checked span ends with the line feed before "end", the same span Serialise digests before
  // it appends the closing line.
  if (digest_of(std::string_view(text).substr(0, end_line)) != sum) return false;

  Cursor in(std::string_view(text).substr(0, end_line));
  int version = 0;
  if (!in.Word(kMagic) || !in.Space() || !in.Number(version) || !in.EndOfLine() || version != kFormatVersion)
    return false;
  // Bound to one install: its path and the directory that path named when
  // the cache was written. A copy from elsewhere, or a directory put in the
  // place of the old one, starts afresh.
  platform::FileIdentity dir;
  std::string dir_path;
  if (!in.Word("install") || !in.Space() || !in.Number(dir.device) || !in.Space() || !in.Number(dir.inode) ||
      !in.Space() || !in.Path(dir_path) || !in.EndOfLine())
    return false;
  const auto here = platform::directory_identity(install_dir_);
  // Both the stored path text and the directory's current device and inode must match. If the
  // identity cannot be read, the file is rejected.
  if (!here || dir_path != install_dir_ || here->device != dir.device || here->inode != dir.inode) return false;
  if (!in.Word("full-pass") || !in.Space() || !in.Number(full_pass_ns_) || !in.EndOfLine()) return false;

  while (!in.AtEnd()) {
    Entry entry;
    std::string path;
    const std::string_view digest = in.Token();
    if (!is_upper_hex(digest)) return false;
    entry.digest.assign(digest);
    platform::FileIdentity& id = entry.identity;
    if (!in.Space() || !in.Number(id.size) || !in.Space() || !in.Number(id.mtime_ns) || !in.Space() ||
        !in.Number(id.ctime_ns) || !in.Space() || !in.Number(id.inode) || !in.Space() || !in.Number(id.device) ||
        !in.Space() || !in.Path(path) || !in.EndOfLine())
      return false;
    // When a path appears twice, the later record wins.
    entries_[std::move(path)] = std::move(entry);
  }
  return true;
}

void DigestCache::SetFullPass(std::int64_t ns) {
  // Setting the value already held leaves changed_ untouched.
  if (full_pass_ns_ == ns) return;
  full_pass_ns_ = ns;
  changed_ = true;
}

std::wstring DigestCache::Lookup(const std::string& path, const platform::FileIdentity& identity) const {
  const auto it = entries_.find(path);
  // The whole stored identity must equal the caller's. Any difference gives an empty result, and
  // the caller then hashes the file.
  if (it == entries_.end() || !(it->second.identity == identity)) return {};
  return sh::ansi_to_wide(it->second.digest);
}

void DigestCache::Record(const std::string& path, const platform::FileIdentity& identity,
                         const std::wstring& digest) {
  // A lower-case digest is stored upper-cased, the form Parse accepts. An empty path, or a digest
  // that is not 32 hex characters, is dropped without a change.
  const std::string upper = sh::to_upper(sh::wide_to_ansi(digest));
  if (path.empty() || !is_upper_hex(upper)) return;
  Entry& entry = entries_[path];
  // For a new path, operator[] has just inserted a default Entry. Its empty digest never equals
  // `upper`, so the entry is always filled in.
  if (entry.identity == identity && entry.digest == upper) return;
  entry.identity = identity;
  entry.digest = upper;
  changed_ = true;
}

void DigestCache::Forget(const std::string& path) {
  if (entries_.erase(path) > 0) changed_ = true;
}

void DigestCache::KeepOnly(const std::vector<std::string>& paths) {
  std::unordered_map<std::string, Entry> kept;
  for (const std::string& path : paths) {
    const auto it = entries_.find(path);
    if (it != entries_.end()) kept.insert(*it);
  }
  // kept holds only entries taken from entries_, and a path listed twice is inserted once. So the
  // sizes differ exactly when something was dropped.
  if (kept.size() != entries_.size()) changed_ = true;
  entries_ = std::move(kept);
}

std::string DigestCache::Serialise() const {
  // The directory identity is read at write time. When it cannot be read, the empty result makes
  // Save fail without writing.
  const auto dir = platform::directory_identity(install_dir_);
  if (!dir) return {};
  std::string out;
  out.reserve(128 + entries_.size() * 160);
  out += kMagic;
  out += ' ' + std::to_string(kFormatVersion) + '\n';
  out += "install " + std::to_string(dir->device) + ' ' + std::to_string(dir->inode) + ' ';
  append_path(out, install_dir_);
  out += "\nfull-pass " + std::to_string(full_pass_ns_) + '\n';
  for (const auto& [path, entry] : entries_) {
    const platform::FileIdentity& id = entry.identity;
    out += entry.digest;
    out += ' ' + std::to_string(id.size) + ' ' + std::to_string(id.mtime_ns) + ' ' + std::to_string(id.ctime_ns) +
           ' ' + std::to_string(id.inode) + ' ' + std::to_string(id.device) + ' ';
    append_path(out, path);
    out += '\n';
  }
  // The digest covers every byte written so far, including the last line feed.
  out += "end " + digest_of(out) + '\n';
  return out;
}

bool DigestCache::Save() {
  if (!changed_) return true;
  const std::string text = Serialise();
  // A text over kMaxFileBytes is not written, since Load would refuse it. On any failure changed_
  // stays true, so a later Save tries again.
  if (text.empty() || static_cast<std::int64_t>(text.size()) > kMaxFileBytes) return false;
  if (!platform::replace_file_atomically(file_, text)) return false;
  changed_ = false;
  return true;
}
