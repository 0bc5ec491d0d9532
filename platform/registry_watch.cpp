/*
 * Watches one key of a Store by pairing inotify on the store file's folder with an eventfd for
 * wake-ups. open sets up both descriptors, and the constructor records the key's current values
 * text. wait compares that text again after every folder event, so an event only prompts a recheck
 * and its contents are never inspected.
 */
#include "platform/registry_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <system_error>

#include "platform/error.hpp"

namespace platform::registry {

std::unique_ptr<KeyWatch> KeyWatch::open(Store& store, std::string key) {
  std::error_code ec;
  auto folder = store.file().parent_path();
  std::filesystem::create_directories(folder, ec);
  int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (in < 0) return nullptr;
  if (::inotify_add_watch(in, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_CREATE) < 0) {
    ::close(in);
    return nullptr;
  }
  // An eventfd counter: wake adds 1 and wait reads it back to zero, so several wakes before one
  // wait give a single woken.
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    ::close(in);
    return nullptr;
  }
  return std::unique_ptr<KeyWatch>(new KeyWatch(store, std::move(key), in, wake));
}

KeyWatch::KeyWatch(Store& store, std::string key, int inotify_fd, int wake_fd)
    : store_(store), key_(std::move(key)), inotify_fd_(inotify_fd), wake_fd_(wake_fd) {
  seen_ = store_.values_text(key_);
}

KeyWatch::~KeyWatch() {
  ::close(inotify_fd_);
  ::close(wake_fd_);
}

KeyWatch::Wait KeyWatch::wait() {
  while (true) {
    // The comparison runs before polling, so a change made while no wait ran returns changed even
    // when a wake is also pending.
    auto now = store_.values_text(key_);
    if (now != seen_) {
      seen_ = std::move(now);
      return Wait::changed;
    }
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (retry_eintr([&] { return ::poll(fds, 2, -1); }) < 0) return Wait::failed;
    if (fds[1].revents & POLLIN) {
      std::uint64_t count;
      [[maybe_unused]] auto n = ::read(wake_fd_, &count, sizeof count);
      return Wait::woken;
    }
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return Wait::failed;
    // Drain the events; whatever they name, the key's state is compared again above.
    alignas(inotify_event) char buffer[4096];
    while (::read(inotify_fd_, buffer, sizeof buffer) > 0) {
    }
  }
}

void KeyWatch::wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

}  // namespace platform::registry
