/*
 * Tests the lock table: `lock_take` gives a text answer ("held", "busy" or "trouble: …"), and
 * `lock_release` answers null. Each test reads the table's `held` map directly to check how many
 * entries it keeps. Whether the lock is really held on disk is checked from outside the process by
 * `busy_elsewhere`, which forks a child that tries `platform::lock_file` itself. A second
 * `platform::lock_file` in the same process stands for another copy of the program, and resetting
 * its descriptor lets that lock go.
 */
#include "src/locks.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "platform/file_lock.hpp"
#include "platform/spawn.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quillmar_lib::locks;

namespace {

using quillmar_test::TempDir;

// Dereferences `lock_take`'s result and reads it as a string, so it assumes `lock_take` answered a
// value rather than an error.
std::string take(Locks& locks, const std::string& path) {
  return lock_take(locks, path)->get<std::string>();
}

// Whether another process finds the file locked.
bool busy_elsewhere(const std::string& path) {
  // The probe runs in a forked child, so the lock attempt comes from a different process. The
  // child leaves through `_exit` so it skips the parent's exit handlers and test teardown. It
  // exits with 1 only when `lock_file` answers `Held`.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(std::holds_alternative<platform::Held>(platform::lock_file(path)) ? 1 : 0);
  auto st = platform::wait_child(pid);
  // A child that could not be waited on, or that did not exit normally, counts as not busy.
  return st && st->exited && st->code == 1;
}

}  // namespace

// A dot-and-dotdot spelling and a spelling through a symlinked folder must both resolve to the
// same file as the plain path.
TEST(Locks, EverySpellingOfOneFileSharesOneLock) {
  TempDir dir;
  fs::create_directories(dir.path() / "dl" / ".quillmar");
  fs::create_directory_symlink(dir.path() / "dl", dir.path() / "link");
  const auto file = (dir.path() / "dl/.quillmar/quillmar.lock").string();
  Locks locks;
  EXPECT_EQ(take(locks, file), "held");
  for (const auto& other : {(dir.path() / "dl/./.quillmar/../.quillmar/quillmar.lock").string(),
                            (dir.path() / "link/.quillmar/quillmar.lock").string()})
    EXPECT_EQ(take(locks, other), "held") << other;
  // Three takes under three spellings leave one entry, so the table keys on the resolved file, not
  // on the text given.
  EXPECT_EQ(locks.held.size(), 1u);
  EXPECT_TRUE(busy_elsewhere(file));

  // Released through another spelling, the lock goes; taken again, it comes back.
  EXPECT_EQ(*lock_release(locks, (dir.path() / "link/.quillmar/quillmar.lock").string()), nullptr);
  EXPECT_TRUE(locks.held.empty());
  EXPECT_FALSE(busy_elsewhere(file));
  EXPECT_EQ(take(locks, file), "held");
  EXPECT_TRUE(busy_elsewhere(file));
}

// Deleting the file and letting another handle create it again leaves the same path naming a new
// file that this table does not hold.
TEST(Locks, ALockFileMadeAnewIsNoLongerHeld) {
  TempDir dir;
  const auto file = (dir.path() / "x.lock").string();
  Locks locks;
  EXPECT_EQ(take(locks, file), "held");
  // Removed and made again, the path names a file this copy has no lock on, which another copy may take.
  fs::remove(file);
  auto other = platform::lock_file(file);
  ASSERT_TRUE(std::holds_alternative<platform::Locked>(other));
  // The table's old entry would answer "held" if it were trusted; "busy" shows the take checks the
  // file now on disk.
  EXPECT_EQ(take(locks, file), "busy");
  // Resetting the descriptor closes it, which lets the other copy's lock go.
  std::get<platform::Locked>(other).fd.reset();
  EXPECT_EQ(take(locks, file), "held");
  EXPECT_TRUE(busy_elsewhere(file));
  // The stale entry was replaced rather than added beside, so the count stays at one.
  EXPECT_EQ(locks.held.size(), 1u);
}

TEST(Locks, AFileLockedElsewhereIsBusyUntilLetGo) {
  TempDir dir;
  const auto file = (dir.path() / "x.lock").string();
  auto other = platform::lock_file(file);  // another open file stands for another copy
  ASSERT_TRUE(std::holds_alternative<platform::Locked>(other));
  Locks locks;
  EXPECT_EQ(take(locks, file), "busy");
  EXPECT_TRUE(locks.held.empty());
  std::get<platform::Locked>(other).fd.reset();
  EXPECT_EQ(take(locks, file), "held");
}

// A missing parent folder is not created, and a directory cannot be taken. Both answers carry the
// system's error text, and neither adds an entry.
TEST(Locks, TroubleMakesNothingAndKeepsNothingOpen) {
  TempDir dir;
  Locks locks;
  EXPECT_EQ(take(locks, (dir.path() / "missing/x.lock").string()),
            "trouble: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
  EXPECT_EQ(take(locks, dir.path().string()), "trouble: Is a directory (os error 21)");
  EXPECT_TRUE(locks.held.empty());
}

// Releasing a path that was never taken, a path that does not exist, and an existing unlocked file
// with content all answer null and leave the one held entry alone.
TEST(Locks, ReleaseOfWhatWasNeverTakenChangesNothing) {
  TempDir dir;
  const auto file = (dir.path() / "x.lock").string();
  Locks locks;
  EXPECT_EQ(*lock_release(locks, file), nullptr);
  EXPECT_EQ(*lock_release(locks, (dir.path() / "nothing").string()), nullptr);
  EXPECT_EQ(take(locks, file), "held");
  std::ofstream(dir.path() / "y.lock") << "content";
  EXPECT_EQ(*lock_release(locks, (dir.path() / "y.lock").string()), nullptr);
  EXPECT_EQ(locks.held.size(), 1u);
}

TEST(Locks, ContentIsKeptAndTheLockIsNotInherited) {
  TempDir dir;
  const auto file = dir.path() / "x.lock";
  std::ofstream(file) << "bytes";
  Locks locks;
  ASSERT_EQ(take(locks, file.string()), "held");
  // The child is spawned while the lock is held, so it would keep any descriptor it inherited.
  auto child = platform::spawn({.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(child);
  // The return value is not checked here; the probe below shows the effect.
  lock_release(locks, file.string());
  // The child still runs, yet holds nothing of ours.
  EXPECT_FALSE(busy_elsewhere(file.string()));
  platform::kill_child(child->pid);
  platform::wait_child(child->pid);
  std::ifstream in(file);
  // Taking and releasing the lock left the file's existing bytes unchanged.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "bytes");
}
