#include "src/lifecycle.hpp"

#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "config/identity.hpp"
#include "kestle/excerpt.hpp"
#include "platform/appearance.hpp"
#include "platform/registry_store.hpp"
#include "platform/registry_watch.hpp"
#include "shell/menu.hpp"
#include "shell/panic.hpp"
#include "shell/thread.hpp"
#include "shell/tray_image.hpp"
#include "src/window.hpp"

namespace quillmar_lib::lifecycle {

// The images built into the program (made from icons/ at build time).
namespace embedded {
std::span<const std::uint8_t> tray_light();
std::span<const std::uint8_t> tray_dark();
std::span<const std::uint8_t> program_icon();
}  // namespace embedded

namespace {

constexpr const char* kTrayId = "main";
constexpr const char* kWindow = "main";

// What the theme watcher thread reaches the program through; cleared when the tray goes at Exit, so a late
// change never touches an application that is ending.
struct WatchLink {
  std::mutex mutex;
  shell::App* app = nullptr;
};

struct Watcher {
  std::shared_ptr<WatchLink> link;
  std::unique_ptr<platform::appearance::PortalWatch> portal;
};

Watcher& watcher() {
  static Watcher w;
  return w;
}

// Both handlers see every menu event, from the bar and from the tray alike.
void menu_event(shell::App& app, const std::string& id) {
  on_menu_event(app, id);
  on_tray_menu_event(app, id);
}

// "&About {}" with the product name in place of "{}".
std::string label_with_product(std::string_view templ) {
  std::string label(templ);
  if (auto at = label.find("{}"); at != std::string::npos) label.replace(at, 2, config::kProductName);
  return label;
}

// The default window icon: the 32-pixel image of the program's icon.
std::optional<shell::Image> default_window_icon() {
  return shell::ico_image(embedded::program_icon(), 32);
}

void watch_loop(std::shared_ptr<platform::registry::KeyWatch> watch, std::shared_ptr<WatchLink> link,
                int wanted) {
  using Wait = platform::registry::KeyWatch::Wait;
  while (watch->wait() != Wait::failed) {
    auto image = tray_icon_pick(theme_value() == 1u, wanted);
    std::lock_guard lock(link->mutex);
    if (!link->app) continue;
    link->app->post([image = std::move(image)]() mutable {
      shell::Tray* tray = shell::tray_find(kTrayId);
      if (tray && image) (void)tray->set_image(std::move(image));
    });
  }
}

}  // namespace

std::expected<shell::Json, std::string> menu_enable(std::string menu, std::string item, bool) {
  return std::unexpected("no menu bar the page reaches for " + kestle::excerpt(item) + " in " +
                         kestle::excerpt(menu));
}

std::expected<shell::Json, std::string> lifecycle_exit(shell::App& app) {
  app.exit(0);
  return nullptr;
}

void on_menu_event(shell::App& app, const std::string& id) {
  if (id == "exit") return app.exit(0);
  if (id == "about" || id == "open" || id == "help" || id == "settings") (void)app.emit(kWindow, "menu", id);
}

void on_tray_menu_event(shell::App& app, const std::string& id) {
  if (id == "show") return window::window_reveal(app);
  if (id == "exit") return app.exit(0);
}

void on_tray_icon_event(shell::App& app, const shell::TrayEvent& event) {
  if (event.kind == shell::TrayEvent::Kind::click && event.button == shell::TrayEvent::Button::left &&
      event.state == shell::TrayEvent::State::up)
    window::window_reveal(app);
}

std::expected<void, std::string> menu_bar_create(shell::App& app) {
  using shell::MenuItem;
  std::vector<MenuItem> menus{
      MenuItem::submenu("&File", {MenuItem::item("open", "&Open...", "CmdOrCtrl+O"),
                                  MenuItem::separator_item(), MenuItem::item("exit", "E&xit")}),
      MenuItem::submenu("&Tools", {MenuItem::item("settings", "&Options...")}),
      MenuItem::submenu("&Help", {MenuItem::item("help", "&View Help", "F1"), MenuItem::separator_item(),
                                  MenuItem::item("about", label_with_product("&About {}"))}),
  };
  auto bar = shell::MenuBar::create(std::move(menus), [&app](const std::string& id) { menu_event(app, id); });
  if (!bar) return std::unexpected(bar.error());
  shell::menu_bar_set(std::move(*bar));
  return {};
}

std::expected<void, std::string> tray_create(shell::App& app, std::optional<std::uint32_t> light) {
  using shell::MenuItem;
  shell::TrayOptions options;
  options.id = kTrayId;
  options.tooltip = config::kProductName;
  options.menu = {MenuItem::item("show", label_with_product("&Show {}")), MenuItem::separator_item(),
                  MenuItem::item("exit", "E&xit")};
  options.menu_on_left_click = false;
  options.on_menu = [&app](const std::string& id) { menu_event(app, id); };
  options.on_event = [&app](const shell::TrayEvent& event) { on_tray_icon_event(app, event); };
  options.image = tray_icon_pick(light == 1u);
  if (!options.image) options.image = default_window_icon();
  auto tray = shell::Tray::create(std::move(options));
  if (!tray) return std::unexpected(tray.error());
  tray_theme_watch_start(std::string(kPersonalizeKey), app);
  return {};
}

void tray_remove(shell::App&) {
  if (auto& link = watcher().link) {
    std::lock_guard lock(link->mutex);
    link->app = nullptr;
  }
  watcher().portal.reset();
  shell::tray_remove(kTrayId);
}

std::optional<shell::Image> tray_icon_pick(bool light) {
  return tray_icon_pick(light, shell::small_icon_width());
}

std::optional<shell::Image> tray_icon_pick(bool light, int wanted) {
  return shell::ico_image(light ? embedded::tray_light() : embedded::tray_dark(), wanted);
}

std::future<std::optional<std::uint32_t>> theme_value_soon() {
  auto asked = std::make_shared<std::promise<std::optional<std::uint32_t>>>();
  auto answer = asked->get_future();
  // The store's file is worked out from the environment on its first use: here, on the main thread, before
  // the read's thread starts.
  (void)platform::registry::Store::user();
  // What the read throws is the taker's, as when it was read in place.
  auto read = [asked] {
    try {
      asked->set_value(theme_value());
    } catch (...) {
      asked->set_exception(std::current_exception());
    }
  };
  try {
    shell::start_thread(read);
  } catch (const std::system_error&) {
    read();
  }
  return answer;
}

std::optional<std::uint32_t> theme_value() {
  if (auto value = platform::registry::read_user_dword(kPersonalizeKey, kLightValue)) return value;
  // Only a value that is not there at all leaves the choice to the desktop; one of another type means dark.
  auto stored = platform::registry::Store::user().get(kPersonalizeKey, kLightValue);
  if (!stored && stored.error() == platform::registry::kNotFound) return platform::appearance::portal_light();
  return std::nullopt;
}

void tray_theme_watch_start(std::string key, shell::App& app) {
  std::shared_ptr<platform::registry::KeyWatch> watch =
      platform::registry::KeyWatch::open(platform::registry::Store::user(), std::move(key));
  if (!watch) return;
  auto link = std::make_shared<WatchLink>();
  link->app = &app;
  watcher().link = link;
  // A change of the desktop's preference wakes the same wait as a change of the key.
  watcher().portal = platform::appearance::PortalWatch::open([watch] { watch->wake(); });
  const int wanted = shell::small_icon_width();
  try {
    shell::start_thread([watch, link, wanted] { watch_loop(watch, link, wanted); });
  } catch (...) {
    shell::fatal_current_exception();
  }
}

}  // namespace quillmar_lib::lifecycle
