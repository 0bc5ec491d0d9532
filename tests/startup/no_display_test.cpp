// The real program started where no display can be opened: the user reads which variable to set, and the
// program ends with code 1, not as a fatal error.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/file.hpp"
#include "platform/spawn.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using quillmar_test::TempDir;

namespace {

struct Ended {
  platform::ExitStatus status;
  std::string err;
};

// Runs the program in folders of its own, with DISPLAY as given and no Wayland display.
std::optional<Ended> run_with_display(const std::optional<std::string>& display) {
  TempDir t;
  fs::create_directories(t.path() / "run");
  fs::permissions(t.path() / "run", fs::perms::owner_all);
  for (const auto& [name, folder] : {std::pair<const char*, const char*>{"HOME", "home"},
                                     {"LOCALAPPDATA", "local"},
                                     {"XDG_CONFIG_HOME", "config"},
                                     {"XDG_CACHE_HOME", "cache"},
                                     {"XDG_RUNTIME_DIR", "run"}})
    ::setenv(name, (t.path() / folder).c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  if (display)
    ::setenv("DISPLAY", display->c_str(), 1);
  else
    ::unsetenv("DISPLAY");
  auto child = platform::spawn(
      {.program = QUILLMAR_PROGRAM, .out = platform::Stdio::null, .err = platform::Stdio::pipe});
  if (!child) return std::nullopt;
  Ended ended;
  (void)platform::read_all(child->err.get(), ended.err);
  auto status = platform::wait_child(child->pid);
  if (!status) return std::nullopt;
  ended.status = *status;
  return ended;
}

}  // namespace

TEST(NoDisplay, NamesTheVariableAndEndsWithCodeOne) {
  // A display number no X server here listens on.
  int free = 4000;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(free))) ++free;
  const std::string absent = ":" + std::to_string(free);
  const struct {
    std::optional<std::string> display;
    std::string said;
  } cases[] = {
      {std::nullopt, "quillmar: cannot open the display: set DISPLAY to the X display to use\n"},
      {"", "quillmar: cannot open the display: set DISPLAY to the X display to use\n"},
      {absent, "quillmar: cannot open the display \"" + absent + "\": set DISPLAY to the X display to use\n"},
  };
  for (const auto& c : cases) {
    const auto ended = run_with_display(c.display);
    ASSERT_TRUE(ended) << c.display.value_or("unset");
    EXPECT_TRUE(ended->status.exited) << ended->status.signal;
    EXPECT_EQ(ended->status.code, 1) << c.display.value_or("unset");
    EXPECT_EQ(ended->err, c.said) << c.display.value_or("unset");
  }
}
