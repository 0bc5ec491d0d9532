// The dispatcher and the task runtime without a web view: calls per second for a command answered at once and
// for a task command, and the latency run_blocking adds, first on every core, then pinned to two.

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/runtime.hpp"
#include "src/lib.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

struct Percentiles {
  double median, p99;
};

Percentiles percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 99 / 100]};
}

// Counts answers and wakes the waiter when the expected number has come.
class Answers {
 public:
  shell::Reply reply() {
    return shell::Reply([this](shell::Answer) {
      std::lock_guard lock(mutex_);
      ++count_;
      if (count_ >= want_) done_.notify_all();
    });
  }
  void wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    want_ = n;
    done_.wait(lock, [&] { return count_ >= want_; });
  }
  void reset() {
    std::lock_guard lock(mutex_);
    count_ = 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::size_t count_ = 0;
  std::size_t want_ = 0;
};

shell::Call make_call(const char* name, shell::Json payload, Answers& answers) {
  return shell::Call{name, std::move(payload), "main", answers.reply()};
}

void suite(const char* label) {
  shell::QueueLoop loop;  // not run: this thread stands for the main thread
  shell::App app(loop);
  quillmar_lib::manage_state(app);
  Answers answers;

  // Logging off, so log_line measures the dispatch and not a disk.
  auto off = make_call("log_start", shell::Json{{"folder", ""}}, answers);
  quillmar_lib::dispatch_command(app, off);
  answers.wait_for(1);
  answers.reset();

  std::printf("%s (%u worker threads)\n", label, app.runtime().workers());

  // At once: answered before dispatch_command returns.
  for (const char* name : {"process_id", "log_line"}) {
    constexpr int kCalls = 1'000'000;
    auto payload = shell::Json{{"text", "a line from the page"}};
    auto start = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
      auto call = make_call(name, payload, answers);
      quillmar_lib::dispatch_command(app, call);
    }
    auto took = Clock::now() - start;
    answers.wait_for(kCalls);
    answers.reset();
    std::printf("  at once  %-14s %10.0f calls/s  (%.2f us a call)\n", name,
                kCalls / std::chrono::duration<double>(took).count(), micros(took) / kCalls);
  }

  // Tasks: parameters read on a worker, the body on the pool, the answer from a worker.
  {
    constexpr int kCalls = 200'000;
    auto start = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
      auto call = make_call("login_status", shell::Json::object(), answers);
      quillmar_lib::dispatch_command(app, call);
    }
    answers.wait_for(kCalls);
    auto took = Clock::now() - start;
    answers.reset();
    std::printf("  task     %-14s %10.0f calls/s  (all in flight at once)\n", "login_status",
                kCalls / std::chrono::duration<double>(took).count());
  }

  // One task call at a time, from dispatch to answer: what the native side adds to a call whose body is
  // instant.
  {
    constexpr int kCalls = 20'000;
    std::vector<double> took;
    took.reserve(kCalls);
    for (int i = 0; i < kCalls; ++i) {
      std::promise<void> answered;
      auto future = answered.get_future();
      shell::Call call{"login_status", shell::Json::object(), "main",
                       shell::Reply([&answered](shell::Answer) { answered.set_value(); })};
      auto start = Clock::now();
      quillmar_lib::dispatch_command(app, call);
      future.wait();
      took.push_back(micros(Clock::now() - start));
    }
    auto p = percentiles(std::move(took));
    std::printf("  task call round trip          median %6.1f us   p99 %6.1f us\n", p.median, p.p99);
  }

  // run_blocking alone: from the co_await to the task running again, with a job that returns at once.
  {
    constexpr int kJobs = 20'000;
    std::vector<double> took(kJobs);
    std::promise<void> done;
    app.runtime().spawn([](std::vector<double>& out, std::promise<void>& finished) -> asio::awaitable<void> {
      for (auto& sample : out) {
        std::move_only_function<shell::Outcome<int>()> job = []() -> shell::Outcome<int> { return 1; };
        auto start = Clock::now();
        auto outcome = co_await shell::run_blocking<int>(std::move(job));
        sample = micros(Clock::now() - start);
        if (!outcome) std::abort();
      }
      finished.set_value();
    }(took, done));
    done.get_future().wait();
    auto p = percentiles(std::move(took));
    std::printf("  run_blocking added latency    median %6.1f us   p99 %6.1f us\n", p.median, p.p99);
  }
  std::fflush(stdout);
}

// Runs the suite in a child process, pinned to the given cores when there are any.
void in_child(const char* label, const std::vector<int>& cores) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    if (!cores.empty()) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int c : cores) CPU_SET(c, &set);
      if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
    }
    suite(label);
    std::fflush(nullptr);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

}  // namespace

int main() {
  std::printf("dispatcher and task runtime, %ld cores online\n", sysconf(_SC_NPROCESSORS_ONLN));
  in_child("all cores", {});
  in_child("pinned to cores 0,1", {0, 1});
}
