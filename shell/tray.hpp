#pragma once
// A tray icon with a menu, spoken over D-Bus as a StatusNotifierItem with its menu over dbusmenu. Main thread
// only. Without a session bus or a panel the icon is simply not shown; it registers again whenever the
// panel's watcher comes (back).

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/menu.hpp"
#include "shell/tray_image.hpp"

namespace shell {

struct TrayEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class State { up, down };
  Kind kind = Kind::click;
  Button button = Button::left;
  State state = State::up;
  int x = 0;
  int y = 0;
};

struct TrayOptions {
  std::string id;
  std::string tooltip;
  std::vector<MenuItem> menu;
  std::optional<Image> image;
  bool menu_on_left_click = true;  // the panel opens the menu on a left click too, and no click event comes
  MenuHandler on_menu;
  std::function<void(const TrayEvent&)> on_event;
};

class Tray {
 public:
  // Makes the icon and adds it to the application's tray icons under its id. Fails on a menu that doesn't
  // check, an id already in use, or a bus that refuses the icon's objects; no bus or no panel is no failure.
  static std::expected<Tray*, std::string> create(TrayOptions options);

  const std::string& id() const { return options_.id; }
  // Changes the image the panel shows; nothing takes the image away.
  std::expected<void, std::string> set_image(std::optional<Image> image);
  // The bus name the icon owns, empty without a bus.
  const std::string& bus_name() const { return bus_name_; }

  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  explicit Tray(TrayOptions options);
  std::expected<void, std::string> start();
  void register_with_watcher();
  friend struct TrayBus;

  TrayOptions options_;
  std::string bus_name_;
  struct Bus;
  std::unique_ptr<Bus> bus_;
};

// The application's tray icons by id.
Tray* tray_find(const std::string& id);
// Takes the icon off the panel and drops it; false when there was none by that id.
bool tray_remove(const std::string& id);

}  // namespace shell
