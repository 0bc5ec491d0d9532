// Real copies of the program at a data folder whose name is not UTF-8: the page is shown its text, but every
// file the program keeps is named from the folder's own bytes, so the lock keeps one copy running.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/spawn.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using quillmar_test::eventually;
using quillmar_test::read_file;
using quillmar_test::TempDir;

namespace {

// Waits a bounded time for the child to end; one that does not is killed, so a failed hand-over fails the
// test instead of hanging it.
std::optional<platform::ExitStatus> wait_to_end(int pid) {
  std::optional<platform::ExitStatus> ended;
  if (!eventually([&] {
        auto got = platform::try_wait_child(pid);
        if (got && *got) ended = **got;
        return ended.has_value();
      })) {
    platform::kill_child(pid);
    platform::wait_child(pid);
  }
  return ended;
}

std::optional<platform::ExitStatus> run_to_end(const std::vector<std::string>& args) {
  auto child = platform::spawn({.program = QUILLMAR_PROGRAM, .args = args, .out = platform::Stdio::null});
  if (!child) return std::nullopt;
  return wait_to_end(child->pid);
}

}  // namespace

TEST(DataFolder, NamedInBytesThatAreNotText) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the running copy needs a display";
  TempDir t;
  const fs::path local = t.path() / "l\xFFocal";
  const fs::path data = local / "org.quillmar.desktop";
  const fs::path record = t.path() / "engine-lines";
  fs::create_directories(t.path() / "run");
  fs::permissions(t.path() / "run", fs::perms::owner_all);
  for (const auto& [name, value] : {std::pair<const char*, fs::path>{"HOME", t.path() / "home"},
                                    {"LOCALAPPDATA", local},
                                    {"XDG_CONFIG_HOME", t.path() / "config"},
                                    {"XDG_CACHE_HOME", t.path() / "cache"},
                                    {"XDG_RUNTIME_DIR", t.path() / "run"},
                                    {"QUILLMAR_STANDIN_RECORD", record}})
    ::setenv(name, value.c_str(), 1);

  auto first = platform::spawn({.program = QUILLMAR_PROGRAM, .out = platform::Stdio::null});
  ASSERT_TRUE(first);
  // The engine starts after the single-instance step, so its first line means the lock is settled.
  ASSERT_TRUE(eventually([&] { return read_file(record).find('\n') != std::string::npos; }));
  const std::string init = read_file(record).substr(0, read_file(record).find('\n'));
  EXPECT_NE(init.find("\"paths\":{\"data\":\"" + data.string() + "\",\"state\":\"" +
                      (data / "state").string() + "\"}"),
            std::string::npos)
      << init;

  // A second copy finds the lock in the real folder and hands over.
  const auto second = run_to_end({"x.torrent"});
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->success());

  // Nothing went to the folder the text names.
  EXPECT_FALSE(fs::exists(t.path() / "l\xEF\xBF\xBDocal"));
  EXPECT_TRUE(fs::exists(data / "quillmar.lock"));

  const auto exit = run_to_end({"--exit"});
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->success());
  const auto ended = wait_to_end(first->pid);
  ASSERT_TRUE(ended) << "the running copy did not end on --exit";
  EXPECT_TRUE(ended->success());
}
