#pragma once
// A local stream socket in a folder only this user can reach: the program's stand-in for a named pipe that
// only its owner may open. Both sides check that the other runs as the same user.

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

#include "platform/fd.hpp"

namespace platform {

// The user's private folder for sockets: $XDG_RUNTIME_DIR when it is an absolute path to a folder of this
// user's that no one else may enter, else /tmp/quillmar-{uid}, made 0700 when missing. The error is a text in
// the system's form.
std::expected<std::string, std::string> socket_folder();

// Every private folder where a copy of this user's may serve, socket_folder's first, then $XDG_RUNTIME_DIR,
// /run/user/{uid} and /tmp/quillmar-{uid} where they are private folders: a launch from another environment
// (a job without $XDG_RUNTIME_DIR) still finds a copy started from the desktop. The error is socket_folder's
// when there is none.
std::expected<std::vector<std::string>, std::string> socket_folders();

// Binds and listens on path. A socket file there that nobody listens on (left by a copy that died) is
// replaced; one that a live server owns makes this fail with EADDRINUSE. The error is an errno value.
std::expected<unique_fd, int> listen_local(const std::string& path);

// Connects to path, without waiting for a busy server, and refuses a server run by another user (EPERM).
// The error is an errno value: ENOENT or ECONNREFUSED when nobody serves there, EAGAIN when it is busy.
std::expected<unique_fd, int> connect_local(const std::string& path);

// The user id of the process at the other end of a connected local socket.
std::expected<uid_t, int> peer_uid(int fd);

}  // namespace platform
