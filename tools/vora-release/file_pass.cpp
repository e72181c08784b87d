/*
 * Copies one source file to its published copy and, in the same read loop, computes its MD5 and
 * CRC-32 and feeds a raw deflate stream. Each chunk from read_full goes to both digests, then to
 * write_all on the copy, then through deflate_some into a StreamSink. The sink keeps the
 * compressed bytes in memory until they pass target.memory_limit, then moves them to the spill
 * file. Deflating is abandoned after the first probe if the ratio is poor, and at the end if the
 * stream is no smaller than the input. Every failure path discards the sink's output and returns a
 * FilePass with ok false and an error text.
 */
#include "vora-release/file_pass.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "kx_common/other/md5.h"
#include "kx_common/other/string_helper.h"

namespace vora_release {
namespace {

// Read size per step. The packed buffer below is one eighth larger so that one deflate call
// usually fits; deflate_some still repeats when it does not.
constexpr std::size_t kChunk = 1 << 20;
// Data that deflates to 99 % or more of its size after the first 8 MiB
// (media, archives) is stored: deflating it further only costs time.
constexpr std::uint64_t kProbeBytes = 8u << 20;

// Call this before anything else can change errno, or the message describes the wrong failure.
std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

// A file descriptor closed on every path out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes any held descriptor before taking the new one, ignoring the close result, unlike Close.
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Gives up ownership before closing so the destructor cannot close the descriptor again, and
  // reports a failed close; an empty Fd counts as success.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Reads until the buffer is full or the file ends, so chunk boundaries (and
// with them the deflate stream) depend only on the file's content.
bool read_full(int fd, unsigned char* buffer, std::size_t capacity, std::size_t& got) {
  got = 0;
  while (got < capacity) {
    ssize_t n = ::read(fd, buffer + got, capacity - got);
    if (n < 0) {
      // Interrupted by a signal before reading anything: retry rather than fail.
      if (errno == EINTR) continue;
      return false;
    }
    // End of file: got may end below capacity, and is 0 only when nothing was left to read.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Continues after short writes and retries on EINTR; on false, errno is left from the failed
// write.
bool write_all(int fd, const void* bytes, std::size_t count) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  while (count > 0) {
    ssize_t n = ::write(fd, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// Collects a deflate stream in memory, moving it to a file once it grows past the limit.
class StreamSink {
 public:
  // Holds references, so pass and target must outlive the sink.
  StreamSink(FilePass& pass, const FilePassTarget& target) : pass_(pass), target_(target) {}

  // Counts every byte in deflated_size, wherever it is stored. With the 1 MiB default limit, a
  // stream of exactly 1 MiB stays in memory, and the first Add that would pass the limit opens the
  // spill file. From then on, every later piece goes to the file, however small.
  bool Add(const unsigned char* bytes, std::size_t count) {
    pass_.deflated_size += count;
    if (spill_.get() < 0 && pass_.deflated_bytes.size() + count <= target_.memory_limit) {
      pass_.deflated_bytes.append(reinterpret_cast<const char*>(bytes), count);
      return true;
    }
    if (spill_.get() < 0) {
      spill_.Reset(::open(target_.spill.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      if (spill_.get() < 0) return false;
      pass_.deflated_file = target_.spill;
      // The bytes already held go first so the file holds the stream in order; the memory copy is
      // then freed.
      if (!write_all(spill_.get(), pass_.deflated_bytes.data(), pass_.deflated_bytes.size())) return false;
      pass_.deflated_bytes.clear();
      pass_.deflated_bytes.shrink_to_fit();
    }
    return write_all(spill_.get(), bytes, count);
  }

  // True when no spill file was opened, since the stream then stayed in memory.
  bool Finish() { return spill_.Close(); }

  // Leaves the pass as stored: no stream, size 0. deflated_file is cleared after unlinking, so
  // calling this again does nothing more.
  void Discard() {
    spill_.Reset();
    if (!pass_.deflated_file.empty()) ::unlink(pass_.deflated_file.c_str());
    pass_.deflated_file.clear();
    pass_.deflated_bytes.clear();
    pass_.deflated_bytes.shrink_to_fit();
    pass_.deflated_size = 0;
  }

 private:
  FilePass& pass_;
  const FilePassTarget& target_;
  Fd spill_;
};

}  // namespace

FilePass run_file_pass(const std::filesystem::path& source, const FilePassTarget& target) {
  FilePass pass;
  // Sets the error and returns a copy of pass, so each failure is a single return statement.
  auto fail = [&](std::string why) {
    pass.ok = false;
    pass.error = std::move(why);
    return pass;
  };

  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail("cannot open " + source.native() + ": " + errno_text());
  ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // O_EXCL refuses an existing copy. Mode 0600 holds until fchmod sets the final mode at the end.
  Fd out(::open(target.copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0) return fail("cannot create " + target.copy.native() + ": " + errno_text());

  z_stream z{};
  // Negative window bits give a raw deflate stream with no zlib header or trailer. PackageWriter
  // stores that form with raw=1 and its own CRC-32 and size.
  bool deflating = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                                Z_DEFAULT_STRATEGY) == Z_OK;
  if (!deflating) return fail("cannot start the compressor");
  StreamSink sink(pass, target);
  std::vector<unsigned char> buffer(kChunk);
  std::vector<unsigned char> packed(kChunk + kChunk / 8);
  kx_common::XMD5 md5;
  // crc32_z with no data yields the initial CRC value.
  uLong crc = crc32_z(0, nullptr, 0);
  bool probed = false;

  // Without Z_FINISH, this loops while deflate fills the whole output buffer, because more output
  // may be pending. With Z_FINISH, it loops until Z_STREAM_END.
  auto deflate_some = [&](const unsigned char* bytes, std::size_t count, int flush) {
    z.next_in = const_cast<unsigned char*>(bytes);
    z.avail_in = static_cast<uInt>(count);
    int result;
    do {
      z.next_out = packed.data();
      z.avail_out = static_cast<uInt>(packed.size());
      result = deflate(&z, flush);
      if (result == Z_STREAM_ERROR) return false;
      // Passes only what deflate produced: packed.size() minus the space it left free.
      if (!sink.Add(packed.data(), packed.size() - z.avail_out)) return false;
    } while (z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    return true;
  };

  for (;;) {
    std::size_t got = 0;
    if (!read_full(in.get(), buffer.data(), buffer.size(), got)) {
      if (deflating) deflateEnd(&z);
      sink.Discard();
      return fail("cannot read " + source.native() + ": " + errno_text());
    }
    // End of file; an empty source gets here at once with size 0 and finishes an empty stream.
    if (got == 0) break;
    md5.Update(buffer.data(), got);
    crc = crc32_z(crc, buffer.data(), got);
    pass.size += got;
    if (!write_all(out.get(), buffer.data(), got)) {
      if (deflating) deflateEnd(&z);
      sink.Discard();
      return fail("cannot write " + target.copy.native() + ": " + errno_text());
    }
    if (deflating) {
      if (!deflate_some(buffer.data(), got, Z_NO_FLUSH)) {
        deflateEnd(&z);
        sink.Discard();
        return fail("cannot compress " + source.native() + " (" + target.spill.native() + ": " +
                    errno_text() + ")");
      }
      // Checked once, at the first chunk that brings the total to 8 MiB or more. For example, with
      // 8388608 bytes in, 8304722 bytes out or more (99 %) stops deflating and drops the stream.
      if (!probed && pass.size >= kProbeBytes) {
        probed = true;
        if (z.total_out * 100 >= z.total_in * 99) {
          deflateEnd(&z);
          deflating = false;
          sink.Discard();
        }
      }
    }
  }
  if (deflating) {
    bool finished = deflate_some(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    if (!finished || !sink.Finish()) {
      sink.Discard();
      return fail("cannot compress " + source.native() + " (" + target.spill.native() + ": " +
                  errno_text() + ")");
    }
    // Stored bytes are as small and quicker to unpack when deflating gained nothing.
    if (pass.deflated_size >= pass.size) sink.Discard();
    else pass.deflated = true;
  }

  // fchmod sets the final mode on the still-open descriptor, and Close reports a failed close of
  // the copy.
  if (::fchmod(out.get(), target.executable ? 0755 : 0644) != 0 || !out.Close()) {
    sink.Discard();
    return fail("cannot finish " + target.copy.native() + ": " + errno_text());
  }
  md5.Final();
  // to_hex fills 32 characters for the 16-byte digest with no room for a terminator, so assign
  // takes exactly 32 bytes.
  char hex[32];
  kx_common::string_helper::to_hex(hex, sizeof(hex), md5.GetDigest(), 16);
  pass.md5.assign(hex, sizeof(hex));
  pass.crc = static_cast<std::uint32_t>(crc);
  pass.ok = true;
  return pass;
}

}  // namespace vora_release
