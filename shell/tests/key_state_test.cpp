#include "shell/key_state.hpp"

#include <gtest/gtest.h>

namespace {

using shell::KeyStroke;
constexpr unsigned kO = 32, kCtrl = 37;

// The order a loaded machine delivered Ctrl+Alt+O and then Ctrl+O in: the web view handed the first O's press
// back after its release. The echo must not leave O held, or the next press of O reads as a repeat and is
// dropped.
TEST(KeyState, AnEchoAfterTheReleaseLeavesNothingHeld) {
  shell::KeyState keys;
  const KeyStroke press{true, kO, 750}, release{false, kO, 772};
  for (const KeyStroke& s : {press, release}) {
    ASSERT_FALSE(keys.handed_back(s));
    EXPECT_FALSE(keys.note(s));
    keys.passed_on(s);
  }
  EXPECT_TRUE(keys.handed_back(press));
  EXPECT_FALSE(keys.handed_back(press)) << "each stroke comes back at most once";

  const KeyStroke ctrl{true, kCtrl, 798}, again{true, kO, 807};
  for (const KeyStroke& s : {ctrl, again}) {
    ASSERT_FALSE(keys.handed_back(s));
    EXPECT_FALSE(keys.note(s));
  }
}

TEST(KeyState, APressOfAHeldKeyRepeatsUntilReleasedOrForgotten) {
  shell::KeyState keys;
  EXPECT_FALSE(keys.note({true, kO, 1}));
  EXPECT_TRUE(keys.note({true, kO, 500}));
  EXPECT_FALSE(keys.note({false, kO, 520}));
  EXPECT_FALSE(keys.note({true, kO, 530}));
  keys.forget_held();
  EXPECT_FALSE(keys.note({true, kO, 540}));
}

// Strokes the page used never come back; the list keeps the latest, so one it dropped is seen as new.
TEST(KeyState, OnlyTheLatestPassedStrokesAreKept) {
  shell::KeyState keys;
  for (std::uint32_t t = 0; t < 1000; ++t) keys.passed_on({true, kO, t});
  EXPECT_TRUE(keys.handed_back({true, kO, 999}));
  EXPECT_FALSE(keys.handed_back({true, kO, 0}));
}

}  // namespace
