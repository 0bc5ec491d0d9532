/*
 * Tests that GtkLoop::post, called from worker threads, runs each posted function on the thread
 * that iterates the default GLib main context, in the order each poster sent them, and that a
 * burst of posts leaves at most one source attached. Sources are counted by probing the ids handed
 * out before and after the burst. The loop is driven by hand with g_main_context_iteration until a
 * flag posted last is set.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shell/window.hpp"

namespace {

// The id the default context gives the next source; ids only grow.
guint next_source_id() {
  // Attaching a throwaway idle source shows the next id; destroying it at once keeps it from ever
  // running.
  GSource* s = g_idle_source_new();
  const guint id = g_source_attach(s, nullptr);
  g_source_destroy(s);
  g_source_unref(s);
  return id;
}

int sources_alive_between(guint first, guint last) {
  int n = 0;
  // Ids strictly between the two probes belong to sources attached in that window. Ones already
  // removed are not found, so only pending sources count.
  for (guint id = first + 1; id < last; ++id) n += g_main_context_find_source_by_id(nullptr, id) != nullptr;
  return n;
}

void run_until(const bool& done) {
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

TEST(GtkLoopPost, BurstFromWorkersWakesTheLoopOnceAndKeepsEachThreadsOrder) {
  shell::GtkLoop loop({});
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::vector<int>> seen(kThreads);
  const std::thread::id main = std::this_thread::get_id();
  bool off_main = false;

  const guint before = next_source_id();
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        loop.post([&, t, i] {
          off_main |= std::this_thread::get_id() != main;
          seen[t].push_back(i);
        });
    });
  for (auto& w : workers) w.join();
  // Four threads post 2000 functions in all and must leave at most one live source. The loop has
  // not run yet, so none has been dispatched.
  EXPECT_LE(sources_alive_between(before, next_source_id()), 1);

  bool done = false;
  loop.post([&] { done = true; });
  run_until(done);
  EXPECT_FALSE(off_main);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach)) << t;
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << t;
  }

  // Quiet again: the next post wakes the loop anew.
  done = false;
  std::thread([&] { loop.post([&] { done = true; }); }).join();
  run_until(done);
}

TEST(GtkLoopPost, LoopRunInsideAFunctionRunsTheOnesPostedAfterIt) {
  shell::GtkLoop loop({});
  bool later_ran = false, waited = false;
  loop.post([&] {
    // Waits for a function queued behind it, as a nested loop does; gives up rather than hang.
    const gint64 give_up = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (!later_ran && g_get_monotonic_time() < give_up) g_main_context_iteration(nullptr, FALSE);
    waited = true;
  });
  loop.post([&] { later_ran = true; });
  run_until(waited);
  EXPECT_TRUE(later_ran);
}

}  // namespace
