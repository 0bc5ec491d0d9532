/*
 * QueueLoop runs posted functions one at a time on the thread that calls run, under one mutex that
 * also guards its window labels and its record of emitted events. window always answers null, and
 * emit only records an event whose label was added with add_window_label.
 */
#include "shell/event_loop.hpp"

#include <algorithm>

namespace shell {

void QueueLoop::run() {
  std::unique_lock lock(mutex_);
  stopped_ = false;
  while (!stopped_) {
    // The wait holds until something is queued, even after stop.
    posted_.wait(lock, [&] { return !queue_.empty(); });
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    fn();
    // Clearing fn before relocking destroys its captures outside the lock.
    fn = nullptr;
    lock.lock();
  }
}

void QueueLoop::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
}

void QueueLoop::post(std::move_only_function<void()> fn) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(fn));
  posted_.notify_one();
}

std::shared_ptr<Window> QueueLoop::window(std::string_view) {
  return nullptr;
}

bool QueueLoop::emit(std::string_view label, std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  // Labels are matched in the order added; duplicates are allowed.
  if (std::find(labels_.begin(), labels_.end(), label) == labels_.end()) return false;
  emitted_.push_back({std::string(label), std::string(event), payload});
  return true;
}

void QueueLoop::add_window_label(std::string label) {
  std::lock_guard lock(mutex_);
  labels_.push_back(std::move(label));
}

std::vector<QueueLoop::Emitted> QueueLoop::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

}  // namespace shell
