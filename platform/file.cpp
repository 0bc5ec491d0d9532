#include "platform/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/error.hpp"

namespace platform {

namespace {

// The numbers of the replaces that bring no counter of their own.
TempSerial temp_serial{0};

std::expected<void, int> write_bytes(int fd, const char* data, std::size_t size) {
  // A socket is written with send, so that a peer that has gone cannot kill the process with SIGPIPE.
  bool socket = true;
  while (size > 0) {
    const auto n =
        retry_eintr([&] { return socket ? ::send(fd, data, size, MSG_NOSIGNAL) : ::write(fd, data, size); });
    if (n < 0 && socket && errno == ENOTSOCK) {
      socket = false;
      continue;
    }
    if (n < 0) return std::unexpected(errno);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

template <typename Buffer>
std::expected<void, int> read_into(int fd, Buffer& out, std::size_t limit) {
  const std::size_t start = out.size();
  char buffer[1 << 16];
  while (true) {
    const auto n = retry_eintr([&] { return ::read(fd, buffer, sizeof buffer); });
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return {};
    out.insert(out.end(), buffer, buffer + n);
    if (out.size() - start > limit) return std::unexpected(EFBIG);
  }
}

// As many links as the system follows in one path.
constexpr int kMaxLinks = 40;

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// What a path names in place of a regular file, or nothing when it is one.
std::optional<FileError> not_a_file(mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISDIR(mode)) return EISDIR;
  if (S_ISLNK(mode)) return ELOOP;
  if (S_ISFIFO(mode)) return FileError("a named pipe");
  if (S_ISCHR(mode)) return FileError("a character device");
  if (S_ISBLK(mode)) return FileError("a block device");
  return FileError("a socket");
}

// The name a replace writes: the path followed through links one at a time, so that a link to a name that
// names nothing yet gives that name. With what is there now, or nothing.
struct Target {
  std::string path;
  std::optional<struct stat> status;
};
std::expected<Target, FileError> target_of(std::string path) {
  for (int links = 0;; ++links) {
    struct stat st {};
    // A name that cannot be looked at is left to the making of the temporary file to fail on.
    if (::lstat(path.c_str(), &st) != 0) return Target{std::move(path), std::nullopt};
    if (!S_ISLNK(st.st_mode)) return Target{std::move(path), st};
    if (links == kMaxLinks) return std::unexpected(ELOOP);
    std::error_code error;
    const std::string link = std::filesystem::read_symlink(path, error);
    if (error) return std::unexpected(error.value());
    path = link.starts_with('/') ? link : folder_of(path) + "/" + link;
  }
}

void sync_folder_of(const std::string& path) {
  const std::string folder = folder_of(path);
  unique_fd fd(retry_eintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (fd) ::fsync(fd.get());
}

// Whether the name is "{base}.{pid}-{n}.tmp" for a process that no longer runs: what a replace left when its
// process was killed part-way.
bool left_by_the_dead(std::string_view name, std::string_view base) {
  if (!name.starts_with(base) || !name.ends_with(".tmp")) return false;
  name.remove_prefix(base.size());
  name.remove_suffix(4);
  if (!name.starts_with('.')) return false;
  name.remove_prefix(1);
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return false;
  pid_t pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9' || pid > 4'000'000) return false;
    pid = pid * 10 + (c - '0');
  }
  for (char c : name.substr(dash + 1))
    if (c < '0' || c > '9') return false;
  return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

void remove_left_temporaries(const std::string& target) {
  const auto slash = target.rfind('/');
  const std::string folder = folder_of(target);
  const std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1);
  unique_fd fd(retry_eintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd) return;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(fd.get()), ::closedir);
  if (!listing) return;
  const int at = fd.release();  // the listing owns it now
  while (const dirent* entry = ::readdir(listing.get()))
    if (left_by_the_dead(entry->d_name, base)) ::unlinkat(at, entry->d_name, 0);
}

std::expected<void, FileError> replace_with(const std::string& path, mode_t mode,
                                            std::string_view temporary_name, TempSerial& serial,
                                            const Writer& fill) {
  // The system would read such a name only up to its NUL: another file.
  if (path.find('\0') != std::string::npos) return std::unexpected(EINVAL);
  auto found = target_of(path);
  if (!found) return std::unexpected(found.error());
  const std::string& target = found->path;
  const auto& old = found->status;
  if (old) {
    if (auto refused = not_a_file(old->st_mode)) return std::unexpected(*refused);
    // The system lets root write a file that no write bit allows; a file its owner may not write was made
    // read-only, and stays so.
    if (!(old->st_mode & S_IWUSR)) return std::unexpected(EACCES);
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return std::unexpected(errno);
  }
  std::string temp;
  unique_fd fd;
  const auto create = [&](int flags) {
    fd.reset(retry_eintr([&] { return ::open(temp.c_str(), O_WRONLY | O_CREAT | flags | O_CLOEXEC, mode); }));
  };
  // The temporary file is always one this replace makes: a name that is taken, by another replace under way
  // (of this file or of another that the same links lead to), by a file left behind or by the file itself,
  // is never written, nor removed on a failure.
  if (!temporary_name.empty()) {
    const auto slash = target.rfind('/');
    temp = target.substr(0, slash == std::string::npos ? 0 : slash + 1);
    temp += temporary_name;
    create(O_EXCL);
  }
  if (temporary_name.empty() || (!fd && errno == EEXIST)) {
    remove_left_temporaries(target);
    // Another counter's write of the same file may have the same number, and a file left behind may too:
    // such a name is passed over for the next number.
    do {
      temp = target + "." + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1)) + ".tmp";
      create(O_EXCL);
    } while (!fd && errno == EEXIST);
  }
  if (!fd) return std::unexpected(errno);

  const auto fail = [&](int error) {
    ::unlink(temp.c_str());
    return std::unexpected(error);
  };
  if (old && ::fchmod(fd.get(), old->st_mode & 07777) != 0) return fail(errno);
  if (auto written = fill(fd.get()); !written) return fail(written.error());
  // Flushed before the rename: after a crash the file is the old one or the new one, whole.
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  sync_folder_of(target);
  return {};
}

}  // namespace

std::string file_error_text(const FileError& error) {
  if (error.code != 0) return os_error_text(error.code);
  return std::string("not a regular file but ") + error.found;
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  return write_bytes(fd, bytes.data(), bytes.size());
}

std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> bytes) {
  return write_bytes(fd, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::expected<void, int> read_all(int fd, std::string& out, std::size_t limit) {
  return read_into(fd, out, limit);
}

std::expected<void, int> read_all(int fd, std::vector<std::uint8_t>& out, std::size_t limit) {
  return read_into(fd, out, limit);
}

std::expected<unique_fd, FileError> open_document(const std::string& path, bool follow_link) {
  if (path.find('\0') != std::string::npos) return std::unexpected(EINVAL);
  // Looked at before it is opened, since opening a device can set it going.
  struct stat st {};
  if ((follow_link ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0)
    if (auto refused = not_a_file(st.st_mode)) return std::unexpected(*refused);
  // Without blocking, as what was looked at may have been swapped for a named pipe since.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  unique_fd fd(retry_eintr([&] { return ::open(path.c_str(), flags); }));
  if (!fd) return std::unexpected(errno);
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (auto refused = not_a_file(st.st_mode)) return std::unexpected(*refused);
  // Reads of the file wait as reads do.
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return std::unexpected(errno);
  return fd;
}

std::expected<unique_fd, int> dup_cloexec(int fd, int lowest) {
  unique_fd copy(::fcntl(fd, F_DUPFD_CLOEXEC, lowest));
  if (!copy) return std::unexpected(errno);
  return copy;
}

std::expected<void, FileError> replace_file(const std::string& path, std::span<const std::uint8_t> bytes,
                                            mode_t mode, std::string_view temporary_name) {
  return replace_with(path, mode, temporary_name, temp_serial, [&](int fd) { return write_all(fd, bytes); });
}

std::expected<void, FileError> replace_file(const std::string& path, std::string_view bytes, mode_t mode,
                                            std::string_view temporary_name) {
  return replace_with(path, mode, temporary_name, temp_serial, [&](int fd) { return write_all(fd, bytes); });
}

std::expected<void, FileError> replace_file(const std::string& path, std::span<const std::uint8_t> bytes,
                                            mode_t mode, TempSerial& serial) {
  return replace_with(path, mode, {}, serial, [&](int fd) { return write_all(fd, bytes); });
}

std::expected<std::string, FileError> replace_target(const std::string& path) {
  auto found = target_of(path);
  if (!found) return std::unexpected(found.error());
  return std::move(found->path);
}

std::expected<void, FileError> replace_file_with(const std::string& path, mode_t mode, const Writer& fill) {
  return replace_with(path, mode, {}, temp_serial, fill);
}

}  // namespace platform
