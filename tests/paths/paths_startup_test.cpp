// The path work of start-up in a real process copied into temporary folders, with its environment set per
// case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using quillmar_test::read_file;
using quillmar_test::TempDir;

struct Startup {
  nlohmann::json paths;
  std::string log;  // every line the start-up held, as written at the log's start
};

// Copies the probe to {root}/app/quillmar and runs it with exactly the given environment.
Startup run_copy(const fs::path& root, const std::map<std::string, std::string>& env) {
  const fs::path program = root / "app" / "quillmar";
  fs::create_directories(program.parent_path());
  fs::copy_file(PATHS_PROBE, program, fs::copy_options::overwrite_existing);
  const fs::path logs = root / "logs";
  const fs::path out = root / "out.json";

  std::vector<std::string> texts;
  for (const auto& [k, v] : env) texts.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& t : texts) envp.push_back(t.data());
  envp.push_back(nullptr);
  std::string arg0 = program.string(), arg1 = logs.string();
  char* argv[] = {arg0.data(), arg1.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  Startup run{nlohmann::json::parse(read_file(out)), ""};
  for (const auto& entry : fs::directory_iterator(logs)) run.log += read_file(entry.path());
  return run;
}

TEST(PathsAtStartup, InstalledFromTheHomeFolder) {
  TempDir t;
  const fs::path home = t.path() / "home";
  const Startup run = run_copy(t.path(), {{"HOME", home.string()}});
  const fs::path data = home / ".local" / "share" / "org.quillmar.desktop";
  EXPECT_EQ(run.paths.dump(),
            nlohmann::json({{"mode", "installed"},
                            {"location", (t.path() / "app").string()},
                            {"executable", (t.path() / "app" / "quillmar").string()},
                            {"installer", (home / ".local" / "share" / "quillmar").string()},
                            {"home", home.string()},
                            {"data", data.string()},
                            {"settings", (data / "quillmar.toml").string()},
                            {"state", (data / "state").string()}})
                .dump());
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_EQ(run.log, "");
  // The text stuck before the stick file had a place is written once the home folder is known.
  EXPECT_TRUE(read_file(home / "quillmar-logs" / "stick.txt").ends_with(" page\nstuck before the paths\n"));
}

TEST(PathsAtStartup, PortableBesideTheProgram) {
  TempDir t;
  fs::create_directories(t.path() / "app" / "portable");
  std::ofstream(t.path() / "app" / "portable" / "quillmar.toml") << "[log]\n";
  const Startup run = run_copy(
      t.path(), {{"HOME", (t.path() / "home").string()}, {"LOCALAPPDATA", (t.path() / "local").string()}});
  EXPECT_EQ(run.paths["mode"], "portable");
  EXPECT_EQ(run.paths["data"], (t.path() / "app" / "portable").string());
  EXPECT_EQ(run.paths["installer"], (t.path() / "local" / "quillmar").string());
  EXPECT_FALSE(fs::exists(t.path() / "local"));
}

TEST(PathsAtStartup, DataFolderThatCannotBeMadeIsLoggedAndStartupGoesOn) {
  TempDir t;
  std::ofstream(t.path() / "blocker") << "x";
  const Startup run = run_copy(
      t.path(), {{"HOME", (t.path() / "home").string()}, {"LOCALAPPDATA", (t.path() / "blocker").string()}});
  EXPECT_EQ(run.paths["data"], (t.path() / "blocker" / "org.quillmar.desktop").string());
  EXPECT_TRUE(run.log.ends_with(" core  could not create the data folder: Not a directory (os error 20)\n"))
      << run.log;
}

}  // namespace

namespace {

// A home folder whose name is not UTF-8: the page gets its text with U+FFFD, the stick file goes to the real
// folder.
TEST(PathsAtStartup, HomeFolderNamedInOtherBytes) {
  TempDir t;
  const fs::path home = t.path() / "h\xFFome";
  const Startup run = run_copy(t.path(), {{"HOME", home.string()}});
  EXPECT_EQ(run.paths["home"], (t.path() / "h\xEF\xBF\xBDome").string());
  EXPECT_TRUE(fs::exists(home / "quillmar-logs" / "stick.txt"));
  EXPECT_TRUE(fs::is_directory(home / ".local" / "share" / "org.quillmar.desktop"));
}

}  // namespace
