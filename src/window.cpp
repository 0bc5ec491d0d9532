#include "src/window.hpp"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>

#include "config/identity.hpp"
#include "kestle/excerpt.hpp"
#include "platform/appearance.hpp"
#include "shell/menu.hpp"
#include "src/paths.hpp"

namespace quillmar_lib::window {

namespace {

// The least the page's area is made, whatever size was recorded: the navigation and the views' rows of
// buttons fit across it with a few lines below them, and a screen of 640 by 400 still gets its fresh size.
constexpr int kLeastWidth = 320, kLeastHeight = 200;

// The desktop's light or dark preference, which the window follows while the page asks for no theme of its
// own. Read on the blocking pool, since a portal may be slow to answer, and handed to the main thread.
void desktop_theme_read(shell::App& app) {
  app.runtime().pool().submit({.run =
                                   [&app] {
                                     const auto light = platform::appearance::portal_light();
                                     const bool known = light.has_value(), dark = known && *light == 0;
                                     app.post([&app, known, dark] {
                                       shell::system_dark_set(app,
                                                              known ? std::optional(dark) : std::nullopt);
                                     });
                                   },
                               .then = [] {},
                               .abandon = [] {}});
}

// Lives as long as the program, so the portal's announced changes are read as they come.
struct DesktopThemeWatch {
  std::unique_ptr<platform::appearance::PortalWatch> watch;
};

}  // namespace

std::expected<shell::Json, std::string> window_revealed(Revealed& revealed) {
  revealed.value.store(true);
  return nullptr;
}

std::expected<shell::Json, std::string> window_resize_drag(shell::Window& window, std::string edge) {
  auto side = edge_named(edge);
  if (!side) return std::unexpected("no edge named " + kestle::excerpt(edge));
  if (auto ok = window.begin_resize_drag(*side); !ok) return std::unexpected(ok.error());
  return true;
}

std::expected<shell::Json, std::string> window_webview_version() {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

void window_create(shell::App& app) {
  std::string data;
  if (auto* paths = app.try_state<paths::Paths>()) data = paths->data_folder.native();
  auto made = shell::window_create(app, {.label = "main",
                                         .page = "index.html",
                                         .title = std::string(config::kProductName),
                                         .visible = false,
                                         .data_dir = data,
                                         .min_width = kLeastWidth,
                                         .min_height = kLeastHeight});
  if (!made) {
    std::fprintf(stderr, "could not make the window: %s\n", made.error().c_str());
    return;
  }
  auto& window = **made;
  if (auto bar = shell::menu_bar_get()) window.set_menu_bar(bar->widget());
  app.manage<DesktopThemeWatch>(platform::appearance::PortalWatch::open([&app] { desktop_theme_read(app); }));
  desktop_theme_read(app);
  window.on_key([&app](const shell::KeyEvent& key) {
    const KeyAction action = key_rule(key);
    if (action.handled && !key.repeat) {
      switch (action.kind) {
        case KeyAction::Kind::help:
          app.emit("main", "menu", "help");
          break;
        case KeyAction::Kind::open:
          app.emit("main", "menu", "open");
          break;
        case KeyAction::Kind::menu:
          if (auto bar = shell::menu_bar_get()) bar->open_menu(action.letter);
          break;
        case KeyAction::Kind::none:
          break;
      }
    }
    return action.handled;
  });
}

void window_reveal(shell::App& app) {
  auto* revealed = app.try_state<Revealed>();
  if (!revealed || !revealed->value.load()) return;
  // Three requests in order; one that finds no window does nothing.
  app.post([&app] {
    if (auto w = app.window("main")) w->show();
  });
  app.post([&app] {
    if (auto w = app.window("main")) w->unminimize();
  });
  app.post([&app] {
    if (auto w = app.window("main")) w->focus();
  });
}

KeyAction key_rule(const shell::KeyEvent& key) {
  using K = shell::KeyEvent::Kind;
  if (key.kind == K::key_down && key.key == 0x70) return {true, KeyAction::Kind::help};
  if (key.kind == K::key_down && key.key == 'O' && key.ctrl && !key.alt && !key.shift)
    return {true, KeyAction::Kind::open};
  if (key.kind == K::system_key_down && key.key >= 'A' && key.key <= 'Z')
    return {true, KeyAction::Kind::menu, static_cast<char>(key.key + 0x20)};
  // Anything else reaches the page as an ordinary key; the web view has no shortcuts of its own to run.
  return {};
}

std::optional<shell::Edge> edge_named(std::string_view name) {
  using E = shell::Edge;
  const std::pair<std::string_view, E> edges[] = {
      {"East", E::east},
      {"North", E::north},
      {"NorthEast", E::north_east},
      {"NorthWest", E::north_west},
      {"South", E::south},
      {"SouthEast", E::south_east},
      {"SouthWest", E::south_west},
      {"West", E::west},
  };
  for (auto [n, e] : edges)
    if (n == name) return e;
  return std::nullopt;
}

}  // namespace quillmar_lib::window
