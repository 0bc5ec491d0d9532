#pragma once
// The application context the shell is built from: identity, policy, page table, access list, window icon.

#include <cstdint>
#include <vector>

#include "shell/page.hpp"
#include "shell/window.hpp"

namespace config {

// The 32-pixel image of the program's icon: 32 × 32 pixels, RGBA, rows from the top (4,096 bytes).
std::vector<std::uint8_t> window_icon_32();

// Built once at start-up; automation: whether this run may be driven by a WebDriver session.
shell::WebConfig context_make(const shell::PageFiles& files, bool automation);

}  // namespace config
