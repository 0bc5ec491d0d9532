#include "platform/file_lock.hpp"

#include <fcntl.h>

#include <cerrno>

#include "platform/error.hpp"

namespace platform {

LockResult lock_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return LockFailed{kNulPath};
  unique_fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644); }));
  if (!fd) return LockFailed{last_os_error()};
  // An open-file-description lock conflicts with every other open of the file, in this process too, and is
  // not dropped when some unrelated descriptor on the file is closed.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end and beyond
  if (retry_eintr([&] { return ::fcntl(fd.get(), F_OFD_SETLK, &lock); }) == 0) return Locked{std::move(fd)};
  if (errno == EAGAIN || errno == EACCES) return Held{};
  return LockFailed{last_os_error()};
}

}  // namespace platform
