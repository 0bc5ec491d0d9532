#pragma once
// The tray icon's menu as dbusmenu speaks it: the items numbered in menu order, and the answers to the
// panel's calls on the menu object. Main thread only.

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/menu.hpp"

namespace shell {

// Node 0 is the root, the others are the items numbered in menu order.
struct MenuNode {
  const MenuItem* item = nullptr;
  std::vector<int> children;
};

// The nodes point into items, which must outlive them.
std::vector<MenuNode> dbusmenu_nodes(const std::vector<MenuItem>& items);

// Answers one call on the menu object. A click on a leaf item that is enabled is handed to clicked with the
// item's id, while the call is still running: clicked must leave the program's handler for later.
void dbusmenu_call(const std::vector<MenuNode>& nodes, const char* method, GVariant* params,
                   GDBusMethodInvocation* invocation, const std::function<void(const std::string&)>& clicked);

// The menu object's properties, in the form of a GDBus property getter; null for a name it does not have.
GVariant* dbusmenu_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                            GError**, gpointer);

}  // namespace shell
