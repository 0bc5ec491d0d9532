#include "shell/main_queue.hpp"

#include <utility>

#include "shell/panic.hpp"

namespace shell {
namespace {

struct QueueSource {
  GSource base;
  MainQueue* queue;
};

}  // namespace

MainQueue::MainQueue(GMainContext* context) {
  static GSourceFuncs funcs{nullptr, nullptr, &MainQueue::dispatch, nullptr, nullptr, nullptr};
  source_ = g_source_new(&funcs, sizeof(QueueSource));
  reinterpret_cast<QueueSource*>(source_)->queue = this;
  g_source_set_priority(source_, G_PRIORITY_DEFAULT);
  // A function that runs a loop of its own still sees the ones posted after it.
  g_source_set_can_recurse(source_, TRUE);
  g_source_set_name(source_, "posted functions");
  g_source_attach(source_, context);
}

MainQueue::~MainQueue() {
  g_source_destroy(source_);
  g_source_unref(source_);
}

void MainQueue::post(std::move_only_function<void()> fn) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(fn));
  if (woken_) return;
  woken_ = true;
  g_source_set_ready_time(source_, 0);
}

gboolean MainQueue::dispatch(GSource* source, GSourceFunc, gpointer) {
  MainQueue& self = *reinterpret_cast<QueueSource*>(source)->queue;
  // Only what is queued now: functions posted meanwhile wait for the next round, so the loop's other
  // sources are not held up behind a steady stream.
  std::size_t left;
  {
    std::lock_guard lock(self.mutex_);
    left = self.queue_.size();
  }
  for (; left > 0; --left) {
    std::move_only_function<void()> fn;
    {
      std::lock_guard lock(self.mutex_);
      if (self.queue_.empty()) break;  // a loop run inside a function took the rest
      fn = std::move(self.queue_.front());
      self.queue_.pop_front();
    }
    try {
      fn();
    } catch (...) {
      fatal_current_exception();
    }
  }
  std::lock_guard lock(self.mutex_);
  if (self.queue_.empty()) {
    self.woken_ = false;
    g_source_set_ready_time(source, -1);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace shell
