/*
 * Tests the tray: picking and decoding an entry from an ICO file, and turning RGBA pixels into
 * ARGB byte order. It also tests a Tray that registers with a fake panel over a PrivateBus
 * environment registered once for the whole program. The bus tests read the icon's properties,
 * send activation and menu events as a panel would, and turn the loop with turn_until until
 * callbacks arrive. They also check registering again after the watcher restarts, one icon per id,
 * removal from inside a handler, and refusal of a bad menu.
 */
#include "shell/tray.hpp"

#include <fstream>
#include <iterator>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "tests/tray/fake_panel.hpp"
#include "tests/tray/private_bus.hpp"

namespace {

using fakes::Panel;
using shell::IcoEntry;
using shell::Image;
using shell::MenuItem;

std::vector<std::uint8_t> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(IcoPick, NarrowestWideEnoughElseWidest) {
  std::vector<IcoEntry> entries;
  // Entries run widest first, as in the tray icon files checked below.
  for (int w : {64, 48, 40, 32, 24, 20, 16}) entries.push_back({w, w, 0, 1});
  const struct {
    int wanted;
    int width;
  } cases[] = {{16, 16}, {20, 20}, {24, 24}, {32, 32}, {18, 20}, {36, 40}, {72, 64}, {1, 16}};
  for (const auto& c : cases) {
    auto i = shell::ico_pick(entries, c.wanted);
    ASSERT_TRUE(i) << c.wanted;
    EXPECT_EQ(entries[*i].width, c.width) << c.wanted;
  }
  // Ties: the first of the narrow ones, the last of the widest ones.
  std::vector<IcoEntry> ties{{32, 32, 1, 1}, {32, 32, 2, 1}, {16, 16, 3, 1}, {16, 16, 4, 1}};
  // For 20 the 32s are the narrowest wide enough and index 0 is picked. For 64 nothing fits and
  // the later 32, index 1, is picked. For 16 the first 16, index 2, is picked.
  EXPECT_EQ(*shell::ico_pick(ties, 20), 0u);
  EXPECT_EQ(*shell::ico_pick(ties, 64), 1u);
  EXPECT_EQ(*shell::ico_pick(ties, 16), 2u);
  // An empty list gives no index.
  EXPECT_FALSE(shell::ico_pick({}, 16));
}

TEST(IcoDirectory, ReadsEntriesAndRefusesBrokenFiles) {
  // One entry: width byte 0 (256), height 1, 4 bytes at offset 22.
  std::vector<std::uint8_t> ico{0, 0, 1, 0, 1, 0,  0, 1, 0, 0, 1, 0, 32,
                                0, 4, 0, 0, 0, 22, 0, 0, 0, 9, 9, 9, 9};
  auto entries = shell::ico_directory(ico);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].width, 256);
  EXPECT_EQ((*entries)[0].height, 1);
  EXPECT_EQ((*entries)[0].offset, 22u);

  // Each case changes one copy of the good file, so a refusal comes from that change alone.
  auto broken = [&](auto change) {
    auto copy = ico;
    change(copy);
    return !shell::ico_directory(copy);
  };
  EXPECT_TRUE(broken([](auto& f) { f[2] = 2; }));      // a cursor file, not an icon
  EXPECT_TRUE(broken([](auto& f) { f.resize(20); }));  // directory cut short
  EXPECT_TRUE(broken([](auto& f) { f[14] = 5; }));     // image runs past the end
  EXPECT_TRUE(broken([](auto& f) { f[4] = 0; }));      // no entries
  EXPECT_FALSE(shell::ico_image(ico, 16));             // the entry is no image
}

TEST(IcoImage, DecodesOurTrayImagesAtTheWantedWidth) {
  for (const char* name : {"tray-light.ico", "tray-dark.ico"}) {
    const auto file = slurp(std::string(QUILLMAR_ICONS) + "/" + name);
    auto entries = shell::ico_directory(file);
    ASSERT_TRUE(entries) << name;
    std::vector<int> widths;
    for (const auto& e : *entries) widths.push_back(e.width);
    EXPECT_EQ(widths, (std::vector<int>{64, 48, 40, 32, 24, 20, 16})) << name;
    for (int wanted : {16, 18, 72}) {
      auto image = shell::ico_image(file, wanted);
      ASSERT_TRUE(image) << name << " " << wanted;
      // Expected sizes follow ico_pick over these widths: 16 is exact, 18 rounds up to 20, and 72
      // drops to the widest, 64.
      const int want = wanted == 18 ? 20 : wanted == 72 ? 64 : 16;
      EXPECT_EQ(image->width, want);
      EXPECT_EQ(image->height, want);
      // Four bytes per pixel, so 20 by 20 gives 1600 bytes.
      EXPECT_EQ(image->rgba.size(), static_cast<std::size_t>(want * want * 4));
    }
  }
}

TEST(Argb32, ReordersToAlphaRedGreenBlue) {
  Image image{2, 1, {1, 2, 3, 4, 0xa, 0xb, 0xc, 0xd}};
  // Each pixel's last byte moves to the front: 1,2,3,4 becomes 4,1,2,3.
  EXPECT_EQ(shell::argb32_big_endian(image), (std::vector<std::uint8_t>{4, 1, 2, 3, 0xd, 0xa, 0xb, 0xc}));
}

using fakes::turn_until;

// Registering at static initialisation makes gtest set up PrivateBus before any test and tear it
// down after all. The pointer is kept only for that effect.
[[maybe_unused]] testing::Environment* const kBus = testing::AddGlobalTestEnvironment(new fakes::PrivateBus);

std::vector<MenuItem> tray_menu() {
  // The panel is expected to number these 1, 2 and 3 in order, separator included.
  return {MenuItem::item("show", "&Show app"), MenuItem::separator_item(), MenuItem::item("exit", "E&xit")};
}

// Labels and types of the top level of a GetLayout answer, in order.
std::vector<std::pair<std::string, std::string>> top_level(GVariant* layout_reply) {
  // The reply is read as (revision, layout), the layout as (id, properties, children), each child
  // a boxed variant of the same shape.
  GVariant* tree = g_variant_get_child_value(layout_reply, 1);
  GVariant* children = g_variant_get_child_value(tree, 2);
  std::vector<std::pair<std::string, std::string>> out;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    GVariant* props = g_variant_get_child_value(child, 1);
    const char *label = "", *type = "";
    // A lookup that misses leaves label or type empty, which is how a plain item shows no type.
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "type", "&s", &type);
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    // Rows read id:label, so the unlabelled separator shows as 2:.
    out.emplace_back(std::to_string(id) + ":" + label, type);
    // Each get_child_value and get_variant call returned a new reference, released here.
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(tree);
  return out;
}

TEST(Tray, SpeaksToThePanelOverTheBus) {
  Panel panel;
  panel.own_watcher();
  std::vector<std::string> chosen;
  std::vector<shell::TrayEvent> events;
  auto made = shell::Tray::create({"main", "app", tray_menu(), Image{1, 1, {0x10, 0x20, 0x30, 0xff}}, false,
                                   [&](const std::string& id) { chosen.push_back(id); },
                                   [&](const shell::TrayEvent& e) { events.push_back(e); }});
  ASSERT_TRUE(made) << made.error();
  shell::Tray* tray = *made;
  const std::string name = tray->bus_name();
  // The bus name carries the process id, followed by further characters after a dash.
  EXPECT_TRUE(name.starts_with("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-"));
  // Registration reaches the fake watcher only as the loop turns, so the test turns it until the
  // name is recorded.
  turn_until([&] { return !panel.registered.empty(); });
  EXPECT_EQ(panel.registered, std::vector<std::string>{name});

  // What the panel reads to draw the icon.
  EXPECT_EQ(panel.property_text(name, "IconPixmap"), "[(1, 1, [0xff, 0x10, 0x20, 0x30])]");
  EXPECT_EQ(panel.property_text(name, "ItemIsMenu"), "false");
  EXPECT_EQ(panel.property_text(name, "Id"), "'main'");
  EXPECT_EQ(panel.property_text(name, "ToolTip"), "('', [], 'app', '')");
  EXPECT_EQ(panel.property_text(name, "Menu"), "'/MenuBar'");

  // A left click arrives as Activate.
  g_variant_unref(panel.call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                             g_variant_new("(ii)", 5, 7)));
  turn_until([&] { return !events.empty(); });
  EXPECT_EQ(events[0].kind, shell::TrayEvent::Kind::click);
  EXPECT_EQ(events[0].button, shell::TrayEvent::Button::left);
  EXPECT_EQ(events[0].state, shell::TrayEvent::State::up);

  // The menu through dbusmenu: its layout, then a click on Exit.
  GVariant* layout = panel.call(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_TRUE(layout);
  using Row = std::pair<std::string, std::string>;
  // Labels reach the panel with GTK underscore mnemonics, and ids follow menu order from 1.
  EXPECT_EQ(top_level(layout), (std::vector<Row>{{"1:_Show app", ""}, {"2:", "separator"}, {"3:E_xit", ""}}));
  g_variant_unref(layout);
  // Clicking id 3, Exit, reaches the handler. The separator click at id 2 is answered but picks
  // nothing, and id 99 is an error, so chosen holds only exit.
  g_variant_unref(panel.call(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", 3, "clicked", g_variant_new_int32(0), 0u)));
  g_variant_unref(
      panel.call(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", 2, "clicked", g_variant_new_int32(0), 0u)));  // separator
  std::string error;
  EXPECT_FALSE(panel.call(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                          g_variant_new("(isvu)", 99, "clicked", g_variant_new_int32(0), 0u), &error));
  turn_until([&] { return !chosen.empty(); });
  EXPECT_EQ(chosen, std::vector<std::string>{"exit"});

  // A new image is announced and read back.
  ASSERT_TRUE(tray->set_image(Image{1, 1, {1, 2, 3, 4}}));
  turn_until([&] { return panel.new_icons > 0; });
  EXPECT_EQ(panel.property_text(name, "IconPixmap"), "[(1, 1, [0x04, 0x01, 0x02, 0x03])]");
  EXPECT_FALSE(tray->set_image(Image{2, 2, {1, 2, 3, 4}}));

  // The panel restarts: the icon registers again.
  panel.drop_watcher();
  panel.own_watcher();
  turn_until([&] { return panel.registered.size() == 2; });
  EXPECT_EQ(panel.registered[1], name);

  // A second icon by the same id is refused; removing the icon takes it off the bus.
  EXPECT_FALSE(shell::Tray::create({"main", "app", tray_menu(), std::nullopt, false, nullptr, nullptr}));
  EXPECT_TRUE(shell::tray_remove("main"));
  EXPECT_EQ(shell::tray_find("main"), nullptr);
  // Removal releases the bus name; a second removal finds nothing and returns false.
  EXPECT_FALSE(panel.has_owner(name));
  EXPECT_FALSE(shell::tray_remove("main"));
}

TEST(Tray, HandlerMayRemoveItsOwnIcon) {
  Panel panel;
  bool removed = false;
  auto made =
      shell::Tray::create({"solo", "app", tray_menu(), std::nullopt, false,
                           [&](const std::string&) { removed = shell::tray_remove("solo"); }, nullptr});
  ASSERT_TRUE(made);
  const std::string name = (*made)->bus_name();
  // Waiting for the name to be owned gives the event call below an owner to reach.
  turn_until([&] { return panel.has_owner(name); });
  g_variant_unref(panel.call(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", 3, "clicked", g_variant_new_int32(0), 0u)));
  turn_until([&] { return removed; });
  // The name is gone, so removal from inside the icon's own callback took effect.
  EXPECT_FALSE(panel.has_owner(name));
}

TEST(Tray, RefusesAMenuThatCannotBeMade) {
  // Duplicate ids in the tray menu fail creation with the same message menu_check gives, and
  // nothing is left under the id.
  auto made = shell::Tray::create({"bad",
                                   "app",
                                   {MenuItem::item("x", "A"), MenuItem::item("x", "B")},
                                   std::nullopt,
                                   false,
                                   nullptr,
                                   nullptr});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "menu: the id x is used twice");
  EXPECT_EQ(shell::tray_find("bad"), nullptr);
}

}  // namespace
