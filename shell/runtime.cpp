#include "shell/runtime.hpp"

#include <algorithm>

#include <asio/execution_context.hpp>

namespace shell {
namespace {

// Lets a task find the pool of its runtime through its executor's context.
class PoolRef : public asio::execution_context::service {
 public:
  using key_type = PoolRef;
  static inline asio::execution_context::id id;
  explicit PoolRef(asio::execution_context& context) : service(context) {}
  void shutdown() override {}
  BlockingPool* pool = nullptr;
};

}  // namespace

std::string panicked_text(std::string_view description) {
  return "the command panicked: " + std::string(description);
}

BlockingPool::BlockingPool(std::chrono::milliseconds idle_life, std::size_t max_threads)
    : idle_life_(idle_life), max_threads_(max_threads) {}

void BlockingPool::shutdown() {
  std::deque<Job> unrun;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    unrun.swap(queue_);
    wake_.notify_all();
  }
  for (auto& job : unrun) job.abandon();
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [&] { return threads_ == 0; });
}

void BlockingPool::submit(Job job) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    job.abandon();
    return;
  }
  queue_.push_back(std::move(job));
  // Every job gets a thread of its own at once (an idle one not yet called on, or a new one), so a long job
  // never holds up another.
  if (idle_ > wakeups_) {
    ++wakeups_;
    // Woken after the unlock, the thread finds the lock free instead of sleeping on it once more.
    lock.unlock();
    wake_.notify_one();
    return;
  }
  if (threads_ >= max_threads_) return;  // a thread that ends its job takes it
  ++threads_;
  try {
    std::thread([this] { thread_body(); }).detach();
  } catch (...) {
    --threads_;
    if (threads_ > 0) return;  // the running threads take it in turn
    auto lost = std::move(queue_.back());
    queue_.pop_back();
    lock.unlock();
    lost.abandon();
  }
}

void BlockingPool::thread_body() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      // run catches everything itself; this guard only keeps the thread alive if one does not.
      try {
        job.run();
      } catch (...) {
        report_current_exception();
      }
      lock.lock();
      // Idle before the task resumes: the next job it hands over finds this thread instead of starting one.
      ++idle_;
      lock.unlock();
      try {
        job.then();
        job = {};
      } catch (...) {
        report_current_exception();
      }
      lock.lock();
    } else {
      ++idle_;
    }
    bool called =
        wake_.wait_for(lock, idle_life_, [&] { return wakeups_ > 0 || !queue_.empty() || stopping_; });
    --idle_;
    if (wakeups_ > 0) --wakeups_;
    if (!called) break;  // idle for a while: retire
    if (stopping_ && queue_.empty()) break;
  }
  --threads_;
  ended_.notify_all();
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

std::size_t BlockingPool::idle() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

Runtime::Runtime(unsigned workers) : guard_(io_.get_executor()) {
  if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u);
  asio::use_service<PoolRef>(io_).pool = &pool_;
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    threads_.emplace_back([this] {
      // A handler that throws past its task would end the worker; report it and keep serving.
      for (;;) {
        try {
          io_.run();
          return;
        } catch (...) {
          report_current_exception();
        }
      }
    });
  }
}

Runtime::~Runtime() {
  // The pool first: its running jobs still post their answers to the workers.
  pool_.shutdown();
  guard_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
}

void Runtime::spawn(asio::awaitable<void> task, std::source_location where) {
  asio::co_spawn(io_, std::move(task), [where](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (...) {
      report_current_exception(where);
    }
  });
}

BlockingPool& pool_of(const asio::any_io_executor& executor) {
  return *asio::use_service<PoolRef>(asio::query(executor, asio::execution::context)).pool;
}

}  // namespace shell
