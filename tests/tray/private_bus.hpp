#pragma once
// A session bus of the test program's own (a real dbus-daemon), up for the whole program: the code under test
// finds it as its session bus.

#include <string>

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace fakes {

class PrivateBus : public testing::Environment {
 public:
  void SetUp() override {
    // The bus's start clears DISPLAY (against X11 bus autolaunch); tests that make widgets still need it.
    const char* display = g_getenv("DISPLAY");
    const std::string kept = display ? display : "";
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    if (display) g_setenv("DISPLAY", kept.c_str(), true);
  }
  void TearDown() override {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

 private:
  GTestDBus* bus_ = nullptr;
};

}  // namespace fakes
