#pragma once

// Whole-file reads and writes for the host's own small files (profile,
// state, language, status). A reader never takes more than its limit into
// memory, and a writer never leaves a half-written file under the real name:
// a crash or a full disk leaves either the old content or the new one.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

namespace korvane {

// Writes `bytes` to a new, uniquely named temporary file beside `target`,
// flushes it to the disk, then renames it over `target`. An existing target
// keeps its permissions. On failure the target is untouched, the temporary
// file is removed and the message is the system's text of the error.
Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// The same write in its three steps, for callers that tell the steps apart
// in their messages. Each failure's message is the system's text; a file
// that is never committed is discarded with its temporary file.
class AtomicFile {
 public:
  enum class Access {
    inherited,   // a new file gets the default permissions, a replaced one keeps its own
    owner_only,  // the file ends up readable and writable by its owner alone (POSIX; on
                 // Windows the folder's inherited access list decides)
  };

  // Creates the temporary file beside `target`.
  static Result<AtomicFile> open(const std::filesystem::path& target, Access access = Access::inherited);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Writes the whole new content and flushes it to the disk. Called once.
  Result<void> write(std::string_view bytes);

  // Replaces the target with the temporary file in one step.
  Result<void> commit();

 private:
  AtomicFile(std::filesystem::path target, std::filesystem::path temporary, int fd, Access access);
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  Access access_ = Access::inherited;
  bool pending_ = false;  // the temporary file exists and is not committed
};

struct CappedRead {
  enum class Status { ok, too_large, unreadable };
  Status status = Status::unreadable;
  std::string bytes;   // the whole file when ok
  std::string problem; // the system's text of the error when unreadable
};

// Reads the whole file when it holds at most `limit` bytes. The size is
// checked before reading and again while reading, so a file that grows in
// between is refused as too large instead of being read past the limit.
// A missing file is unreadable; callers that treat absence differently test
// for it first.
CappedRead read_capped(const std::filesystem::path& path, std::uintmax_t limit);

}  // namespace korvane
