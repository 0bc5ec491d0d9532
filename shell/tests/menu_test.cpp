/*
 * Tests the menu model. It checks how ampersand labels turn into GTK mnemonic labels and letters,
 * which trees menu_check refuses and with what message, and how MenuBar builds GTK widgets. Those
 * widgets route activation by item id, show accelerators and open a submenu from its mnemonic
 * letter. Widget tests go through MenuBarTest, which skips when GTK cannot open a display. The
 * last test checks that menu_bar_set holds one bar at a time and releases the one before.
 */
#include "shell/menu.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "tests/tray/system_leaks.hpp"

namespace {

using shell::MenuItem;

std::vector<MenuItem> sample() {
  return {
      MenuItem::submenu("&File", {MenuItem::item("open", "&Open...", "CmdOrCtrl+O"),
                                  MenuItem::separator_item(), MenuItem::item("exit", "E&xit")}),
      MenuItem::submenu("&Tools", {MenuItem::item("settings", "&Options...")}),
      MenuItem::submenu("&Help", {MenuItem::item("help", "&View Help", "F1")}),
  };
}

class MenuBarTest : public testing::Test {
 protected:
  void SetUp() override {
    // Only the fixture's tests skip here; MenuLabel and MenuCheck use plain TEST and need no
    // display.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display to make widgets on";
  }
};

TEST(MenuLabel, AmpersandsBecomeGtkMnemonics) {
  // Each case gives the label, the GTK label expected and the lowercase letter expected, with 0
  // for none. A doubled ampersand stays a literal one. A lone underscore is doubled so GTK does
  // not read it as a mnemonic. A trailing ampersand with nothing after it gives no letter.
  const struct {
    const char* label;
    const char* gtk;
    char letter;
  } cases[] = {
      {"E&xit", "E_xit", 'x'},
      {"&Open...", "_Open...", 'o'},
      {"Salt && &Pepper", "Salt & _Pepper", 'p'},
      {"snake_case", "snake__case", 0},
      {"trailing&", "trailing_", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::mnemonic_label(c.label), c.gtk) << c.label;
    EXPECT_EQ(shell::mnemonic_letter(c.label).value_or(0), c.letter) << c.label;
  }
}

TEST(MenuCheck, RefusesMenusThatCannotBeMade) {
  // Each menu breaks one rule: an empty id, the same id in two different submenus, or an unknown
  // accelerator modifier. The second case shows the id check spans the whole tree.
  const struct {
    std::vector<MenuItem> menus;
    const char* error;
  } cases[] = {
      {{MenuItem::submenu("&File", {MenuItem::item("", "&Open")})}, "menu: the item \"&Open\" has no id"},
      {{MenuItem::submenu("&A", {MenuItem::item("x", "One")}),
        MenuItem::submenu("&B", {MenuItem::item("x", "Two")})},
       "menu: the id x is used twice"},
      {{MenuItem::submenu("&File", {MenuItem::item("o", "&Open", "Hyper+O")})},
       "menu: can't read the accelerator Hyper+O"},
  };
  for (const auto& c : cases) {
    auto checked = shell::menu_check(c.menus);
    ASSERT_FALSE(checked) << c.error;
    EXPECT_EQ(checked.error(), c.error);
  }
  // The sample passes, so each refusal above comes from its own defect and not from anything
  // shared with it.
  EXPECT_TRUE(shell::menu_check(sample()));
}

TEST_F(MenuBarTest, ItemsReachTheHandlerByIdAndShowTheirAccelerators) {
  std::vector<std::string> chosen;
  auto bar = shell::MenuBar::create(sample(), [&](const std::string& id) { chosen.push_back(id); });
  ASSERT_TRUE(bar) << bar.error();
  // activate returns whether some item has that id; only matched ids reach the handler, so the
  // unknown id adds nothing to chosen.
  EXPECT_TRUE((*bar)->activate("exit"));
  EXPECT_TRUE((*bar)->activate("help"));
  EXPECT_FALSE((*bar)->activate("nothing"));
  EXPECT_EQ(chosen, (std::vector<std::string>{"exit", "help"}));

  // The File menu's first item shows Ctrl+O and its label carries the mnemonic.
  GList* tops = gtk_container_get_children(GTK_CONTAINER((*bar)->widget()));
  ASSERT_EQ(g_list_length(tops), 3u);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(tops->data)), "_File");
  GtkWidget* file = gtk_menu_item_get_submenu(GTK_MENU_ITEM(tops->data));
  GList* items = gtk_container_get_children(GTK_CONTAINER(file));
  ASSERT_EQ(g_list_length(items), 3u);
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(g_list_nth_data(items, 1)));
  guint key = 0;
  GdkModifierType mods{};
  // CmdOrCtrl+O is expected to become the Control modifier with the lowercase key o, read from the
  // accel label inside the first File item.
  gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(items->data))), &key, &mods);
  EXPECT_EQ(key, static_cast<guint>(GDK_KEY_o));
  EXPECT_EQ(mods, GDK_CONTROL_MASK);
  g_list_free(items);
  g_list_free(tops);
}

TEST_F(MenuBarTest, OpensTheMenuWithTheMnemonicLetter) {
  auto bar = shell::MenuBar::create(sample(), nullptr);
  ASSERT_TRUE(bar);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), (*bar)->widget());
  gtk_widget_show_all(window);
  // Uppercase 'T' opens _Tools, so matching ignores case; 'z' matches no top-level mnemonic and
  // returns false.
  EXPECT_TRUE((*bar)->open_menu('T'));
  GtkWidget* selected = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL((*bar)->widget()));
  ASSERT_NE(selected, nullptr);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(selected)), "_Tools");
  // Open for the keyboard: the menu is up with its first item selected.
  GtkWidget* tools = gtk_menu_item_get_submenu(GTK_MENU_ITEM(selected));
  EXPECT_TRUE(gtk_widget_get_visible(tools));
  GtkWidget* first = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(tools));
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(first)), "_Options...");
  gtk_menu_shell_deactivate(GTK_MENU_SHELL((*bar)->widget()));
  EXPECT_FALSE((*bar)->open_menu('z'));
  gtk_widget_destroy(window);
}

TEST_F(MenuBarTest, SettingABarDropsTheOneBefore) {
  auto first = shell::MenuBar::create(sample(), nullptr);
  auto second = shell::MenuBar::create(sample(), nullptr);
  ASSERT_TRUE(first && second);
  // The weak pointer watches the first bar without owning it. After the move, menu_bar_set holds
  // its only reference, so expired() shows it was released when the second bar was set.
  std::weak_ptr<shell::MenuBar> old = *first;
  shell::menu_bar_set(std::move(*first));
  shell::menu_bar_set(*second);
  EXPECT_TRUE(old.expired());
  EXPECT_EQ(shell::menu_bar_get(), *second);
  // Setting null leaves no bar held for later tests.
  shell::menu_bar_set(nullptr);
}

}  // namespace
