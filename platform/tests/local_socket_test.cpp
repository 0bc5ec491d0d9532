/*
 * Tests for the local socket helpers, run on socket paths inside a temporary folder. A server from
 * listen_local and a client from connect_local exchange bytes, and peer_uid reports the test's own
 * user. A socket file left with no listener is replaced, while a live one gives EADDRINUSE. A
 * server run by another user is refused with EPERM. socket_folder uses XDG_RUNTIME_DIR only when
 * it is absolute and mode 0700; otherwise it falls back to /tmp/quillmar-<uid>, made with mode
 * 0700.
 */
#include "platform/local_socket.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/spawn.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using quillmar_test::TempDir;

}  // namespace

TEST(LocalSocket, ConnectsToItsOwnUserAndCarriesBytes) {
  TempDir dir;
  const auto path = (dir.path() / "s").string();
  auto server = platform::listen_local(path);
  ASSERT_TRUE(server) << server.error();
  auto client = platform::connect_local(path);
  ASSERT_TRUE(client) << client.error();
  platform::unique_fd conn(::accept4(server->get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(conn);
  EXPECT_EQ(platform::peer_uid(conn.get()), ::getuid());
  ASSERT_EQ(::send(client->get(), "hi", 2, MSG_NOSIGNAL), 2);
  // Closing the client end is what makes the second recv below return 0 (end of stream) after the
  // two bytes.
  client->reset();
  char buf[8];
  EXPECT_EQ(::recv(conn.get(), buf, sizeof buf, 0), 2);
  EXPECT_EQ(::recv(conn.get(), buf, sizeof buf, 0), 0);
}

TEST(LocalSocket, StaleFileIsReplacedButALiveServerIsNot) {
  TempDir dir;
  const auto path = (dir.path() / "s").string();
  EXPECT_EQ(platform::connect_local(path).error(), ENOENT);
  {
    // Leaving this scope closes the listener but leaves its socket file, so a connect now fails
    // with ECONNREFUSED instead of ENOENT.
    auto dead = platform::listen_local(path);
    ASSERT_TRUE(dead);
  }
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(platform::connect_local(path).error(), ECONNREFUSED);
  auto live = platform::listen_local(path);
  ASSERT_TRUE(live) << live.error();
  EXPECT_EQ(platform::listen_local(path).error(), EADDRINUSE);
  EXPECT_TRUE(platform::connect_local(path));
}

TEST(LocalSocket, RefusesAServerOfAnotherUser) {
  // setuid and setgid to another user need root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  const auto path = (dir.path() / "s").string();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The child writes "y" or "n" through the pipe to report whether listen succeeded, then pauses
  // so its server stays up until kill_child.
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    auto s = platform::listen_local(path);
    ::write(ready[1], s ? "y" : "n", 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(platform::connect_local(path).error(), EPERM);
  platform::kill_child(pid);
  platform::wait_child(pid);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(SocketFolder, UsesOnlyAPrivateRuntimeFolder) {
  TempDir dir;
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string keep = saved ? saved : "";
  // The folder socket_folder must return whenever XDG_RUNTIME_DIR is refused.
  const std::string fallback = "/tmp/quillmar-" + std::to_string(::getuid());

  ::chmod(dir.path().c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  EXPECT_EQ(platform::socket_folder(), dir.path().string());

  // The first case opens the folder to 0755. The second keeps that mode and also sets a relative
  // path, so each case must land on the fallback.
  for (const char* bad : {"0755", "relative"}) {
    if (std::string(bad) == "relative") {
      ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
    } else {
      ::chmod(dir.path().c_str(), 0755);
    }
    auto folder = platform::socket_folder();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, fallback) << bad;
    // lstat rather than stat, so a symlink at the fallback path is seen as a link and not as its
    // target's mode.
    struct stat st {};
    ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // Puts XDG_RUNTIME_DIR back as it was, so later tests in the process see the original
  // environment.
  if (saved)
    ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}
