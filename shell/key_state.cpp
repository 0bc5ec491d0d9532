#include "shell/key_state.hpp"

#include <algorithm>

namespace shell {
namespace {
// Far more strokes than can be typed while the web process answers for one.
constexpr std::size_t kPassedKept = 64;
}  // namespace

bool KeyState::handed_back(const KeyStroke& stroke) {
  const auto it = std::find(passed_.begin(), passed_.end(), stroke);
  if (it == passed_.end()) return false;
  passed_.erase(it);
  return true;
}

bool KeyState::note(const KeyStroke& stroke) {
  if (!stroke.down) {
    held_.erase(stroke.code);
    return false;
  }
  return !held_.insert(stroke.code).second;
}

void KeyState::passed_on(const KeyStroke& stroke) {
  if (passed_.size() == kPassedKept) passed_.pop_front();
  passed_.push_back(stroke);
}

}  // namespace shell
