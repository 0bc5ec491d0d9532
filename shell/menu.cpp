/*
 * Builds a GTK menu bar from MenuItem trees and sends each activation, by id, to one handler.
 * MenuBar::create checks the tree first: every leaf has a unique id and a readable accelerator,
 * and every top-level entry has items. widget builds the GTK widgets on its first call and keeps a
 * reference to them. open_menu and activate pair GTK children with MenuItem vectors by position,
 * so the built widgets follow menus_ in order. One bar can be kept as the application's with
 * menu_bar_set.
 */
#include "shell/menu.hpp"

#include <cctype>
#include <set>

#include <gtk/gtk.h>

namespace shell {

namespace {

// A GDK key value and its modifier mask; zero when unset.
struct Accelerator {
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
};

// "CmdOrCtrl+Shift+O", "F1": modifiers joined by "+", the key last.
std::optional<Accelerator> accelerator_parse(std::string_view text) {
  Accelerator acc;
  // Modifiers are peeled off while a '+' is found that is not the last character, so "Ctrl++"
  // leaves "+" as the key name. Any unknown modifier name fails the whole parse.
  while (true) {
    const auto plus = text.find('+');
    if (plus == std::string_view::npos || plus + 1 == text.size()) break;
    const std::string mod(text.substr(0, plus));
    if (mod == "CmdOrCtrl" || mod == "CommandOrControl" || mod == "Ctrl" || mod == "Control")
      acc.mods = GdkModifierType(acc.mods | GDK_CONTROL_MASK);
    else if (mod == "Shift")
      acc.mods = GdkModifierType(acc.mods | GDK_SHIFT_MASK);
    else if (mod == "Alt")
      acc.mods = GdkModifierType(acc.mods | GDK_MOD1_MASK);
    else
      return std::nullopt;
    text.remove_prefix(plus + 1);
  }
  // A single letter or digit is lowered, so "Ctrl+O" gives the lowercase o key with Control. Any
  // other text is read as a GDK key name such as "F1", and a name GDK does not know fails.
  if (text.size() == 1 && std::isalnum(static_cast<unsigned char>(text[0]))) {
    acc.key = gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(static_cast<unsigned char>(text[0]))));
  } else {
    acc.key = gdk_keyval_from_name(std::string(text).c_str());
    if (acc.key == GDK_KEY_VoidSymbol || acc.key == 0) return std::nullopt;
  }
  return acc;
}

// Separators are skipped, and submenus are walked without needing an id of their own. ids is
// shared across the whole tree, and the first error found is returned.
std::expected<void, std::string> check(const std::vector<MenuItem>& items, std::set<std::string>& ids) {
  for (const auto& item : items) {
    if (item.separator) continue;
    if (!item.items.empty()) {
      if (auto ok = check(item.items, ids); !ok) return ok;
      continue;
    }
    if (item.id.empty()) return std::unexpected("menu: the item \"" + item.label + "\" has no id");
    if (!ids.insert(item.id).second) return std::unexpected("menu: the id " + item.id + " is used twice");
    if (!item.accelerator.empty() && !accelerator_parse(item.accelerator))
      return std::unexpected("menu: can't read the accelerator " + item.accelerator);
  }
  return {};
}

// Data for one item's activate signal. handler points at the bar's handler_, and the closure's
// destroy notify frees the Activation when the widget's signal goes.
struct Activation {
  MenuHandler* handler;
  std::string id;
};

// Builds widgets depth first, and each caller appends the new widget. A submenu item gets neither
// an accelerator label nor an activation.
GtkWidget* build_item(const MenuItem& item, MenuHandler* handler) {
  if (item.separator) return gtk_separator_menu_item_new();
  GtkWidget* widget = gtk_menu_item_new_with_mnemonic(mnemonic_label(item.label).c_str());
  gtk_widget_set_sensitive(widget, item.enabled);
  if (!item.items.empty()) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& child : item.items)
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(child, handler));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), menu);
    return widget;
  }
  // The accelerator is only shown: the window's key handler sends those keys itself, so binding them here too
  // would deliver each press twice.
  if (auto acc = accelerator_parse(item.accelerator)) {
    if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget)); GTK_IS_ACCEL_LABEL(label))
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), acc->key, acc->mods);
  }
  auto* activation = new Activation{handler, item.id};
  g_signal_connect_data(
      widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
        auto* a = static_cast<Activation*>(data);
        try {
          // An empty handler is skipped, and exceptions are swallowed so they never unwind through
          // GTK's C signal emission.
          if (*a->handler) (*a->handler)(a->id);
        } catch (...) {
        }
      }),
      activation, +[](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
  return widget;
}

// Pairs the i-th child with the i-th item and descends into submenus; the first match found is
// returned.
GtkWidget* find_item(GtkWidget* shell, const std::vector<MenuItem>& items, const std::string& id) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  GtkWidget* found = nullptr;
  std::size_t i = 0;
  for (GList* l = children; l && !found && i < items.size(); l = l->next, ++i) {
    const MenuItem& item = items[i];
    GtkWidget* widget = GTK_WIDGET(l->data);
    if (!item.items.empty()) {
      if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)))
        found = find_item(sub, item.items, id);
    } else if (!item.separator && item.id == id) {
      found = widget;
    }
  }
  g_list_free(children);
  return found;
}

// The application's bar, held in a function-local static.
std::shared_ptr<MenuBar>& application_bar() {
  static std::shared_ptr<MenuBar> bar;
  return bar;
}

}  // namespace

// "&&" gives "&", a lone "&" gives GTK's "_", and "_" is doubled: "Save &As_x" becomes "Save
// _As__x". A trailing "&" becomes "_".
std::string mnemonic_label(std::string_view label) {
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char c = label[i];
    if (c == '&') {
      if (i + 1 < label.size() && label[i + 1] == '&') {
        out += '&';
        ++i;
      } else {
        out += '_';
      }
    } else if (c == '_') {
      out += "__";
    } else {
      out += c;
    }
  }
  return out;
}

// Returns the lowered character after the first "&" that is not doubled. "Save &As" gives 'a',
// while "&&Open" and a trailing "&" give none.
std::optional<char> mnemonic_letter(std::string_view label) {
  for (std::size_t i = 0; i + 1 < label.size(); ++i) {
    if (label[i] != '&') continue;
    if (label[i + 1] == '&') {
      ++i;
      continue;
    }
    return static_cast<char>(std::tolower(static_cast<unsigned char>(label[i + 1])));
  }
  return std::nullopt;
}

// A fresh id set for each call, so ids are unique only within this tree.
std::expected<void, std::string> menu_check(const std::vector<MenuItem>& menus) {
  std::set<std::string> ids;
  return check(menus, ids);
}

std::expected<std::shared_ptr<MenuBar>, std::string> MenuBar::create(std::vector<MenuItem> menus,
                                                                     MenuHandler handler) {
  if (auto ok = menu_check(menus); !ok) return std::unexpected(ok.error());
  // Each top-level entry must hold items; a top-level separator or plain item fails here, though
  // menu_check let it pass.
  for (const auto& menu : menus)
    if (menu.items.empty())
      return std::unexpected("menu: the bar holds \"" + menu.label + "\", which is no menu");
  return std::shared_ptr<MenuBar>(new MenuBar(std::move(menus), std::move(handler)));
}

MenuBar::MenuBar(std::vector<MenuItem> menus, MenuHandler handler)
    : menus_(std::move(menus)), handler_(std::move(handler)) {}

// Builds the bar once. ref_sink takes the floating reference, so the bar outlives removal from a
// window.
GtkWidget* MenuBar::widget() {
  if (bar_) return bar_;
  bar_ = gtk_menu_bar_new();
  g_object_ref_sink(bar_);
  for (const auto& menu : menus_) gtk_menu_shell_append(GTK_MENU_SHELL(bar_), build_item(menu, &handler_));
  gtk_widget_show_all(bar_);
  return bar_;
}

MenuBar::~MenuBar() {
  if (!bar_) return;
  // The bar may still sit in a window; either way our reference goes, and the activations with their widgets.
  if (GtkWidget* parent = gtk_widget_get_parent(bar_)) gtk_container_remove(GTK_CONTAINER(parent), bar_);
  g_object_unref(bar_);
}

// Opens the first enabled top-level menu whose mnemonic letter matches, building the bar if
// needed; false when none matches.
bool MenuBar::open_menu(char letter) {
  letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget()));
  bool opened = false;
  std::size_t i = 0;
  for (GList* l = children; l && i < menus_.size(); l = l->next, ++i) {
    if (mnemonic_letter(menus_[i].label) == letter && menus_[i].enabled) {
      // As the menu's own mnemonic opens it: popped up with its first item selected and the keyboard taken,
      // so an item's letter chooses it and the arrows move.
      gtk_widget_mnemonic_activate(GTK_WIDGET(l->data), FALSE);
      opened = true;
      break;
    }
  }
  g_list_free(children);
  return opened;
}

// False for a missing or insensitive item. Otherwise gtk_menu_item_activate emits activate, which
// reaches the handler with the id.
bool MenuBar::activate(const std::string& id) {
  GtkWidget* item = find_item(widget(), menus_, id);
  if (!item || !gtk_widget_is_sensitive(item)) return false;
  gtk_menu_item_activate(GTK_MENU_ITEM(item));
  return true;
}

// Replacing the bar drops the old one, whose destructor removes it from any window once no other
// holder keeps it.
void menu_bar_set(std::shared_ptr<MenuBar> bar) {
  application_bar() = std::move(bar);
}
std::shared_ptr<MenuBar> menu_bar_get() {
  return application_bar();
}

}  // namespace shell
