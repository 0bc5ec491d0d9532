// Opening the display in a process whose other threads may read the environment.
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "shell/window.hpp"

// Last: Xlib's macros would change the names of the headers above.
#include <gdk/gdkx.h>

namespace {

// The environment's entries, where they stand: a change moves or replaces them.
std::vector<const char*> environment() {
  std::vector<const char*> entries;
  for (char** entry = environ; *entry; ++entry) entries.push_back(*entry);
  return entries;
}

// GTK takes the desktop's start-up id out of the environment as the display opens, when other threads may
// be reading it. The loop takes it out before any such thread starts and hands it to the display itself.
TEST(GtkLoopDisplay, OpensWithoutChangingTheEnvironmentAndKeepsTheStartupId) {
  ::setenv("DESKTOP_STARTUP_ID", "quillmar-test_TIME42", 1);
  shell::GtkLoop loop({});
  EXPECT_EQ(std::getenv("DESKTOP_STARTUP_ID"), nullptr);
  const auto before = environment();
  if (!loop.open_display()) GTEST_SKIP() << "no display to open";
  EXPECT_EQ(environment(), before);
  GdkDisplay* display = gdk_display_get_default();
  ASSERT_TRUE(GDK_IS_X11_DISPLAY(display));
  EXPECT_STREQ(gdk_x11_display_get_startup_notification_id(display), "quillmar-test_TIME42");
}

}  // namespace
