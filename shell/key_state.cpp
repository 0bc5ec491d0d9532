/*
 * A stroke not from the display is an echo, a release forgets its key, and a press of a held key
 * is a repeat.
 */
#include "shell/key_state.hpp"

namespace shell {

KeyState::Seen KeyState::note(const KeyStroke& stroke) {
  if (!stroke.from_display) return Seen::echo;
  if (!stroke.down) {
    held_.erase(stroke.code);
    return Seen::stroke;
  }
  return held_.insert(stroke.code).second ? Seen::stroke : Seen::repeat;
}

}  // namespace shell
