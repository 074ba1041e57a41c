/*
 * Replaces small files in one step and reads them back under a size limit. A write goes through
 * AtomicFile: open creates a temporary file in the target's folder, write fills and flushes it,
 * and commit closes it and renames it over the target. The descriptor and the pending flag travel
 * together through moves, so one object at a time is responsible for closing and removing the
 * temporary file. The small functions at the top give both systems the same contract: a negative
 * descriptor or count means failure, with the reason in errno.
 */
#include "atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#else
#include <unistd.h>
#endif

namespace korvane {
namespace fs = std::filesystem;

namespace {

std::string errno_text(int code) { return std::generic_category().message(code); }

// The C runtime's descriptors on both systems, so this file needs no
// platform headers beyond the runtime's own.
#ifdef _WIN32
int open_exclusive(const fs::path& p, bool) {
  int fd = -1;
  // Binary mode keeps the runtime from turning line feeds into carriage return pairs, and
  // _SH_DENYRW keeps others from opening the file while it is half written.
  errno_t e = _wsopen_s(&fd, p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _SH_DENYRW,
                        _S_IREAD | _S_IWRITE);
  // _wsopen_s returns its error code; copying it to errno lets callers look in one place on both
  // systems.
  if (e != 0) errno = e;
  return e == 0 ? fd : -1;
}
int open_for_reading(const fs::path& p) {
  int fd = -1;
  // Sharing is left open so that reading does not block another program's use of the file.
  errno_t e = _wsopen_s(&fd, p.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, 0);
  if (e != 0) errno = e;
  return e == 0 ? fd : -1;
}
long write_some(int fd, const char* data, std::size_t n) {
  // _write takes an unsigned count and returns an int, so one call is capped at 1 GiB, which fits
  // both. write_all loops over the rest: 3 GiB takes at least three calls.
  return _write(fd, data, static_cast<unsigned>(n > (1u << 30) ? (1u << 30) : n));
}
long read_some(int fd, char* data, std::size_t n) {
  return _read(fd, data, static_cast<unsigned>(n > (1u << 30) ? (1u << 30) : n));
}
int sync_file(int fd) { return _commit(fd); }
int close_file(int fd) { return _close(fd); }
void sync_folder(const fs::path&) {}  // NTFS commits the rename with its journal
#else
int open_exclusive(const fs::path& p, bool owner_only) {
  // O_EXCL makes an existing name fail with EEXIST, which AtomicFile::open relies on to try
  // another. The 0666 is still narrowed by the process's umask.
  return ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, owner_only ? 0600 : 0666);
}
int open_for_reading(const fs::path& p) { return ::open(p.c_str(), O_RDONLY | O_CLOEXEC); }
long write_some(int fd, const char* data, std::size_t n) { return static_cast<long>(::write(fd, data, n)); }
long read_some(int fd, char* data, std::size_t n) { return static_cast<long>(::read(fd, data, n)); }
int sync_file(int fd) { return ::fsync(fd); }
int close_file(int fd) { return ::close(fd); }
// Makes the rename itself survive a power cut. Best effort: the new content
// is already in place, so a failure here is no reason to report one.
void sync_folder(const fs::path& folder) {
  // A target given as a bare file name has an empty parent path, which means the current folder.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}
#endif

std::uint64_t temporary_suffix() {
  static std::atomic<std::uint64_t> counter{0};
  // The multiplier is odd, so different counts give different products modulo 2^64. The random
  // bits below then separate processes whose counters both start at zero.
  std::uint64_t n = counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
  try {
    std::random_device device;
    n ^= (static_cast<std::uint64_t>(device()) << 32) ^ device();
  } catch (...) {
    // random_device may throw when the system has no source to offer; n still holds the counter's
    // product then, and the clock is mixed in instead.
    n ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return n;
}

fs::path temporary_beside(const fs::path& target) {
  // Sixteen hexadecimal digits and the terminating zero.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(temporary_suffix()));
  // Hidden, and named after the target so a leftover tells whose it is.
  fs::path name(".");
  name += target.filename().native();
  name += ".";
  name += hex;
  name += ".tmp";
  // Staying in the target's folder keeps both names on one file system, which the rename in commit
  // needs.
  return target.parent_path() / name;
}

Result<void> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    long n = write_some(fd, p, left);
    if (n < 0) {
      // A signal arrived before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    // A call may take fewer bytes than offered; the loop goes on from where it stopped.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The content must be on the disk before commit renames the file, or a power cut could leave the
  // real name pointing at missing data.
  if (sync_file(fd) != 0) return fail(errno_text(errno));
  return success();
}

}  // namespace

Result<AtomicFile> AtomicFile::open(const fs::path& target, Access access) {
  fs::path temporary;
  int fd = -1;
  // A name clash with another writer's temporary file is retried with a new
  // name; anything else is a real failure.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = temporary_beside(target);
    fd = open_exclusive(temporary, access == Access::owner_only);
    if (fd < 0 && errno != EEXIST) return fail(errno_text(errno));
  }
  // Still no descriptor after sixteen names, so the clash itself is reported.
  if (fd < 0) return fail(errno_text(EEXIST));
  return AtomicFile(target, std::move(temporary), fd, access);
}

AtomicFile::AtomicFile(fs::path target, fs::path temporary, int fd, Access access)
    : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd), access_(access), pending_(true) {}

// Leaves the source with no descriptor and nothing pending, so its destructor neither closes nor
// removes what now belongs here.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      access_(other.access_),
      pending_(std::exchange(other.pending_, false)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    // Whatever this object still held is closed and removed first; overwriting the members would
    // leak both.
    discard();
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    fd_ = std::exchange(other.fd_, -1);
    access_ = other.access_;
    pending_ = std::exchange(other.pending_, false);
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

// May be called repeatedly: the descriptor and the flag are reset as they are used. Closing comes
// before removing because Windows does not delete a file that is open this way.
void AtomicFile::discard() {
  if (fd_ >= 0) close_file(std::exchange(fd_, -1));
  if (pending_) {
    std::error_code ignored;
    fs::remove(temporary_, ignored);
    pending_ = false;
  }
}

Result<void> AtomicFile::write(std::string_view bytes) {
  // The descriptor is gone after a commit, a discard or a move.
  if (fd_ < 0) return fail(errno_text(EBADF));
  return write_all(fd_, bytes);
}

// Does not look at how write ended, so a caller must stop on a failed write, as write_atomic does.
Result<void> AtomicFile::commit() {
  if (!pending_) return fail(errno_text(EBADF));
  Result<void> outcome = success();
  // Closed before the rename, which Windows refuses for an open file; close can also report a late
  // write error. The exchange keeps discard from closing the descriptor a second time.
  if (close_file(std::exchange(fd_, -1)) != 0) outcome = fail(errno_text(errno));
  std::error_code ec;
  if (outcome.ok()) {
    // A user who narrowed a file's permissions keeps them across rewrites;
    // an owner-only file is never widened to what an older copy had.
    if (access_ == Access::inherited) {
      auto existing = fs::status(target_, ec);
      if (!ec && fs::is_regular_file(existing)) fs::permissions(temporary_, existing.permissions(), ec);
      // A missing target or a refused permission change does not stop the commit; only the rename
      // decides.
      ec.clear();
    }
    fs::rename(temporary_, target_, ec);
    if (ec) outcome = fail(ec.message());
  }
  if (!outcome.ok()) {
    discard();
    return outcome;
  }
  pending_ = false;
  sync_folder(target_.parent_path());
  return success();
}

Result<void> write_atomic(const fs::path& target, std::string_view bytes) {
  // When a later step fails, the early return destroys file, and its destructor removes the
  // temporary file.
  AtomicFile file = TRY(AtomicFile::open(target));
  TRY(file.write(bytes));
  return file.commit();
}

CappedRead read_capped(const fs::path& path, std::uintmax_t limit) {
  // Keeps limit + 1 within size_t for the buffer sizes below.
  limit = std::min<std::uintmax_t>(limit, SIZE_MAX - 1);  // room for the one byte past it
  CappedRead out;
  std::error_code ec;
  std::uintmax_t size = fs::file_size(path, ec);
  if (ec) {
    out.problem = ec.message();
    return out;
  }
  if (size > limit) {
    out.status = CappedRead::Status::too_large;
    return out;
  }
  int fd = open_for_reading(path);
  if (fd < 0) {
    out.problem = errno_text(errno);
    return out;
  }
  // One byte more than the limit tells a file that grew since the size check.
  std::string bytes(static_cast<std::size_t>(std::min(size, limit)) + 1, '\0');
  std::size_t have = 0;
  while (true) {
    if (have == bytes.size()) {
      // The buffer never grows beyond limit + 1, so being full at that size proves the file is too
      // large. With a limit of 10 and a checked size of 4, the buffer starts at 5 and can grow to
      // 10 and then 11; an eleventh byte ends the loop.
      if (bytes.size() > limit) break;
      bytes.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(bytes.size() * 2, limit + 1)));
    }
    long n = read_some(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.problem = errno_text(errno);
      close_file(fd);
      return out;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  close_file(fd);
  if (have > limit) {
    out.status = CappedRead::Status::too_large;
    return out;
  }
  // Cuts off the unused end of the buffer, which also covers a file that shrank after the size
  // check.
  bytes.resize(have);
  out.status = CappedRead::Status::ok;
  out.bytes = std::move(bytes);
  return out;
}

}  // namespace korvane
