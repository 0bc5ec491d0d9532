/*
 * Tests Runtime, which runs coroutine tasks on workers, its run_blocking hand-off to a
 * BlockingPool, and start_thread. Tasks report back to the test thread through promises: start
 * spawns hand_over, which awaits run_blocking and sets the answer on a future the test blocks on.
 * PanicLog swaps in a panic hook for its lifetime, so tests can read what is reported for thrown
 * exceptions and Panic values. The pool tests submit three-part jobs directly. They check how the
 * pool grows, reuses, caps and retires threads, and what it does after shutdown.
 */
#include "shell/runtime.hpp"
#include "shell/thread.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.hpp"

namespace shell {
namespace {

// Collects panics for the test's lifetime instead of writing them to standard error.
class PanicLog {
 public:
  PanicLog() {
    // The hook may be called from any thread that panicked, hence the mutex. The previous hook is
    // kept so the destructor can put it back and no test leaks its hook into later ones.
    previous_ = set_panic_hook([this](std::string_view place, std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.push_back("panic at " + std::string(place) + ": " + std::string(message));
    });
  }
  ~PanicLog() { set_panic_hook(previous_); }
  // Returns a copy taken under the lock, so the caller can read it while other threads may still
  // append.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  PanicHook previous_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

asio::awaitable<void> hand_over(std::move_only_function<Outcome<int>()> job,
                                std::promise<Outcome<int>> done) {
  // The promise is set only after run_blocking resumes this coroutine, so a ready future means the
  // answer made it back to a task.
  done.set_value(co_await run_blocking<int>(std::move(job)));
}

// Starts a task that hands job to the pool and delivers what run_blocking gave back.
std::future<Outcome<int>> start(Runtime& runtime, std::move_only_function<Outcome<int>()> job) {
  std::promise<Outcome<int>> done;
  auto future = done.get_future();
  runtime.spawn(hand_over(std::move(job), std::move(done)));
  return future;
}

asio::awaitable<void> count_answer(int call, std::vector<std::atomic<int>>& answers, std::atomic<int>& done,
                                   std::promise<void>& all) {
  // Every seventh call, call 0 included, answers with an error instead of a value, so both outcome
  // paths are counted.
  auto outcome = co_await run_blocking<int>([call]() -> Outcome<int> {
    if (call % 7 == 0) return std::unexpected("odd one " + std::to_string(call));
    return call;
  });
  // A call counts only if its own answer came back, either a value equal to call or the error
  // naming call. A mixed-up or repeated delivery would leave some slot at 0 or 2.
  if (outcome ? *outcome == call : outcome.error() == "odd one " + std::to_string(call)) answers[call]++;
  // The atomic pre-increment gives each task a distinct count, so exactly one task reaches the
  // total and fulfils the promise.
  if (++done == static_cast<int>(answers.size())) all.set_value();
}

TEST(Runtime, LongJobHoldsOnlyItsOwnPoolThread) {
  Runtime runtime(2);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::latch holding(3);
  // Three long jobs (three open boxes) on two workers: each holds a pool thread, none holds a worker.
  std::vector<std::future<Outcome<int>>> long_calls;
  for (int i = 0; i < 3; ++i) {
    long_calls.push_back(start(runtime, [&holding, released, i]() -> Outcome<int> {
      holding.count_down();
      released.wait();
      return i;
    }));
  }
  // Returning from wait proves all three blocking jobs are running at the same time.
  holding.wait();

  std::vector<std::future<Outcome<int>>> short_calls;
  for (int i = 0; i < 500; ++i)
    short_calls.push_back(start(runtime, [i]() -> Outcome<int> { return i * 2; }));
  // The 500 short calls must finish while the long ones are still blocked, which needs waiting
  // tasks to leave their workers free.
  for (int i = 0; i < 500; ++i) EXPECT_EQ(short_calls[i].get(), i * 2);

  for (auto& call : long_calls)
    EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release.set_value();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(long_calls[i].get(), i);
}

TEST(Runtime, ThousandsOfCallsAnsweredExactlyOnce) {
  Runtime runtime;
  constexpr int kCalls = 5000;
  std::vector<std::atomic<int>> answers(kCalls);
  std::atomic<int> done = 0;
  std::promise<void> all;
  for (int i = 0; i < kCalls; ++i) runtime.spawn(count_answer(i, answers, done, all));
  all.get_future().wait();
  for (int i = 0; i < kCalls; ++i) ASSERT_EQ(answers[i].load(), 1) << i;
}

TEST(Runtime, ThrowingJobAnswersPanickedAndThePoolGoesOn) {
  PanicLog panics;
  Runtime runtime(1);
  // The exception becomes an error outcome with a fixed prefix instead of escaping. The single
  // worker still answers the last call, so neither throw stopped it.
  auto thrown = start(runtime, []() -> Outcome<int> { throw std::runtime_error("index out of bounds"); });
  EXPECT_EQ(thrown.get(), std::unexpected(std::string("the command panicked: index out of bounds")));

  auto raised = start(runtime, []() -> Outcome<int> { throw Panic("no more room"); });
  EXPECT_EQ(raised.get(), std::unexpected(std::string("the command panicked: no more room")));

  EXPECT_EQ(start(runtime, []() -> Outcome<int> { return 7; }).get(), 7);

  auto lines = panics.lines();
  // One log line per throw, none for the call that returned 7.
  ASSERT_EQ(lines.size(), 2u);
  // For the plain exception only the prefix and message are checked; its place is not pinned down
  // here.
  EXPECT_TRUE(lines[0].starts_with("panic at ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(": index out of bounds")) << lines[0];
  // A panic raised on purpose names the line that raised it, from the source root.
  EXPECT_TRUE(lines[1].starts_with("panic at shell/tests/runtime_test.cpp:")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(": no more room")) << lines[1];
}

TEST(StartThread, AThrowingBodyIsReportedAtTheStartAndEndsOnlyItsThread) {
  PanicLog panics;
  std::promise<std::thread::id> ran;
  auto ran_on = ran.get_future();
  // The body owns what it was given, such as a descriptor that only moves.
  start_thread([done = std::move(ran), owned = std::make_unique<int>(5)]() mutable {
    done.set_value(std::this_thread::get_id());
  });
  // A different thread id shows the body ran on a new thread, not inline.
  EXPECT_NE(ran_on.get(), std::this_thread::get_id());

  // The two throwing threads start on the next two lines, and each panic is expected to name the
  // line of its own start_thread call.
  const int line = __LINE__ + 1;
  start_thread([] { throw std::runtime_error("the pipe went away"); });
  start_thread([] { throw Panic("raised on purpose"); });
  ASSERT_TRUE(quillmar_test::eventually([&] { return panics.lines().size() == 2; }));
  auto lines = panics.lines();
  // The threads may panic in either order. Sorting on whether the line ends with the Panic message
  // puts the other one first, since false sorts before true.
  std::ranges::sort(lines, {}, [](const std::string& l) { return l.ends_with("raised on purpose"); });
  EXPECT_EQ(lines[0],
            "panic at shell/tests/runtime_test.cpp:" + std::to_string(line) + ": the pipe went away");
  EXPECT_EQ(lines[1],
            "panic at shell/tests/runtime_test.cpp:" + std::to_string(line + 1) + ": raised on purpose");
}

TEST(BlockingPool, StartsThreadsWhenNoneIsIdleAndRetiresIdleOnes) {
  // A 20 ms idle timeout lets threads retire soon enough for the loop below to see the count fall
  // to zero.
  BlockingPool pool(std::chrono::milliseconds(20));
  constexpr int kJobs = 16;
  std::latch all_running(kJobs);
  std::promise<void> release;
  auto released = release.get_future().share();
  for (int i = 0; i < kJobs; ++i)
    pool.submit({[&all_running, released] {
                   all_running.count_down();
                   released.wait();
                 },
                 [] {}, [] {}});
  // Every job runs at once: none waits for another to end.
  all_running.wait();
  // With all 16 jobs blocked, the pool must have one thread per job.
  EXPECT_EQ(pool.threads(), std::size_t(kJobs));
  release.set_value();
  while (pool.threads() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // A job after the idle threads retired still runs.
  std::promise<void> ran;
  // A job holds the body, a callable run after it, and one called if the job is given up; empty
  // ones suffice here.
  pool.submit({[&ran] { ran.set_value(); }, [] {}, [] {}});
  ran.get_future().wait();
}

TEST(BlockingPool, NextJobFromTheResumedTaskReusesTheThread) {
  BlockingPool pool;
  std::promise<std::thread::id> second;
  std::thread::id first;
  // then runs where a task would resume and hand over its next job at once.
  pool.submit({[&] { first = std::this_thread::get_id(); },
               [&] {
                 // Submitting from the follow-up, just after the first body finished on its
                 // thread, must hand the job to that same thread rather than start another.
                 pool.submit({[&] { second.set_value(std::this_thread::get_id()); }, [] {}, [] {}});
               },
               [] {}});
  EXPECT_EQ(second.get_future().get(), first);
  EXPECT_EQ(pool.threads(), 1u);
}

TEST(BlockingPool, PastTheCeilingJobsWaitForAThread) {
  // A 10 s idle timeout keeps threads from retiring during the test; the second argument caps the
  // pool at two threads.
  BlockingPool pool(std::chrono::seconds(10), 2);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::latch two_running(2);
  std::atomic<int> ran = 0;
  for (int i = 0; i < 2; ++i)
    pool.submit({[&, released] {
                   two_running.count_down();
                   released.wait();
                   ++ran;
                 },
                 [] {}, [] {}});
  two_running.wait();
  // The third job waits for one of the two to end, and then runs on its thread.
  std::promise<int> third;
  pool.submit({[&] { third.set_value(ran.load()); }, [] {}, [] {}});
  EXPECT_EQ(pool.threads(), 2u);
  // ran is still 0, so the third job has not started: it is queued, not given a third thread.
  EXPECT_EQ(ran.load(), 0);
  release.set_value();
  // It can only run after at least one held job finished and incremented ran, and the thread count
  // stays at two.
  EXPECT_GE(third.get_future().get(), 1);
  EXPECT_EQ(pool.threads(), 2u);
}

TEST(BlockingPool, JobAfterShutdownIsGivenUpNotRun) {
  BlockingPool pool;
  pool.shutdown();
  bool ran = false, abandoned = false;
  // After shutdown neither the body nor the follow-up runs, only the give-up callable. The flags
  // are read right after submit with no wait, so it has run before submit returns.
  pool.submit({[&] { ran = true; }, [&] { ran = true; }, [&] { abandoned = true; }});
  EXPECT_FALSE(ran);
  EXPECT_TRUE(abandoned);
}

TEST(Runtime, JobGivenUpAnswersPanicked) {
  Runtime runtime(1);
  // With the runtime's pool shut down, run_blocking's job is given up and the task gets a panicked
  // error instead of waiting forever.
  runtime.pool().shutdown();
  EXPECT_EQ(
      start(runtime, []() -> Outcome<int> { return 1; }).get(),
      std::unexpected(std::string("the command panicked: the pool gave the job up without running it")));
}

}  // namespace
}  // namespace shell
