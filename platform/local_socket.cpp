/*
 * Finds a private per-user folder for local sockets and serves or connects on a path inside it.
 * socket_folder picks or makes the folder, and socket_folders lists every candidate a client
 * should try. listen_local takes over a path whose old socket no longer answers. connect_local
 * checks the server's user id through peer_uid, then hands the descriptor back in blocking mode.
 */
#include "platform/local_socket.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/error.hpp"

namespace platform {
namespace {

// A folder fit for sockets: really a folder (not a link), ours, and closed to everyone else.
bool private_folder(const std::string& path) {
  struct stat st {};
  // lstat, not stat, so a link to another folder fails S_ISDIR. The 077 mask allows no group or
  // other bits, so 0700 passes and 0750 does not.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

std::expected<sockaddr_un, int> address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must keep room for a terminating NUL, so a path of exactly sizeof sun_path bytes is
  // refused. An empty path or one holding NUL is refused too, all reported as ENAMETOOLONG.
  if (path.empty() || path.size() >= sizeof addr.sun_path || path.find('\0') != std::string::npos)
    return std::unexpected(ENAMETOOLONG);
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

std::expected<unique_fd, int> stream_socket(int flags = 0) {
  unique_fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
  if (!fd) return std::unexpected(errno);
  return fd;
}

}  // namespace

std::expected<std::string, std::string> socket_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime && runtime[0] == '/' && private_folder(runtime))
    return std::string(runtime);
  const std::string folder = "/tmp/quillmar-" + std::to_string(::getuid());
  // EEXIST is accepted here because the next check decides whether the existing folder may be
  // used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_os_error());
  // Someone else may have made it first, to read what we hand over: then it is not ours to use.
  if (!private_folder(folder)) return std::unexpected(os_error_text(EACCES));
  return folder;
}

std::expected<std::vector<std::string>, std::string> socket_folders() {
  auto own = socket_folder();
  std::vector<std::string> folders;
  if (own) folders.push_back(*own);
  const auto add = [&](const std::string& folder) {
    if (private_folder(folder) && std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  };
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') add(runtime);
  add("/run/user/" + std::to_string(::getuid()));
  add("/tmp/quillmar-" + std::to_string(::getuid()));
  if (folders.empty()) return std::unexpected(own.error());
  return folders;
}

std::expected<unique_fd, int> listen_local(const std::string& path) {
  auto addr = address(path);
  if (!addr) return std::unexpected(addr.error());
  auto fd = stream_socket();
  // fd is already an expected holding the errno, so it is returned as it stands.
  if (!fd) return fd;
  const auto bind_it = [&] {
    return ::bind(fd->get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  };
  if (bind_it() != 0) {
    if (errno != EADDRINUSE) return std::unexpected(errno);
    // A live server answers; a stale file refuses.
    auto probe = connect_local(path);
    // Any other probe failure counts as a live server and leaves the file alone, such as EAGAIN
    // from a full backlog or EPERM from another user's server.
    if (probe || (probe.error() != ECONNREFUSED && probe.error() != ENOENT))
      return std::unexpected(EADDRINUSE);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno);
    if (bind_it() != 0) return std::unexpected(errno);
  }
  if (::listen(fd->get(), SOMAXCONN) != 0) return std::unexpected(errno);
  return fd;
}

std::expected<unique_fd, int> connect_local(const std::string& path) {
  auto addr = address(path);
  if (!addr) return std::unexpected(addr.error());
  // Non-blocking, so that a full backlog answers EAGAIN at once instead of waiting.
  auto fd = stream_socket(SOCK_NONBLOCK);
  if (!fd) return fd;
  if (retry_eintr(
          [&] { return ::connect(fd->get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr); }) != 0)
    return std::unexpected(errno);
  auto uid = peer_uid(fd->get());
  if (!uid) return std::unexpected(uid.error());
  // A server running under another user id is refused with EPERM even though the connection itself
  // succeeded.
  if (*uid != ::getuid()) return std::unexpected(EPERM);
  // Blocking mode is restored only after the checks, so callers get an ordinary blocking
  // descriptor.
  const int flags = ::fcntl(fd->get(), F_GETFL);
  ::fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::expected<uid_t, int> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::unexpected(errno);
  return cred.uid;
}

}  // namespace platform
