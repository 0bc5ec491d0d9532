#pragma once
// The main window: made hidden at Ready, shown by the page; its key rules, reveal and the window commands.

#include <atomic>
#include <expected>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "shell/call.hpp"
#include "shell/window.hpp"

namespace quillmar_lib::window {

// Set once the page has shown (or, at a start at login, deliberately left hidden) the window; never cleared.
struct Revealed {
  std::atomic<bool> value = false;
};

// Commands.
std::expected<shell::Json, std::string> window_revealed(Revealed& revealed);
std::expected<shell::Json, std::string> window_resize_drag(shell::Window& window, std::string edge);
std::expected<shell::Json, std::string> window_webview_version();

// Ready: makes the window "main", hidden, with its key handler. On failure a line on standard error and the
// program goes on without a window.
void window_create(shell::App& app);

// Any thread: shows, restores and focuses the main window, but only after window_revealed.
void window_reveal(shell::App& app);

// What a key does; the first rule that fits applies.
struct KeyAction {
  enum class Kind { none, help, open, menu };
  bool handled = false;
  Kind kind = Kind::none;
  char letter = 0;  // the menu's mnemonic, lower case
};
KeyAction key_rule(const shell::KeyEvent& key);

std::optional<shell::Edge> edge_named(std::string_view name);

}  // namespace quillmar_lib::window
