// The program's tray, menu bar and theme watcher, driven as a desktop would: a panel and a settings portal on
// a private session bus, the registry in a temporary file, the application on a GLib main loop.

#include "src/lifecycle.hpp"

#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/registry_store.hpp"
#include "shell/menu.hpp"
#include "tests/tray/fake_panel.hpp"
#include "tests/tray/fake_portal.hpp"
#include "tests/tray/private_bus.hpp"
#include "tests/tray/system_leaks.hpp"

namespace lifecycle = quillmar_lib::lifecycle;
namespace registry = platform::registry;

// The window module's reveal, counted: the tray's Show item and a left click end here.
std::atomic<int> g_reveals = 0;
namespace quillmar_lib::window {
// The test defines this function itself, so every reveal is counted in g_reveals.
void window_reveal(shell::App&) {
  ++g_reveals;
}
}  // namespace quillmar_lib::window

namespace {

// The user's registry in a file of the test's own, set before anything opens it.
class RegistryFile : public testing::Environment {
 public:
  void SetUp() override {
    // Using the process id in the name keeps the folder apart from those of other runs.
    dir_ = std::filesystem::temp_directory_path() / ("tray-registry-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    // Setting this in SetUp, before any test runs, means the store is opened on this file.
    setenv("QUILLMAR_REGISTRY", (dir_ / "registry.json").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

 private:
  std::filesystem::path dir_;
};
// googletest owns these environments and sets them up in the order they are registered.
[[maybe_unused]] testing::Environment* const kRegistry = testing::AddGlobalTestEnvironment(new RegistryFile);
[[maybe_unused]] testing::Environment* const kBus = testing::AddGlobalTestEnvironment(new fakes::PrivateBus);

// An application loop on GLib's default main context, where the tray's D-Bus objects are served.
class GlibLoop : public shell::EventLoop {
 public:
  // Passing nullptr as the context puts this loop on GLib's default main context.
  GlibLoop() : loop_(g_main_loop_new(nullptr, false)) {}
  ~GlibLoop() override { g_main_loop_unref(loop_); }
  void run() override { g_main_loop_run(loop_); }
  void stop() override { g_main_loop_quit(loop_); }
  void post(std::move_only_function<void()> fn) override {
    using Fn = std::move_only_function<void()>;
    // The function moves to the heap and runs once from an idle source. The destroy notifier frees
    // it whether or not it ran.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer f) -> gboolean {
          (*static_cast<Fn*>(f))();
          return G_SOURCE_REMOVE;
        },
        new Fn(std::move(fn)), +[](gpointer f) { delete static_cast<Fn*>(f); });
  }
  std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }
  // Every event is recorded. Only the label "main" counts as delivered.
  bool emit(std::string_view label, std::string_view event, const shell::Json& payload) override {
    std::lock_guard lock(mutex_);
    emitted_.push_back(std::string(label) + " " + std::string(event) + " " + payload.dump());
    return label == "main";
  }
  std::vector<std::string> emitted() {
    std::lock_guard lock(mutex_);
    return emitted_;
  }

 private:
  GMainLoop* loop_;
  std::mutex mutex_;
  std::vector<std::string> emitted_;
};

void set_light_value(std::optional<registry::Value> value) {
  auto& store = registry::Store::user();
  // With a value, the value is written. With none, the value is removed, which leaves the store
  // with no stored theme.
  if (value)
    ASSERT_EQ(store.set(lifecycle::kPersonalizeKey, lifecycle::kLightValue, *value), 0);
  else
    store.remove_value(lifecycle::kPersonalizeKey, lifecycle::kLightValue);
}

registry::Value dword(std::uint32_t v) {
  // Little-endian: for example, 1 becomes the bytes {1, 0, 0, 0}.
  return {registry::Type::dword,
          {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}};
}

// What the panel should read for an image.
std::string pixmap_text(const std::optional<shell::Image>& image) {
  const auto argb = shell::argb32_big_endian(*image);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add(&b, "(ii@ay)", image->width, image->height,
                        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  // The builder's result is floating. ref_sink gives printed() a reference it owns and then drops.
  return fakes::printed(g_variant_ref_sink(g_variant_builder_end(&b)));
}

std::string read_pixmap(fakes::Panel& panel, const std::string& name) {
  return panel.property_text(name, "IconPixmap");
}

TEST(MenuEnable, AlwaysAnswersTheFixedError) {
  const struct {
    const char *menu, *item;
    bool enabled;
    const char* error;
  } cases[] = {
      {"File", "Open", true, "no menu bar the page reaches for Open in File"},
      {"", "", false, "no menu bar the page reaches for  in "},
  };
  for (const auto& c : cases) {
    auto answer = lifecycle::menu_enable(c.menu, c.item, c.enabled);
    ASSERT_FALSE(answer);
    // The menu and item names are put into the text as given, so empty names leave the double
    // spaces seen in the second case.
    EXPECT_EQ(answer.error(), c.error);
  }
}

TEST(TrayIconPick, TakesOurImagesByWidthAndTheme) {
  const struct {
    int wanted, width;
  } cases[] = {{16, 16}, {20, 20}, {24, 24}, {32, 32}, {18, 20}, {36, 40}, {72, 64}};
  for (const auto& c : cases) {
    auto light = lifecycle::tray_icon_pick(true, c.wanted);
    auto dark = lifecycle::tray_icon_pick(false, c.wanted);
    ASSERT_TRUE(light && dark) << c.wanted;
    EXPECT_EQ(light->width, c.width);
    EXPECT_EQ(dark->width, c.width);
    // For each width, the light and dark images have different pixels.
    EXPECT_NE(light->rgba, dark->rgba);
  }
}

TEST(ThemeValue, StoreFirstThenTheDesktop) {
  const struct {
    std::optional<registry::Value> stored;
    std::optional<std::uint32_t> portal_scheme;  // nothing: no portal on the bus
    std::optional<std::uint32_t> value;
  } cases[] = {
      {dword(1), 1, 1u},
      {dword(0), 2, 0u},
      {dword(7), std::nullopt, 7u},
      // A value of another type is no DWORD: dark, whatever the desktop prefers.
      {registry::Value{registry::Type::sz, registry::text_data("1")}, 2, std::nullopt},
      {std::nullopt, 2, 1u},
      {std::nullopt, 1, 0u},
      {std::nullopt, 0, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    set_light_value(c.stored);
    // The portal is rebuilt for each case and destroyed at the end of it, so a case without one
    // really has none on the bus.
    std::optional<fakes::FakePortal> portal;
    if (c.portal_scheme) portal.emplace(*c.portal_scheme);
    EXPECT_EQ(lifecycle::theme_value(), c.value)
        << (c.stored ? "stored" : "absent") << " portal " << c.portal_scheme.value_or(99);
  }
  // The stored value is removed so that later tests start without it.
  set_light_value(std::nullopt);
}

// The whole tray as the program makes it: registered with the panel, its image following the theme live, a
// left click and Show revealing the window, Exit ending the application once with code 0.
TEST(TrayLifecycle, FollowsTheThemeAndEndsOnExit) {
  set_light_value(std::nullopt);
  // No preference and nothing stored means the tray starts dark.
  fakes::FakePortal portal(0);  // the desktop has no preference: dark
  const int wanted = shell::small_icon_width();
  const std::string dark = pixmap_text(lifecycle::tray_icon_pick(false, wanted));
  const std::string light = pixmap_text(lifecycle::tray_icon_pick(true, wanted));

  GlibLoop loop;
  shell::App app(loop, 1);
  std::vector<shell::RunEvent> events;
  // The tray is made during setup, with the theme as it is at that moment.
  app.on_setup([](shell::App& a) { return lifecycle::tray_create(a, lifecycle::theme_value()); });

  std::thread desktop([&] {
    // The panel gets its own context on its own thread, so its calls and the tray's answers on the
    // default context never wait on each other.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    {
      fakes::Panel panel;
      panel.own_watcher();
      fakes::turn_until([&] { return !panel.registered.empty(); });
      const std::string name = panel.registered[0];
      EXPECT_EQ(read_pixmap(panel, name), dark);
      EXPECT_EQ(panel.property_text(name, "Title"), "'quillmar'");

      portal.set_scheme(2);  // the desktop turns light
      fakes::turn_until([&] { return read_pixmap(panel, name) == light; });
      // The stored value overrides the desktop, which still prefers light.
      set_light_value(dword(0));  // the store's value wins over the desktop's
      fakes::turn_until([&] { return read_pixmap(panel, name) == dark; });
      set_light_value(dword(1));
      fakes::turn_until([&] { return read_pixmap(panel, name) == light; });

      g_variant_unref(panel.call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                 g_variant_new("(ii)", 0, 0)));
      // Activate is the left click, and it reveals the window once.
      fakes::turn_until([] { return g_reveals == 1; });
      // A middle click is no left click.
      g_variant_unref(panel.call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                 "SecondaryActivate", g_variant_new("(ii)", 0, 0)));

      // Parent 0 with depth −1 asks for the whole menu with every property.
      GVariant* layout = panel.call(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                    g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
      EXPECT_EQ(
          fakes::printed(layout),
          "(1, (0, {'children-display': <'submenu'>}, [<(1, {'label': <'_Show quillmar'>, 'enabled': "
          "<true>, 'visible': <true>}, @av [])>, <(2, {'type': <'separator'>}, @av [])>, <(3, {'label': "
          "<'E_xit'>, 'enabled': <true>, 'visible': <true>}, @av [])>]))");

      auto click = [&](int id) {
        g_variant_unref(panel.call(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                                   g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u)));
      };
      click(1);  // Show
      fakes::turn_until([] { return g_reveals == 2; });
      click(3);  // Exit
      // Exit removes the tray. The name leaving the bus shows the icon is gone, and it also ends
      // the desktop thread.
      fakes::turn_until([&] { return !panel.has_owner(name); });
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  });

  const int code = app.run([&](shell::App& a, shell::RunEvent event) {
    events.push_back(event);
    // The tray is removed on exit, which is why the panel sees the name go away.
    if (event == shell::RunEvent::exit) lifecycle::tray_remove(a);
  });
  desktop.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(events, (std::vector<shell::RunEvent>{shell::RunEvent::ready, shell::RunEvent::exit_requested,
                                                  shell::RunEvent::exit}));
  // The count is still 2 here, so SecondaryActivate did not reveal the window.
  EXPECT_EQ(g_reveals, 2);
  EXPECT_EQ(shell::tray_find("main"), nullptr);
  set_light_value(std::nullopt);
}

TEST(MenuBar, HandsItsItemsToThePageAndExits) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display to make the menu bar on";
  GlibLoop loop;
  shell::App app(loop, 1);
  ASSERT_TRUE(lifecycle::menu_bar_create(app));
  auto bar = shell::menu_bar_get();
  ASSERT_TRUE(bar);

  std::vector<std::string> labels;
  for (const auto& menu : bar->menus()) {
    std::string line = menu.label + ":";
    for (const auto& item : menu.items)
      line += " " + (item.separator ? std::string("-") : item.id + "=" + item.label + "/" + item.accelerator);
    labels.push_back(line);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"&File: open=&Open.../CmdOrCtrl+O - exit=E&xit/",
                                              "&Tools: settings=&Options.../",
                                              "&Help: help=&View Help/F1 - about=&About quillmar/"}));

  const int code = app.run([&](shell::App&, shell::RunEvent event) {
    if (event != shell::RunEvent::ready) return;
    // Each id is activated once the loop runs. "exit" comes last because it ends the run.
    for (const char* id : {"open", "settings", "help", "about", "exit"}) EXPECT_TRUE(bar->activate(id)) << id;
  });
  EXPECT_EQ(code, 0);
  // Only the first four items reach the page. Exit ends the application and emits no menu event.
  EXPECT_EQ(loop.emitted(), (std::vector<std::string>{"main menu \"open\"", "main menu \"settings\"",
                                                      "main menu \"help\"", "main menu \"about\""}));
  // The menu bar is held globally, so it is cleared for the tests that follow.
  shell::menu_bar_set(nullptr);
}

}  // namespace
