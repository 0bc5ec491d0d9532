#pragma once
// The task runtime: a few worker threads run command tasks (C++20 coroutines on Asio), and an elastic pool
// runs the blocking work those tasks hand it through run_blocking.
//
// A task never waits on its job while holding a worker thread: run_blocking suspends it, the job runs on a
// pool thread, and the task resumes on any worker thread when the job has ended. The pool starts a thread
// whenever a job finds none idle, because a job may hold its thread for minutes (an open box, a network
// probe); idle threads retire after a while.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "shell/panic.hpp"

namespace shell {

template <class T>
using Outcome = std::expected<T, std::string>;

// "the command panicked: {}"
std::string panicked_text(std::string_view description);

// The elastic pool for blocking work.
class BlockingPool {
 public:
  struct Job {
    std::move_only_function<void()> run;  // the work; must not throw
    std::move_only_function<void()>
        then;  // after run, once its thread counts as idle again (resumes the task)
    std::move_only_function<void()> abandon;  // instead of both, when the pool gives the job up unrun
  };

  // A ceiling as high as no command load reaches; past it jobs wait for a thread.
  static constexpr std::size_t kMaxThreads = 512;

  explicit BlockingPool(std::chrono::milliseconds idle_life = std::chrono::seconds(10),
                        std::size_t max_threads = kMaxThreads);
  ~BlockingPool() { shutdown(); }
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Any thread. Wakes an idle thread, or starts one when none is idle.
  void submit(Job job);

  // Gives up the jobs not started (and any submitted later), waits for the running ones. Idempotent.
  void shutdown();

  std::size_t threads() const;
  std::size_t idle() const;

 private:
  void thread_body();

  const std::chrono::milliseconds idle_life_;
  const std::size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::deque<Job> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;     // threads free for a job: waiting, or about to wait
  std::size_t wakeups_ = 0;  // idle threads already called on; a job needs one of the others
  bool stopping_ = false;
};

class Runtime {
 public:
  // workers 0: a few, from the machine's cores.
  explicit Runtime(unsigned workers = 0);
  // Gives up queued jobs, waits for running ones, then stops the workers; tasks still suspended are
  // destroyed.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  BlockingPool& pool() { return pool_; }
  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

  // Starts one task on a worker thread. A panic that escapes it is reported; the program goes on.
  void spawn(asio::awaitable<void> task, std::source_location where = std::source_location::current());

  // Runs a task to its end and answers its value, blocking the calling thread (which must not be a worker).
  template <class T>
  T block_on(asio::awaitable<T> task);

 private:
  BlockingPool pool_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

// The pool of the runtime whose executor runs the calling task.
BlockingPool& pool_of(const asio::any_io_executor& executor);

namespace detail {

// Puts the job on the pool of the awaiting task's runtime; the task resumes with the outcome on its executor.
template <class T>
struct RunBlocking {
  std::source_location where;

  template <class Handler>
  void operator()(Handler handler, std::move_only_function<Outcome<T>()> job) const {
    auto executor = asio::get_associated_executor(handler);
    BlockingPool& pool = pool_of(executor);
    // What the job gave back waits here for the task; exactly one of then and abandon delivers it.
    struct Shared {
      Handler handler;
      Outcome<T> outcome;
    };
    auto shared = std::make_shared<Shared>(Shared{std::move(handler), {}});
    auto deliver = [executor, shared] {
      asio::post(executor, [shared] { shared->handler(std::move(shared->outcome)); });
    };
    pool.submit(BlockingPool::Job{
        [job = std::move(job), shared, where = where]() mutable {
          try {
            shared->outcome = job();
          } catch (...) {
            shared->outcome = std::unexpected(panicked_text(report_current_exception(where)));
          }
          job = nullptr;
        },
        deliver,
        [shared, deliver]() mutable {
          shared->outcome = std::unexpected(panicked_text("the pool gave the job up without running it"));
          deliver();
        },
    });
  }
};

}  // namespace detail

// Hands the job to the blocking pool and suspends the calling task until it has ended. Make the job a named
// local before the co_await: g++ 12 relocates a closure built inside a co_await expression byte by byte,
// which breaks the short strings it captures. Answers what the job gave back, or "the command panicked: {}"
// when it threw (reported as a panic at where) or was given up unrun.
template <class T>
asio::awaitable<Outcome<T>> run_blocking(std::move_only_function<Outcome<T>()> job,
                                         std::source_location where = std::source_location::current()) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(Outcome<T>)>(
      detail::RunBlocking<T>{where}, asio::use_awaitable, std::move(job));
}

template <class T>
T Runtime::block_on(asio::awaitable<T> task) {
  std::mutex m;
  std::condition_variable cv;
  std::optional<T> value;
  std::exception_ptr error;
  asio::co_spawn(io_, std::move(task), [&](std::exception_ptr e, T v) {
    std::lock_guard lock(m);
    if (e)
      error = e;
    else
      value.emplace(std::move(v));
    cv.notify_one();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return value.has_value() || error; });
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

}  // namespace shell
