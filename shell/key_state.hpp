#pragma once
// What a window knows of the keyboard: the keys held down, so that a press of one of them is a repeat. Only a
// stroke the display delivers is the user's. The web view hands every key its page did not use back to the
// window as the same event a second time, under load after later strokes (that key's release among them), and
// such an echo is neither counted nor acted on again. Its value cannot tell it apart: strokes typed within
// one millisecond share a time, and a key the page used is never handed back at all.

#include <set>

namespace shell {

struct KeyStroke {
  bool down = false;
  unsigned code = 0;          // the key's hardware code, or its value with the top bit set when it has none
  bool from_display = false;  // taken from the display's queue, not handed to the window's dispatch directly
};

class KeyState {
 public:
  enum class Seen { echo, stroke, repeat };
  // Counts a stroke from the display; a press of a key already down is a repeat.
  Seen note(const KeyStroke& stroke);
  // A grab elsewhere or a lost focus takes the releases of the keys held now.
  void forget_held() { held_.clear(); }

 private:
  std::set<unsigned> held_;
};

}  // namespace shell
