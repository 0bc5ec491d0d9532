#pragma once
// The desktop's light or dark preference, from the settings portal on the session bus.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform::appearance {

// The portal's org.freedesktop.appearance color-scheme as a light value: prefer light 1, prefer dark 0;
// nothing for no preference, no portal or no bus. Any thread; waits at most a moment for the portal.
std::optional<std::uint32_t> portal_light();

// Calls `changed` on the main loop's thread whenever the portal announces a new color-scheme. Lives as long
// as the object; nothing when there is no session bus.
class PortalWatch {
 public:
  static std::unique_ptr<PortalWatch> open(std::function<void()> changed);
  ~PortalWatch();
  PortalWatch(const PortalWatch&) = delete;
  PortalWatch& operator=(const PortalWatch&) = delete;

 private:
  PortalWatch() = default;
  struct Subscription;
  std::unique_ptr<Subscription> subscription_;
};

}  // namespace platform::appearance
