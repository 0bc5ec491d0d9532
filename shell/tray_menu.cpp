/*
 * Flattens the menu tree into a vector of nodes whose index is the dbusmenu id, with node 0 as the
 * root. dbusmenu_call dispatches the panel's calls by method name over that vector, building
 * replies through properties and layout. Events are checked against the ids, and clicks on enabled
 * leaf items go to the caller's callback.
 */
#include "shell/tray_menu.hpp"

namespace shell {
namespace {

// Numbering is depth-first and takes an id before the children, so items A(B, C), D get A=1, B=2,
// C=3, D=4. Each node keeps a pointer to its MenuItem in items.
void add_nodes(std::vector<MenuNode>& nodes, int parent, const std::vector<MenuItem>& items) {
  for (const auto& item : items) {
    const int id = static_cast<int>(nodes.size());
    nodes.push_back({&item, {}});
    nodes[parent].children.push_back(id);
    if (!item.items.empty()) add_nodes(nodes, id, item.items);
  }
}

bool wanted(GVariant* names, const char* name) {
  // A null or empty name list means every property is wanted.
  if (!names || g_variant_n_children(names) == 0) return true;
  GVariantIter iter;
  const char* n;
  g_variant_iter_init(&iter, names);
  while (g_variant_iter_next(&iter, "&s", &n))
    if (g_strcmp0(n, name) == 0) return true;
  return false;
}

// The root yields only children-display, and a separator only its type. Other items yield a label,
// enabled, visible and, with sub-items, children-display.
GVariant* properties(const std::vector<MenuNode>& nodes, int id, GVariant* names) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  const MenuNode& node = nodes[id];
  auto add = [&](const char* name, GVariant* value) {
    if (wanted(names, name))
      g_variant_builder_add(&b, "{sv}", name, value);
    else
      g_variant_unref(g_variant_ref_sink(value));
  };
  if (!node.item) {
    add("children-display", g_variant_new_string("submenu"));
  } else if (node.item->separator) {
    add("type", g_variant_new_string("separator"));
  } else {
    add("label", g_variant_new_string(mnemonic_label(node.item->label).c_str()));
    add("enabled", g_variant_new_boolean(node.item->enabled));
    add("visible", g_variant_new_boolean(true));
    if (!node.item->items.empty()) add("children-display", g_variant_new_string("submenu"));
  }
  return g_variant_builder_end(&b);
}

// A depth of -1 means no limit, 0 means no children, and n means n levels. Depth 1 from the root
// gives the top items with empty child lists. Each child is wrapped as a v.
GVariant* layout(const std::vector<MenuNode>& nodes, int id, int depth, GVariant* names) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (depth != 0)
    for (int child : nodes[id].children)
      g_variant_builder_add(&children, "v", layout(nodes, child, depth < 0 ? -1 : depth - 1, names));
  return g_variant_new("(i@a{sv}@av)", id, properties(nodes, id, names), g_variant_builder_end(&children));
}

bool valid(const std::vector<MenuNode>& nodes, int id) {
  return id >= 0 && id < static_cast<int>(nodes.size());
}

// A click on a leaf item that is enabled goes to clicked.
bool event(const std::vector<MenuNode>& nodes, int id, const char* event_id,
           const std::function<void(const std::string&)>& clicked) {
  // It returns false only for an unknown id. Other event names, separators, submenus and disabled
  // items are accepted and ignored.
  if (!valid(nodes, id)) return false;
  const MenuItem* item = nodes[id].item;
  if (g_strcmp0(event_id, "clicked") == 0 && item && !item->separator && item->items.empty() && item->enabled)
    clicked(item->id);
  return true;
}

}  // namespace

std::vector<MenuNode> dbusmenu_nodes(const std::vector<MenuItem>& items) {
  // Node 0 is built with a null item, which marks the root.
  std::vector<MenuNode> nodes(1);
  add_nodes(nodes, 0, items);
  return nodes;
}

void dbusmenu_call(const std::vector<MenuNode>& nodes, const char* method, GVariant* params,
                   GDBusMethodInvocation* invocation,
                   const std::function<void(const std::string&)>& clicked) {
  if (g_strcmp0(method, "GetLayout") == 0) {
    gint32 parent, depth;
    GVariant* names;
    // @as hands back a reference to names, so every path below must unref it.
    g_variant_get(params, "(ii@as)", &parent, &depth, &names);
    if (!valid(nodes, parent)) {
      g_variant_unref(names);
      return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                   "no menu item %d", parent);
    }
    GVariant* tree = layout(nodes, parent, depth, names);
    g_variant_unref(names);
    // The revision reported is fixed at 1.
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", 1u, tree));
  }
  if (g_strcmp0(method, "GetGroupProperties") == 0) {
    GVariant *ids, *names;
    g_variant_get(params, "(@ai@as)", &ids, &names);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    GVariantIter iter;
    gint32 id;
    g_variant_iter_init(&iter, ids);
    // Unknown ids are skipped, not reported as errors.
    while (g_variant_iter_next(&iter, "i", &id))
      if (valid(nodes, id)) g_variant_builder_add(&b, "(i@a{sv})", id, properties(nodes, id, names));
    g_variant_unref(ids);
    g_variant_unref(names);
    return g_dbus_method_invocation_return_value(invocation,
                                                 g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
  }
  if (g_strcmp0(method, "GetProperty") == 0) {
    gint32 id;
    const char* name;
    g_variant_get(params, "(i&s)", &id, &name);
    GVariant* value = nullptr;
    if (valid(nodes, id)) {
      GVariant* props = properties(nodes, id, nullptr);
      // The full property set is built, then searched. A name the item lacks, such as "label" on a
      // separator, ends in the error below.
      value = g_variant_lookup_value(props, name, nullptr);
      // The builder's result is floating; sinking and then unreffing frees it.
      g_variant_unref(g_variant_ref_sink(props));
    }
    if (!value)
      return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                   "no property %s on item %d", name, id);
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  }
  if (g_strcmp0(method, "Event") == 0) {
    gint32 id;
    const char* event_id;
    // The data and timestamp are read past and not kept.
    g_variant_get(params, "(i&svu)", &id, &event_id, nullptr, nullptr);
    if (!event(nodes, id, event_id, clicked))
      return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                   "no menu item %d", id);
    return g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  if (g_strcmp0(method, "EventGroup") == 0) {
    GVariantIter* iter;
    g_variant_get(params, "(a(isvu))", &iter);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id;
    const char* event_id;
    // Each id with no node goes into the error list. The others are handled in order.
    while (g_variant_iter_next(iter, "(i&svu)", &id, &event_id, nullptr, nullptr))
      if (!event(nodes, id, event_id, clicked)) g_variant_builder_add(&errors, "i", id);
    g_variant_iter_free(iter);
    return g_dbus_method_invocation_return_value(invocation,
                                                 g_variant_new("(@ai)", g_variant_builder_end(&errors)));
  }
  // This answers that no update is needed.
  if (g_strcmp0(method, "AboutToShow") == 0)
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", false));
  if (g_strcmp0(method, "AboutToShowGroup") == 0)
    return g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new("ai", nullptr), g_variant_new("ai", nullptr)));
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                        method);
}

// Reports protocol version 3, left-to-right text, normal status and an empty icon theme path. Any
// other name gets null.
GVariant* dbusmenu_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                            GError**, gpointer) {
  if (g_strcmp0(name, "Version") == 0) return g_variant_new_uint32(3);
  if (g_strcmp0(name, "TextDirection") == 0) return g_variant_new_string("ltr");
  if (g_strcmp0(name, "Status") == 0) return g_variant_new_string("normal");
  if (g_strcmp0(name, "IconThemePath") == 0) return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

}  // namespace shell
