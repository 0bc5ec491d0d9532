#pragma once
// Functions handed to the main loop from any thread. The answers of many calls often end together: the whole
// burst costs the loop one wake-up and one source, where a source of its own for each would take the loop's
// lock and wake it once a function.

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>

namespace shell {

class MainQueue {
 public:
  // The loop's context; null for the default one.
  explicit MainQueue(GMainContext* context = nullptr);
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Any thread. Functions run on the context's thread in the order they were posted, also from a loop run
  // inside one of them; one that throws is a panic of that thread.
  void post(std::move_only_function<void()> fn);

 private:
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer);

  GSource* source_;
  std::mutex mutex_;
  std::deque<std::move_only_function<void()>> queue_;
  bool woken_ = false;  // the source is ready and will look at the queue again
};

}  // namespace shell
