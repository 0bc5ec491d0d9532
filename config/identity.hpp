#pragma once
// Who the program is: fixed for the whole run.

#include <string_view>

namespace config {

// The window's title, the menu and tray texts, the engine's init line, the per-user install folder.
inline constexpr std::string_view kProductName = "quillmar";
// The settings file "{}.toml", the stick folder "{}-logs", the engine "{}-engine", the lock file "{}.lock"
// and the hand-off socket's name.
inline constexpr std::string_view kPackageName = "quillmar";
inline constexpr std::string_view kVersion = "0.1.0";
// Names an installed copy's data folder and the web view's default data folder; the desktop groups the
// program's windows under it.
inline constexpr std::string_view kAppIdentifier = "org.quillmar.desktop";

}  // namespace config
