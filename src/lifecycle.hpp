#pragma once
// The menu bar, the tray icon with its theme watcher, and the page's two lifecycle commands.

#include <cstdint>
#include <expected>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/call.hpp"
#include "shell/tray.hpp"

namespace quillmar_lib::lifecycle {

// The key whose "SystemUsesLightTheme" value says whether the taskbar is light.
inline constexpr std::string_view kPersonalizeKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
inline constexpr std::string_view kLightValue = "SystemUsesLightTheme";

// Commands.
std::expected<shell::Json, std::string> menu_enable(std::string menu, std::string item, bool enabled);
std::expected<shell::Json, std::string> lifecycle_exit(shell::App& app);

// Made by the setup hook, the tray first, its image picked by `light` (theme_value's answer); an error fails
// start-up. Main thread.
std::expected<void, std::string> tray_create(shell::App& app, std::optional<std::uint32_t> light);
std::expected<void, std::string> menu_bar_create(shell::App& app);
// Takes the tray icon off the panel at Exit; the theme watcher then changes nothing more. Main thread.
void tray_remove(shell::App& app);

// The tray image for a light (or dark) taskbar at the desktop's small-icon width, or nothing.
std::optional<shell::Image> tray_icon_pick(bool light);
// The first of the tray image for `wanted` pixels.
std::optional<shell::Image> tray_icon_pick(bool light, int wanted);

// The light value: the store's DWORD; when the store holds no such value, the desktop's own preference.
std::optional<std::uint32_t> theme_value();
// theme_value read on a thread of its own, as the desktop's answer is a round trip through its portal; read
// when taken if no thread can be started.
std::future<std::optional<std::uint32_t>> theme_value_soon();

// Handlers; each acts on its own ids only. Main thread.
void on_menu_event(shell::App& app, const std::string& id);
void on_tray_menu_event(shell::App& app, const std::string& id);
void on_tray_icon_event(shell::App& app, const shell::TrayEvent& event);

// Starts the thread that re-picks the tray image whenever the key's values or the desktop's preference
// change. Without a key to watch no thread starts. Main thread.
void tray_theme_watch_start(std::string key, shell::App& app);

}  // namespace quillmar_lib::lifecycle
