/*
 * Checks the window module's pure helpers without a display: key_rule's mapping of key events to
 * actions, edge_named's exact-name lookup, the Revealed flag and the web view version text.
 */
#include <gtest/gtest.h>

#include "src/window.hpp"

using quillmar_lib::window::key_rule;
using quillmar_lib::window::KeyAction;
using K = shell::KeyEvent::Kind;
using A = KeyAction::Kind;

// Fields after the key code are the modifier flags and a repeat flag, as the case labels show:
// ctrl, then alt, then shift, then repeat.
TEST(KeyRules, FirstFittingRuleApplies) {
  const struct {
    const char* what;
    shell::KeyEvent key;
    bool handled;
    A action;
    char letter;
  } cases[] = {
      {"F1", {K::key_down, 0x70}, true, A::help, 0},
      {"Ctrl+F1", {K::key_down, 0x70, 0, true}, true, A::help, 0},
      {"Shift+F1", {K::key_down, 0x70, 0, false, false, true}, true, A::help, 0},
      {"Alt+F1 is a system key", {K::system_key_down, 0x70, 0, false, true}, false, A::none, 0},
      {"held F1 still handled", {K::key_down, 0x70, 0, false, false, false, true}, true, A::help, 0},
      {"F1 up", {K::key_up, 0x70}, false, A::none, 0},
      {"Ctrl+O", {K::key_down, 'O', 0, true}, true, A::open, 0},
      {"Ctrl+Shift+O", {K::key_down, 'O', 0, true, false, true}, false, A::none, 0},
      {"Ctrl+Alt+O", {K::key_down, 'O', 0, true, true}, false, A::none, 0},
      {"plain O", {K::key_down, 'O'}, false, A::none, 0},
      {"Alt+F", {K::system_key_down, 'F', 0, false, true}, true, A::menu, 'f'},
      {"Alt+H", {K::system_key_down, 'H', 0, false, true}, true, A::menu, 'h'},
      {"Alt+1", {K::system_key_down, '1', 0, false, true}, false, A::none, 0},
      {"Alt+F up", {K::system_key_up, 'F', 0, false, true}, false, A::none, 0},
  };
  // key_rule ignores repeats, so a held F1 is still handled; the handler window_create installs
  // skips acting on a repeat but still reports it handled.
  for (const auto& c : cases) {
    const KeyAction a = key_rule(c.key);
    EXPECT_EQ(a.handled, c.handled) << c.what;
    EXPECT_EQ(a.kind, c.action) << c.what;
    EXPECT_EQ(a.letter, c.letter) << c.what;
  }
}

// Names match exactly: a lower-case name, a trailing blank or an unknown edge yields nullopt.
TEST(WindowCommands, EdgesByExactName) {
  for (const char* ok :
       {"East", "North", "NorthEast", "NorthWest", "South", "SouthEast", "SouthWest", "West"})
    EXPECT_TRUE(quillmar_lib::window::edge_named(ok)) << ok;
  for (const char* bad : {"southeast", "", "SouthEast ", "Center"})
    EXPECT_FALSE(quillmar_lib::window::edge_named(bad)) << bad;
}

// Revealing again keeps the flag set and answers null every time.
TEST(WindowCommands, RevealedStaysSet) {
  quillmar_lib::window::Revealed r;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(*quillmar_lib::window::window_revealed(r), nullptr);
  EXPECT_TRUE(r.value.load());
  const auto version = quillmar_lib::window::window_webview_version();
  ASSERT_TRUE(version);
  const auto text = version->get<std::string>();
  // The version is three dot-separated numbers, major.minor.micro.
  EXPECT_EQ(std::count(text.begin(), text.end(), '.'), 2) << text;
}
