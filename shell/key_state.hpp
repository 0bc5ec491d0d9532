#pragma once
// What a window knows of the keyboard: the keys held down, so a press of one of them is a repeat, and the
// events it let through to its web view. The web view hands every key its page did not use back to the window
// as the same event a second time, and under load only after later events (the release of that very key among
// them): those echoes must neither count as presses nor be acted on again.

#include <cstdint>
#include <deque>
#include <set>

namespace shell {

struct KeyStroke {
  bool down = false;
  unsigned code = 0;       // the key's hardware code, or its value with the top bit set when it has none
  std::uint32_t time = 0;  // the X server's time of the event, in ms

  bool operator==(const KeyStroke&) const = default;
};

class KeyState {
 public:
  // True when the stroke is the web view handing back one it was given: it is taken off the list and not
  // counted.
  bool handed_back(const KeyStroke& stroke);
  // Counts a stroke the window sees first; answers whether a press repeats a key already down.
  bool note(const KeyStroke& stroke);
  // The stroke went on to the web view, which may hand it back.
  void passed_on(const KeyStroke& stroke);
  // A grab elsewhere or a lost focus takes the releases of the keys held now.
  void forget_held() { held_.clear(); }

 private:
  std::set<unsigned> held_;
  // The strokes the page used are never handed back; the list keeps only the latest ones.
  std::deque<KeyStroke> passed_;
};

}  // namespace shell
