#pragma once
// Waits for a condition that another process or thread brings about.

#include <chrono>
#include <functional>
#include <thread>

namespace quillmar_test {

// A generous bound only keeps a broken run from hanging; it is no speed check.
inline bool eventually(const std::function<bool()>& cond) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 3000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

}  // namespace quillmar_test
