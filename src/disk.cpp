#include "src/disk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "kestle/excerpt.hpp"
#include "kestle/sha256.hpp"
#include "kestle/utf8.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/file.hpp"

namespace quillmar_lib::disk {

using platform::retry_eintr;
using platform::unique_fd;

namespace {

constexpr int kRmtreeTries = 50;

// Numbers disk_write's temporary files from 0 at each start; no other writer of the program takes from it.
platform::TempSerial temp_serial{0};

// The most one disk_read answers. The page reads its settings file, a few kilobytes; this leaves room for any
// file it may come to read, and keeps a huge or endless one (a device, a pipe) from filling memory.
constexpr std::size_t kReadMax = 16 << 20;

std::string past_read_max() {
  return "the file runs past " + std::to_string(kReadMax) + " bytes, more than a read answers";
}

std::unexpected<std::string> os_error(int code = errno) {
  return std::unexpected(platform::os_error_text(code));
}

std::unexpected<std::string> file_error(const platform::FileError& error) {
  return std::unexpected(platform::file_error_text(error));
}

bool has_nul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

// Milliseconds since 1970; a time before it is 0.
std::uint64_t millis(const statx_timestamp& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

std::expected<struct statx, int> query(int folder, const char* path, bool follow) {
  struct statx st {};
  int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::statx(folder, path, flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return std::unexpected(errno);
  return st;
}

struct Kind {
  bool is_file, is_dir, is_symlink;
};
Kind kind_of(const struct statx& st) {
  bool link = S_ISLNK(st.stx_mode);
  bool dir = S_ISDIR(st.stx_mode);
  return {!dir && !link, dir && !link, link};
}

// The most a folder's list of hidden names is read to.
constexpr std::size_t kHiddenListLimit = 1 << 20;

// The result-code form of disk_hide's errors, or the plain text of what is not a file.
std::unexpected<std::string> hide_error(const platform::FileError& error) {
  if (error.code == 0) return file_error(error);
  return std::unexpected(platform::result_code_text(error.code));
}

// Waits a little before another try at an entry that something else holds.
void pause_before_retry() {
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

int unlink_retrying(int folder, const char* name, int flags) {
  bool made_writable = false;
  for (int tries = 1;; ++tries) {
    if (::unlinkat(folder, name, flags) == 0 || errno == ENOENT) return 0;
    int error = errno;
    // A folder the user may not write to is the one obstacle to removing what is inside it.
    if ((error == EACCES || error == EPERM) && !made_writable) {
      struct stat st {};
      made_writable = true;
      if (::fstat(folder, &st) == 0 && ::fchmod(folder, (st.st_mode & 07777) | S_IRWXU) == 0) continue;
    }
    if ((error != ENOTEMPTY && error != EEXIST && error != EBUSY) || tries >= kRmtreeTries) return error;
    pause_before_retry();
  }
}

// Removes everything inside the open folder, depth first, never following a link and never entering another
// file system.
int remove_contents(int folder, dev_t device) {
  auto listing = platform::dup_cloexec(folder);
  if (!listing) return listing.error();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing->get()), ::closedir);
  if (!dir) return errno;
  listing->release();
  while (true) {
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (!entry) return errno;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return errno;
    }
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev == device) {
        unique_fd sub(::openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) {
          if (errno == ENOENT) continue;
          return errno;
        }
        if (int error = remove_contents(sub.get(), device)) return error;
      }
      if (int error = unlink_retrying(folder, entry->d_name, AT_REMOVEDIR)) return error;
    } else if (int error = unlink_retrying(folder, entry->d_name, 0)) {
      return error;
    }
    // Entries were removed under the listing; start it again rather than trust its position.
    ::rewinddir(dir.get());
  }
}

// Copies every byte from one descriptor to another.
bool copy_bytes(int from, int to) {
  while (true) {
    auto n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    break;
  }
  std::uint8_t buffer[1 << 16];
  while (true) {
    auto n = retry_eintr([&] { return ::read(from, buffer, sizeof buffer); });
    if (n < 0) return false;
    if (n == 0) return true;
    if (!platform::write_all(to, std::span(buffer, static_cast<std::size_t>(n)))) return false;
  }
}

std::string parent_of(const std::string& path) {
  auto end = path.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  auto slash = path.rfind('/', end);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  auto end = path.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  auto slash = path.rfind('/', end);
  return path.substr(slash == std::string::npos ? 0 : slash + 1,
                     end - (slash == std::string::npos ? 0 : slash + 1) + 1);
}

// The path with trailing separators and "." parts taken off, so "link/" and "link/." name the link itself
// rather than the folder the system would follow it to.
std::string entry_named(std::string path) {
  for (;;) {
    if (path.size() > 1 && path.back() == '/')
      path.pop_back();
    else if (path.size() > 2 && path.ends_with("/."))
      path.resize(path.size() - 2);
    else
      return path;
  }
}

}  // namespace

// ---- reading

std::expected<shell::Bytes, std::string> disk_read(std::string path) {
  if (has_nul(path)) return std::unexpected(kNulPath);
  auto fd = platform::open_document(path);
  if (!fd) return file_error(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return os_error();
  if (static_cast<std::uint64_t>(st.st_size) > kReadMax) return std::unexpected(past_read_max());
  shell::Bytes bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  auto read = platform::read_all(fd->get(), bytes, kReadMax);
  if (!read && read.error() == EFBIG) return std::unexpected(past_read_max());
  if (!read) return os_error(read.error());
  return bytes;
}

std::expected<shell::Json, std::string> disk_stat(std::string path) {
  if (has_nul(path)) return std::unexpected(kNulPath);
  auto st = query(AT_FDCWD, path.c_str(), false);
  if (!st) return os_error(st.error());
  auto kind = kind_of(*st);
  return shell::Json{
      {"is_file", kind.is_file},
      {"is_dir", kind.is_dir},
      {"is_symlink", kind.is_symlink},
      {"size", st->stx_size},
      {"atime", millis(st->stx_atime)},
      {"mtime", millis(st->stx_mtime)},
      // The creation time, which not every file system keeps; never the change time.
      {"ctime", (st->stx_mask & STATX_BTIME) ? millis(st->stx_btime) : 0},
      {"device", 0},
  };
}

std::expected<shell::Json, std::string> disk_readdir(std::string path) {
  if (has_nul(path)) return std::unexpected(kNulPath);
  unique_fd folder(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!folder) return os_error();
  auto listing = platform::dup_cloexec(folder.get());
  if (!listing) return os_error(listing.error());
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing->get()), ::closedir);
  if (!dir) return os_error();
  listing->release();
  shell::Json entries = shell::Json::array();
  // A failure while listing ends the list there; an entry that cannot be queried is left out.
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    auto st = query(folder.get(), entry->d_name, false);
    if (!st) continue;
    auto kind = kind_of(*st);
    entries.push_back({
        {"name", kestle::lenient_utf8(name)},
        {"is_file", kind.is_file},
        {"is_dir", kind.is_dir},
        {"is_symlink", kind.is_symlink},
        {"size", st->stx_size},
    });
  }
  return entries;
}

std::expected<shell::Json, std::string> disk_access(std::string path) {
  if (has_nul(path)) return std::unexpected(kNulPath);
  auto st = query(AT_FDCWD, path.c_str(), true);
  if (!st) return os_error(st.error());
  // Not writable only when no one may write it, as a read-only mark; read and execute are not judged.
  return shell::Json{{"read", true}, {"write", (st->stx_mode & 0222) != 0}, {"execute", true}};
}

std::expected<shell::Json, std::string> disk_space(std::string path) {
  // The system sees the text up to a NUL, as it always has for this command.
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return std::unexpected(platform::result_code_text(errno));
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

// ---- writing

std::expected<shell::Json, std::string> disk_write(std::string path, std::vector<std::uint8_t> data) {
  if (has_nul(path)) return std::unexpected(kNulPath);
  if (auto written = platform::replace_file(path, data, 0666, temp_serial); !written)
    return file_error(written.error());
  return nullptr;
}

std::expected<shell::Json, std::string> disk_copy(std::string source, std::string destination) {
  if (has_nul(source) || has_nul(destination)) return std::unexpected(kNulPath);
  // Only a regular file is copied: a named pipe would hold a worker, and a device could fill the disk.
  auto opened = platform::open_document(source);
  if (!opened) return file_error(opened.error());
  unique_fd from = std::move(*opened);
  struct stat src {};
  if (::fstat(from.get(), &src) != 0) return os_error();
  // A file is never copied onto itself.
  struct stat dst {};
  if (::stat(destination.c_str(), &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)
    return os_error(EINVAL);
  // Through a temporary file and a rename, as disk_write: stopped part-way, the copy leaves the old file.
  auto copied =
      platform::replace_file_with(destination, src.st_mode & 0777, [&](int to) -> std::expected<void, int> {
        if (!copy_bytes(from.get(), to)) return std::unexpected(errno);
        // The copy keeps the source's permissions and last write time.
        if (::fchmod(to, src.st_mode & 07777) != 0) return std::unexpected(errno);
        const timespec times[2] = {src.st_atim, src.st_mtim};
        if (::futimens(to, times) != 0) return std::unexpected(errno);
        return {};
      });
  if (!copied) return file_error(copied.error());
  return nullptr;
}

std::expected<shell::Json, std::string> disk_mkdir(std::string path) {
  if (has_nul(path)) return std::unexpected(kNulPath);
  if (::mkdir(path.c_str(), 0777) != 0) return os_error();
  return nullptr;
}

std::expected<shell::Json, std::string> disk_rmtree(std::string path) {
  if (has_nul(path)) return std::unexpected(kNulPath);
  path = entry_named(std::move(path));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return os_error();
  if (S_ISLNK(st.st_mode)) {
    // A link to a folder goes as itself; the folder it names keeps its contents.
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return os_error(ENOTDIR);
    if (::unlink(path.c_str()) != 0) return os_error();
    return nullptr;
  }
  if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
  unique_fd folder(
      retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  if (!folder) return os_error();
  if (int error = remove_contents(folder.get(), st.st_dev)) return os_error(error);
  folder.reset();
  if (int error = unlink_retrying(AT_FDCWD, path.c_str(), AT_REMOVEDIR)) return os_error(error);
  return nullptr;
}

// Hidden here is what file managers take it to be: a name that begins with a dot, or a name listed in the
// ".hidden" file of its folder. A listed name keeps the path the page holds.
std::expected<shell::Json, std::string> disk_hide(std::string path) {
  std::string given = path;
  path = std::string(path.c_str());  // the system sees the text up to a NUL
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0)
    return std::unexpected("could not read the attributes of " + kestle::excerpt(given));
  std::string name = name_of(path);
  if (name.starts_with('.') || name == "/") return nullptr;
  if (name.find('\n') != std::string::npos) return std::unexpected(platform::result_code_text(EINVAL));

  // The list is written where the links of the folder's ".hidden" lead. Hides that write one list wait for
  // one another, in this process and in any other, from reading it to rewriting it: a lock on the folder the
  // list lies in, which leaves nothing behind there.
  auto found = platform::replace_target(parent_of(path) + "/.hidden");
  if (!found) return hide_error(found.error());
  const std::string& list = *found;
  unique_fd folder(
      retry_eintr([&] { return ::open(parent_of(list).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!folder || retry_eintr([&] { return ::flock(folder.get(), LOCK_EX); }) != 0)
    return std::unexpected(platform::result_code_text(errno));
  std::string text;
  if (auto fd = platform::open_document(list)) {
    // A torrent can put any file in the folder under this name: one far longer than a list of names is left
    // as it is.
    if (auto read = platform::read_all(fd->get(), text, kHiddenListLimit); !read)
      return std::unexpected(read.error() == EFBIG ? "disk: " + kestle::excerpt(list) + " is over " +
                                                         std::to_string(kHiddenListLimit) +
                                                         " bytes, too long for a list of hidden names"
                                                   : platform::result_code_text(read.error()));
  } else if (fd.error().code != ENOENT) {
    return hide_error(fd.error());
  }
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (std::string_view(text).substr(start, end - start) == name) return nullptr;
    start = end + 1;
  }
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += name + '\n';
  // A temporary name of its own, which the lock keeps to one hide at a time, so disk_write's count of
  // temporary names is its alone.
  const std::string temporary = ".hidden." + std::to_string(::getpid()) + ".tmp";
  if (auto written = platform::replace_file(list, text, 0666, temporary); !written)
    return hide_error(written.error());
  return nullptr;
}

// The file hashed is the file marked, through one descriptor, so nothing put in its place in between is ever
// made runnable; the set-id bits are dropped.
std::expected<shell::Json, std::string> disk_allow_run(std::string path, std::string sha256) {
  if (has_nul(path)) return std::unexpected(kNulPath);
  auto fd = platform::open_document(path, false);
  if (!fd) return file_error(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return os_error();
  std::vector<std::uint8_t> bytes;
  if (auto read = platform::read_all(fd->get(), bytes); !read) return os_error(read.error());
  kestle::Sha256 hasher;
  hasher.write(bytes);
  if (kestle::base16(kestle::sha256_finish(std::move(hasher))) != sha256)
    return std::unexpected("disk: " + kestle::excerpt(path) + " is not the file whose SHA-256 is " +
                           kestle::excerpt(sha256));
  if (::fchmod(fd->get(), (st.st_mode & 0777) | S_IXUSR) != 0) return os_error();
  return nullptr;
}

}  // namespace quillmar_lib::disk
