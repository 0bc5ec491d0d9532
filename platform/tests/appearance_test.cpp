/*
 * Tests reading the colour scheme against a fake portal on a private session bus that is set up
 * once for the whole test program.
 */
#include "platform/appearance.hpp"

#include <gtest/gtest.h>

#include "tests/tray/fake_portal.hpp"
#include "tests/tray/private_bus.hpp"

namespace {

[[maybe_unused]] testing::Environment* const kBus = testing::AddGlobalTestEnvironment(new fakes::PrivateBus);

// Schemes 1 and 2 map to 0 and 1, while 0 and an unknown scheme such as 7 give nothing, with
// either portal method.
TEST(PortalLight, MapsTheColorScheme) {
  EXPECT_FALSE(platform::appearance::portal_light()) << "no portal on the bus";
  const struct {
    std::uint32_t scheme;
    bool read_one;
    std::optional<std::uint32_t> light;
  } cases[] = {
      {0, true, std::nullopt}, {1, true, 0},  {2, true, 1},
      {7, true, std::nullopt}, {1, false, 0}, {2, false, 1},  // an older portal with Read only
  };
  for (const auto& c : cases) {
    fakes::FakePortal portal(c.scheme, c.read_one);
    EXPECT_EQ(platform::appearance::portal_light(), c.light) << c.scheme << " " << c.read_one;
  }
}

TEST(PortalWatch, WakesOnAColorSchemeChangeOnly) {
  fakes::FakePortal portal(1);
  int changes = 0;
  auto watch = platform::appearance::PortalWatch::open([&] { ++changes; });
  ASSERT_TRUE(watch);
  // Changes to other settings are sent first, so a count of one shows they were not reported.
  portal.emit("org.freedesktop.appearance", "accent-color", 3);
  portal.emit("org.gnome.desktop.interface", "color-scheme", 1);
  portal.set_scheme(2);
  while (changes == 0) g_main_context_iteration(nullptr, true);
  EXPECT_EQ(platform::appearance::portal_light(), 1u);
  // Let anything else that was sent arrive: still one change.
  while (g_main_context_iteration(nullptr, false)) {
  }
  EXPECT_EQ(changes, 1);
}

}  // namespace
