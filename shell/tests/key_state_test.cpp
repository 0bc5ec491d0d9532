#include "shell/key_state.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using shell::KeyStroke;
using Seen = shell::KeyState::Seen;
constexpr unsigned kO = 32, kF1 = 67, kAlt = 64, kCtrl = 37;

struct Step {
  KeyStroke stroke;
  Seen want;
};
Step real(bool down, unsigned code, Seen want) {
  return {{down, code, true}, want};
}
Step echo(bool down, unsigned code) {
  return {{down, code, false}, Seen::echo};
}

// Orders of strokes and the web view's echoes of them, as fast typing and loaded machines deliver them.
TEST(KeyState, EchoesAreToldFromStrokesWhateverTheirOrder) {
  std::vector<Step> many_in_flight;
  for (int i = 0; i < 100; ++i)
    for (bool down : {true, false}) many_in_flight.push_back(real(down, kO, Seen::stroke));
  for (int i = 0; i < 100; ++i)
    for (bool down : {true, false}) many_in_flight.push_back(echo(down, kO));
  many_in_flight.push_back(real(true, kO, Seen::stroke));

  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      // Alt+F1 goes on to the page, and F1 follows in the same millisecond, before the echo of Alt+F1.
      {"a stroke in the millisecond of one passed on",
       {real(true, kAlt, Seen::stroke), real(true, kF1, Seen::stroke), real(false, kF1, Seen::stroke),
        real(false, kAlt, Seen::stroke), real(true, kF1, Seen::stroke), echo(true, kAlt), echo(true, kF1),
        echo(false, kF1), echo(false, kAlt), real(false, kF1, Seen::stroke)}},
      {"far more strokes in flight than echoes come back", many_in_flight},
      // An echo of the press after the key's release must not leave the key held.
      {"an echo after the release, then a new press",
       {real(true, kO, Seen::stroke), real(false, kO, Seen::stroke), echo(true, kO),
        real(true, kO, Seen::stroke)}},
      // The order a loaded machine delivered Ctrl+Alt+O and then Ctrl+O in.
      {"the loaded order",
       {real(true, kCtrl, Seen::stroke), real(true, kAlt, Seen::stroke), real(true, kO, Seen::stroke),
        real(false, kO, Seen::stroke), echo(true, kO), real(false, kAlt, Seen::stroke), echo(false, kO),
        real(true, kO, Seen::stroke), echo(true, kO)}},
      {"a held key repeats until released",
       {real(true, kF1, Seen::stroke), real(true, kF1, Seen::repeat), echo(true, kF1),
        real(true, kF1, Seen::repeat), real(false, kF1, Seen::stroke), real(true, kF1, Seen::stroke)}},
  };
  for (const auto& c : cases) {
    shell::KeyState keys;
    for (std::size_t i = 0; i < c.steps.size(); ++i)
      EXPECT_EQ(keys.note(c.steps[i].stroke), c.steps[i].want) << c.name << ", step " << i;
  }
}

TEST(KeyState, AForgottenKeyIsPressedAfresh) {
  shell::KeyState keys;
  EXPECT_EQ(keys.note({true, kO, true}), Seen::stroke);
  keys.forget_held();
  EXPECT_EQ(keys.note({true, kO, true}), Seen::stroke);
}

}  // namespace
