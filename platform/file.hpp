#pragma once
// Whole-file work on descriptors and paths: writing and reading every byte, close-on-exec duplicates, opening
// a file to read it whole, and replacing a file so that a reader or a crash sees the old contents or the new
// ones, never a mix. Errors are errno values, or a FileError where the path may name what is not a file;
// callers word them.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.hpp"

namespace platform {

// Why a file could not be opened or replaced: the system's errno, or, with `code` 0, what the path names in
// place of a regular file ("a named pipe", "a character device", "a block device", "a socket"). A folder is
// EISDIR.
struct FileError {
  FileError(int errno_value) : code(errno_value) {}
  explicit FileError(const char* what) : found(what) {}
  int code = 0;
  const char* found = "";
};

// "{message} (os error {n})", or "not a regular file but {found}".
std::string file_error_text(const FileError& error);

// Writes every byte, again after each short write. A socket whose peer has gone answers EPIPE without
// raising SIGPIPE.
std::expected<void, int> write_all(int fd, std::string_view bytes);
std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> bytes);

// Appends everything up to the end of the file to `out`. A file that runs past `limit` bytes (a device or a
// pipe may never end) fails with EFBIG once it has, and what was read stays in `out`.
std::expected<void, int> read_all(int fd, std::string& out, std::size_t limit = SIZE_MAX);
std::expected<void, int> read_all(int fd, std::vector<std::uint8_t>& out, std::size_t limit = SIZE_MAX);

// Opens a regular file to read it whole. It never waits, as opening a named pipe or a device would, and what
// is not a regular file is refused without being read. A link is followed unless `follow_link` is false, when
// it is refused with ELOOP. A path holding a NUL is refused with EINVAL.
std::expected<unique_fd, FileError> open_document(const std::string& path, bool follow_link = true);

// A duplicate numbered `lowest` or above that a started child never inherits: made close-on-exec in the same
// step, so no child started meanwhile by another thread can take it.
std::expected<unique_fd, int> dup_cloexec(int fd, int lowest = 0);

// Replaces the file's contents through a temporary file in the same folder: written, flushed, renamed over
// the file, then the folder flushed. A failure leaves the old file as it was and removes the temporary file.
//
// Links are followed to the file they name, which gets the contents while the links stay; a link to a name
// that names nothing yet makes that file. What is there must be a regular file that may be written: anything
// else is refused and left as it was, and so is a file whose owner may not write it, which someone made
// read-only (even for root, whom the system would let write it). An existing file keeps its permissions; a
// new one is made with `mode` (less the umask). The temporary file is `temporary_name` in the file's folder,
// or "{name}.{pid}-{n}.tmp" with a number new in this process when that is empty or names something already
// there; then such files that a killed process left beside the file are removed first. Either is made new:
// nothing that was there before is written or removed.
std::expected<void, FileError> replace_file(const std::string& path, std::span<const std::uint8_t> bytes,
                                            mode_t mode, std::string_view temporary_name = {});
std::expected<void, FileError> replace_file(const std::string& path, std::string_view bytes, mode_t mode,
                                            std::string_view temporary_name = {});

// The file a replace of `path` writes: the path followed through links, one at a time, to what is no link or
// to a name that names nothing yet.
std::expected<std::string, FileError> replace_target(const std::string& path);

// The number of the next temporary name "{name}.{pid}-{n}.tmp". The replaces that name no counter share one.
using TempSerial = std::atomic<std::uint64_t>;

// The same, numbering the temporary name from `serial`: for a caller whose names count its own replaces only.
std::expected<void, FileError> replace_file(const std::string& path, std::span<const std::uint8_t> bytes,
                                            mode_t mode, TempSerial& serial);

// The same, with the contents written by `write` into the open temporary file, after the kept permissions
// are set: for contents that come from elsewhere, such as another file.
using Writer = std::function<std::expected<void, int>(int fd)>;
std::expected<void, FileError> replace_file_with(const std::string& path, mode_t mode, const Writer& fill);

}  // namespace platform
