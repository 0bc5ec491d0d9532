// The real GTK box under the display the test runs on, driven with xdotool as a user would.
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/spawn.hpp"
#include "shell/dialog.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using shell::BoxKind;
using shell::BoxRequest;

namespace {

int xdotool(const std::vector<std::string>& args) {
  // A search walks every window of the shared display, and xdotool ends at an X error when one of them goes
  // away during the walk: as searching again changes nothing, a search is tried a few times.
  const int tries = args.front() == "search" ? 5 : 1;
  int code = -1;
  for (int i = 0; i < tries && code != 0; ++i) {
    auto child = platform::spawn({"xdotool", args, platform::Stdio::null, platform::Stdio::null,
                                  platform::Stdio::inherit, std::nullopt});
    if (!child) return -1;
    auto status = platform::wait_child(child->pid);
    code = status && status->exited ? status->code : -1;
  }
  return code;
}

// Puts the box up on this (the main) thread and runs the loop while `user` acts on it from another thread.
std::optional<shell::BoxChoice> run_box(BoxRequest request, std::vector<std::vector<std::string>> user) {
  std::optional<shell::BoxChoice> answer;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  shell::show_box(nullptr, request, [&](shell::BoxChoice chosen) {
    answer = std::move(chosen);
    g_main_loop_quit(loop);
  });
  std::thread driver([&] {
    auto title = *request.title;
    // This process's own box: the display is shared with other tests' windows.
    EXPECT_EQ(xdotool({"search", "--sync", "--all", "--onlyvisible", "--pid", std::to_string(::getpid()),
                       "--name", "^" + title + "$", "windowfocus", "--sync"}),
              0);
    for (auto& step : user) EXPECT_EQ(xdotool(step), 0);
  });
  g_main_loop_run(loop);
  driver.join();
  g_main_loop_unref(loop);
  return answer;
}

class Box : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
  void SetUp() override {
    if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
    std::ofstream(dir_ / "a.torrent") << "a";
    std::ofstream(dir_ / "b.torrent") << "b";
  }
  BoxRequest request(BoxKind kind, std::string title) {
    BoxRequest r;
    r.kind = kind;
    r.title = title;
    r.start_folder = dir_.string();
    r.filters.push_back({"Torrent files (*.torrent)", {"torrent"}});
    return r;
  }
  quillmar_test::TempDir temp_;
  const fs::path dir_ = temp_.path();
};

}  // namespace

TEST_F(Box, CancellingAnswersNothing) {
  auto chosen = run_box(request(BoxKind::open_files, "box cancel"), {{"key", "Escape"}});
  ASSERT_TRUE(chosen);
  EXPECT_TRUE(chosen->empty());
}

TEST_F(Box, ChoosingAFileAnswersItsFullPath) {
  auto path = (dir_ / "b.torrent").string();
  auto chosen = run_box(request(BoxKind::open_files, "box choose"),
                        {{"key", "ctrl+l"}, {"type", "--delay", "5", path}, {"key", "Return"}});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, std::vector<std::string>{path});
}

TEST_F(Box, ATypedNameGetsTheFiltersExtension) {
  auto r = request(BoxKind::save_file, "box save");
  r.file_name = "new.torrent";
  auto chosen = run_box(r, {{"key", "ctrl+a"}, {"type", "--delay", "5", "seed"}, {"key", "Return"}});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, std::vector<std::string>{(dir_ / "seed.torrent").string()});

  // The proposed name, taken as it is.
  r.title = "box save 2";
  chosen = run_box(r, {{"key", "Return"}});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, std::vector<std::string>{(dir_ / "new.torrent").string()});
}

TEST_F(Box, TheReplaceQuestionIsAboutTheNameAnswered) {
  // "a" gains the extension and names a file that exists: the question is about that file. The name is
  // proposed rather than typed, since the entry would complete a typed "a" to the name of that file.
  const auto question = [](std::string name) {
    return std::vector<std::string>{"search",      "--sync",
                                    "--all",       "--onlyvisible",
                                    "--pid",       std::to_string(::getpid()),
                                    "--name",      "^Replace .*" + name + ".*\\?$",
                                    "windowfocus", "--sync"};
  };
  auto r = request(BoxKind::save_file, "box replace");
  r.file_name = "a";
  auto chosen = run_box(r, {{"key", "Return"}, question("a\\.torrent"), {"key", "Return"}});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, std::vector<std::string>{(dir_ / "a.torrent").string()});

  // Not replacing goes back to the box with the name as it was; cancelling that answers nothing.
  r.title = "box keep";
  r.file_name = "b";
  chosen = run_box(r, {{"key", "Return"},
                       question("b\\.torrent"),
                       {"key", "Escape"},
                       {"search", "--sync", "--all", "--onlyvisible", "--pid", std::to_string(::getpid()),
                        "--name", "^box keep$", "windowfocus", "--sync"},
                       {"key", "Escape"}});
  ASSERT_TRUE(chosen);
  EXPECT_TRUE(chosen->empty());
}
