/*
 * Tests lock_file. A second lock on the same path is refused, both in this process and in a forked
 * one, until the first descriptor is reset. The file's contents are kept, a missing folder is
 * never created, and a spawned child does not keep the lock alive.
 */
#include "platform/file_lock.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/spawn.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using quillmar_test::read_file;
using quillmar_test::TempDir;

}  // namespace

TEST(LockFile, SecondOpenInSameProcessIsHeldUntilFirstCloses) {
  TempDir dir;
  const auto path = (dir.path() / "x.lock").string();
  auto first = platform::lock_file(path);
  ASSERT_TRUE(std::holds_alternative<platform::Locked>(first));
  EXPECT_TRUE(std::holds_alternative<platform::Held>(platform::lock_file(path)));
  // Resetting the descriptor releases the lock, so the next attempt gets Locked again.
  std::get<platform::Locked>(first).fd.reset();
  EXPECT_TRUE(std::holds_alternative<platform::Locked>(platform::lock_file(path)));
}

TEST(LockFile, KeepsContentAndMakesNoFolder) {
  TempDir dir;
  const auto path = dir.path() / "x.lock";
  // Contents written before locking must survive, so lock_file opens the file without truncating
  // it.
  std::ofstream(path) << "keep me";
  {
    auto r = platform::lock_file(path.string());
    ASSERT_TRUE(std::holds_alternative<platform::Locked>(r));
  }
  EXPECT_EQ(read_file(path), "keep me");

  auto missing = platform::lock_file((dir.path() / "no" / "x.lock").string());
  ASSERT_TRUE(std::holds_alternative<platform::LockFailed>(missing));
  EXPECT_EQ(std::get<platform::LockFailed>(missing).text, "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir.path() / "no"));

  // Locking a folder's own path fails with the EISDIR text.
  auto folder = platform::lock_file(dir.path().string());
  ASSERT_TRUE(std::holds_alternative<platform::LockFailed>(folder));
  EXPECT_EQ(std::get<platform::LockFailed>(folder).text, "Is a directory (os error 21)");
}

TEST(LockFile, LockIsNotInheritedByChildren) {
  TempDir dir;
  const auto path = (dir.path() / "x.lock").string();
  auto mine = platform::lock_file(path);
  ASSERT_TRUE(std::holds_alternative<platform::Locked>(mine));
  // The child is spawned while the lock is held, so it would carry the lock if the descriptor
  // crossed exec.
  auto sleeper = platform::spawn({.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(sleeper);
  std::get<platform::Locked>(mine).fd.reset();
  // The child still runs, yet the lock went with our descriptor.
  EXPECT_TRUE(std::holds_alternative<platform::Locked>(platform::lock_file(path)));
  // Kill, then reap, so the child neither outlives the test nor stays a zombie.
  platform::kill_child(sleeper->pid);
  platform::wait_child(sleeper->pid);
}

TEST(LockFile, OtherProcessSeesItHeld) {
  TempDir dir;
  const auto path = (dir.path() / "x.lock").string();
  auto mine = platform::lock_file(path);
  ASSERT_TRUE(std::holds_alternative<platform::Locked>(mine));
  // Another process tries the same lock: 1 when it finds it held.
  const auto other_process_finds_held = [&] {
    const pid_t pid = ::fork();
    // The forked child reports its result by exit code and uses _exit, so it skips the test
    // framework's exit handlers.
    if (pid == 0) ::_exit(std::holds_alternative<platform::Held>(platform::lock_file(path)) ? 1 : 0);
    auto st = platform::wait_child(pid);
    return st && st->exited && st->code == 1;
  };
  EXPECT_TRUE(other_process_finds_held());
  std::get<platform::Locked>(mine).fd.reset();
  EXPECT_FALSE(other_process_finds_held());
}
