#pragma once
// Menus as data, and the application's menu bar built from them with GTK.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace shell {

// One entry of a menu: an item with an id handed to the handlers, a separator, or a submenu (when `items` is
// not empty). In labels "&" marks the next letter as the mnemonic and "&&" is a plain "&".
struct MenuItem {
  std::string id;
  std::string label;
  std::string accelerator;  // "CmdOrCtrl+O", "F1", ... or empty; shown beside the label
  bool enabled = true;
  bool separator = false;
  std::vector<MenuItem> items;

  static MenuItem item(std::string id, std::string label, std::string accelerator = {}) {
    return {std::move(id), std::move(label), std::move(accelerator), true, false, {}};
  }
  static MenuItem separator_item() { return {{}, {}, {}, true, true, {}}; }
  static MenuItem submenu(std::string label, std::vector<MenuItem> items) {
    return {{}, std::move(label), {}, true, false, std::move(items)};
  }
};

using MenuHandler = std::function<void(const std::string& id)>;

// The label with "&" mnemonics turned into GTK's "_" form ("E&xit" -> "E_xit", "a_b" -> "a__b").
std::string mnemonic_label(std::string_view label);

// The mnemonic letter of a label, lower case, if it has one.
std::optional<char> mnemonic_letter(std::string_view label);

// Checks what every menu must hold: each item has an id, no id twice, accelerators this shell can read.
std::expected<void, std::string> menu_check(const std::vector<MenuItem>& menus);

// The menu bar shared by every window of the application. Main thread only.
class MenuBar {
 public:
  static std::expected<std::shared_ptr<MenuBar>, std::string> create(std::vector<MenuItem> menus,
                                                                     MenuHandler handler);
  ~MenuBar();
  MenuBar(const MenuBar&) = delete;
  MenuBar& operator=(const MenuBar&) = delete;

  // The bar's widgets, made when first asked for: by the window it goes into, once the window's page is
  // loading.
  GtkWidget* widget();
  const std::vector<MenuItem>& menus() const { return menus_; }
  // Opens the top-level menu whose mnemonic is `letter` for the keyboard; false when none has it.
  bool open_menu(char letter);
  // Chooses an item as a click would (for tests and key handlers).
  bool activate(const std::string& id);

 private:
  MenuBar(std::vector<MenuItem> menus, MenuHandler handler);
  std::vector<MenuItem> menus_;
  MenuHandler handler_;
  GtkWidget* bar_ = nullptr;
};

// The application-wide bar: setting one drops the one set before. Windows take it from here when they are
// made.
void menu_bar_set(std::shared_ptr<MenuBar> bar);
std::shared_ptr<MenuBar> menu_bar_get();

}  // namespace shell
