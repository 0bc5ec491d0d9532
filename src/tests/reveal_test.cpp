// The reveal gate with a real window on the display: nothing shows the main window before the page has
// revealed it; after that a reveal shows it and gives it the keyboard.
#include <gtk/gtk.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "shell/window.hpp"
#include "src/window.hpp"
#include "tests/support/eventually.hpp"

const shell::PageFiles& fixture_page_files();

namespace {

// Runs what was posted to the main loop, and what it made ready in turn.
void settle() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace

TEST(RevealGate, OnlyARevealedWindowIsShownAndFocused) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  shell::WebConfig config;
  config.scheme = "app";
  config.origin = "app://localhost";
  config.files = &fixture_page_files();
  shell::GtkLoop loop(std::move(config));
  ASSERT_TRUE(loop.open_display());
  shell::App app(loop);
  loop.attach(app);
  auto& revealed = app.manage<quillmar_lib::window::Revealed>();
  quillmar_lib::window::window_create(app);
  auto window = app.window("main");
  ASSERT_TRUE(window);

  quillmar_lib::window::window_reveal(app);
  settle();
  EXPECT_FALSE(gtk_widget_get_visible(window->native()));

  quillmar_lib::window::window_revealed(revealed);
  quillmar_lib::window::window_reveal(app);
  EXPECT_TRUE(quillmar_test::eventually([&] {
    settle();
    return gtk_widget_get_mapped(window->native()) &&
           gtk_window_has_toplevel_focus(GTK_WINDOW(window->native()));
  }));
  // Hidden again, as a close request leaves it, it comes back the same way.
  window->hide();
  settle();
  quillmar_lib::window::window_reveal(app);
  EXPECT_TRUE(quillmar_test::eventually([&] {
    settle();
    return gtk_widget_get_mapped(window->native()) &&
           gtk_window_has_toplevel_focus(GTK_WINDOW(window->native()));
  }));
}
