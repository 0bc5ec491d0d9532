/*
 * Tests the exit-time writing of the desktop code. desktop_exit_hold keeps the latest text per
 * exact path in an ExitFiles map. desktop_exit_write writes each held file and reports every
 * failure on standard error. The tests check that the map is emptied, that one failure does not
 * stop the rest, that a write cut short leaves the old file whole, and that write_replacing keeps
 * permissions and follows a link.
 */
#include "src/desktop.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace qd = quillmar_lib::desktop;

namespace {

using quillmar_test::read_file;
using quillmar_test::TempDir;

// Counts a folder's direct entries, files and folders alike, to show no temporary file is left
// beside the targets.
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Writes the held files and answers what went to standard error.
std::string write_at_exit(qd::ExitFiles& files) {
  // Failures are only reported on standard error, so it is captured around the write.
  testing::internal::CaptureStderr();
  qd::desktop_exit_write(files);
  return testing::internal::GetCapturedStderr();
}

TEST(ExitFiles, LatestTextPerPathAndEmptyTextLetsGo) {
  TempDir t;
  std::ofstream(t / "kept.toml") << "old";
  qd::ExitFiles files;
  // A hold answers null; a later hold for the same path replaces the text, so "first" is never
  // written.
  EXPECT_EQ(qd::desktop_exit_hold(files, t / "settings.toml", "first").value(), nullptr);
  qd::desktop_exit_hold(files, t / "settings.toml", "second");
  qd::desktop_exit_hold(files, t / "kept.toml", "new");
  qd::desktop_exit_hold(files, t / "kept.toml", "");       // an existing file is left untouched, not emptied
  qd::desktop_exit_hold(files, t / "never.toml", "");      // letting go of nothing is fine
  qd::desktop_exit_hold(files, t / "Settings.toml", "x");  // another case is another entry

  EXPECT_EQ(write_at_exit(files), "");
  EXPECT_EQ(read_file(t / "settings.toml"), "second");
  EXPECT_EQ(read_file(t / "Settings.toml"), "x");
  EXPECT_EQ(read_file(t / "kept.toml"), "old");
  EXPECT_FALSE(fs::exists(t / "never.toml"));
  // The three files are settings.toml, Settings.toml and kept.toml; the two case variants stay
  // separate files.
  EXPECT_EQ(entries(t.path()), 3u);  // no temporary file left behind

  // The map was emptied: a second exit writes nothing.
  fs::remove(t / "settings.toml");
  EXPECT_EQ(write_at_exit(files), "");
  EXPECT_FALSE(fs::exists(t / "settings.toml"));
}

TEST(ExitFiles, AFailureIsReportedAndTheOthersAreStillWritten) {
  TempDir t;
  fs::create_directories(t / "a-folder/inside");
  qd::ExitFiles files;
  const std::string missing = t / "missing/settings.toml";
  qd::desktop_exit_hold(files, missing, "lost");
  qd::desktop_exit_hold(files, t / "a-folder", "cannot replace a folder");
  qd::desktop_exit_hold(files, t / "z.toml", "written");
  // The NUL makes the whole path invalid to the system (EINVAL), so nothing is written to the
  // z.toml it starts with.
  const std::string with_nul = (t / "z.toml") + std::string(1, '\0') + "x";
  qd::desktop_exit_hold(files, with_nul, "never reaches z.toml");

  const std::string err = write_at_exit(files);
  EXPECT_NE(
      err.find("could not write " + missing + " on the way out: No such file or directory (os error 2)\n"),
      std::string::npos)
      << err;
  EXPECT_NE(
      err.find("could not write " + (t / "a-folder") + " on the way out: Is a directory (os error 21)\n"),
      std::string::npos)
      << err;
  EXPECT_NE(err.find(" on the way out: Invalid argument (os error 22)\n"), std::string::npos) << err;
  EXPECT_EQ(read_file(t / "z.toml"), "written");
  // A missing parent folder fails with ENOENT rather than being created.
  EXPECT_FALSE(fs::exists(t / "missing"));  // no folder is made
  EXPECT_TRUE(fs::is_directory(t / "a-folder/inside"));
  // Only a-folder and z.toml remain.
  EXPECT_EQ(entries(t.path()), 2u);
}

// A write that fails part-way leaves the old file whole, where writing over it directly would have emptied
// it.
TEST(ExitFiles, FailurePartWayKeepsTheOldFile) {
  TempDir t;
  std::ofstream(t / "settings.toml") << "old settings";
  qd::ExitFiles files;
  qd::desktop_exit_hold(files, t / "settings.toml", std::string(4096, 'n'));

  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // Ignoring SIGXFSZ turns going past the size limit into an EFBIG write error instead of ending
  // the test process.
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 1000;  // room for the captured message, not for the text
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string err = write_at_exit(files);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  EXPECT_EQ(err,
            "could not write " + (t / "settings.toml") + " on the way out: File too large (os error 27)\n");
  // The old contents survive, and one entry means the partial temporary file was removed.
  EXPECT_EQ(read_file(t / "settings.toml"), "old settings");
  EXPECT_EQ(entries(t.path()), 1u);
}

TEST(ExitFiles, ReplacingKeepsPermissionsAndWritesThroughALink) {
  TempDir t;
  std::ofstream(t / "real.toml") << "old";
  ::chmod((t / "real.toml").c_str(), 0600);
  fs::create_symlink("real.toml", t / "link.toml");
  // The write goes through the link: the link stays a link, and real.toml gets the text with its
  // 0600 mode kept.
  ASSERT_TRUE(qd::write_replacing(t / "link.toml", "new"));
  EXPECT_TRUE(fs::is_symlink(t / "link.toml"));
  EXPECT_EQ(read_file(t / "real.toml"), "new");
  struct stat st {};
  ::stat((t / "real.toml").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
