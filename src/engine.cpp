#include "src/engine.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "config/identity.hpp"
#include "kestle/utf8.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"
#include "platform/json.hpp"
#include "shell/app.hpp"
#include "shell/thread.hpp"
#include "src/log.hpp"
#include "src/paths.hpp"

namespace quillmar_lib::engine {

using log::kNativeTag;
using log::log_write;

// An unbounded queue of byte buffers from one sender to the writer thread. A send never blocks; it fails once
// the writer has gone. Closing the sending end lets the writer drain what was queued before, then end.
class Channel {
 public:
  bool send(std::string bytes) {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return false;
    queue_.push_back(std::move(bytes));
    ready_.notify_one();
    return true;
  }
  void close_sender() {
    std::lock_guard lock(mutex_);
    sender_closed_ = true;
    ready_.notify_one();
  }
  // Nothing when the queue is closed and empty.
  std::optional<std::string> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || sender_closed_; });
    if (queue_.empty()) return std::nullopt;
    auto bytes = std::move(queue_.front());
    queue_.pop_front();
    return bytes;
  }
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    queue_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> queue_;
  bool sender_closed_ = false;
  bool receiver_gone_ = false;
};

namespace {

const std::string kEngineName = std::string(config::kPackageName) + "-engine";
constexpr std::string_view kNotBuilt =
    "the engine is not built; scripts/start builds a stand-in engine beside the program";
constexpr std::string_view kQuitLine = "{\"command\":\"quit\"}\n";

// Releases the sending end: the writer drains what is queued, then closes the engine's standard input.
void release_sender(std::shared_ptr<Channel>& sender) {
  if (sender) sender->close_sender();
  sender.reset();
}

void engine_trouble(Engine::State& state, const std::string& text) {
  log_write(kNativeTag, "engine: not started, " + text);
  std::lock_guard lock(state.mutex);
  state.status.trouble = text;
}

// Reads a pipe to its end (or first error), handing over each line: cut at LF, decoded leniently, trailing
// CRs trimmed. A last piece without LF is a line too. A line past kLineMax bytes is not kept: it is skipped
// to its end and reported to on_oversize.
template <typename OnLine, typename OnOversize>
void read_lines(int fd, OnLine on_line, OnOversize on_oversize) {
  std::string pending;
  bool skipping = false;  // inside a line already past the bound
  char buf[8192];
  const auto emit = [&](std::string_view raw) {
    while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    on_line(kestle::lenient_utf8(raw));
  };
  for (;;) {
    const ssize_t n = platform::retry_eintr([&] { return ::read(fd, buf, sizeof buf); });
    if (n <= 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    for (std::size_t eol; (eol = chunk.find('\n')) != std::string_view::npos;) {
      const auto piece = chunk.substr(0, eol);
      if (skipping || pending.size() + piece.size() > kLineMax) {
        on_oversize();
      } else if (pending.empty()) {
        emit(piece);
      } else {
        pending.append(piece);
        emit(pending);
      }
      skipping = false;
      pending.clear();
      chunk.remove_prefix(eol + 1);
    }
    if (!skipping && pending.size() + chunk.size() > kLineMax) {
      skipping = true;
      // Hand the memory back at once rather than hold the bound's worth for the rest of the run.
      std::string().swap(pending);
    }
    if (!skipping) pending.append(chunk);
  }
  if (skipping)
    on_oversize();
  else if (!pending.empty())
    emit(pending);
}

void engine_write_stdin(std::shared_ptr<Channel> receiver, platform::unique_fd in) {
  // A write to an engine that has gone must end this thread with EPIPE, not the program with SIGPIPE,
  // whatever the process's own disposition; the signal stays pending on this thread and goes with it.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  while (auto bytes = receiver->receive()) {
    if (!platform::write_all(in.get(), *bytes)) break;
  }
  receiver->close_receiver();
  in.reset();
}

void engine_read_stdout(std::shared_ptr<Engine::State> state, platform::unique_fd out) {
  read_lines(
      out.get(),
      [&](std::string line) {
        // A line nested past what the program reads as JSON would only be refused by the page.
        const bool too_deep = platform::json_nests_deeper(line);
        std::lock_guard lock(state->mutex);
        if (too_deep)
          ++state->dropped;
        else
          lines_push(*state, std::move(line));
      },
      [&] {
        std::lock_guard lock(state->mutex);
        ++state->dropped;
      });
  out.reset();
  // An engine may close its output and run on: it stays the stop's to end until it has ended by itself. The
  // watch is taken while the child is held, so it is this child's and no other process's.
  std::optional<platform::unique_fd> watch;
  {
    std::lock_guard lock(state->mutex);
    if (state->child) {
      auto opened = platform::watch_child(*state->child);
      if (opened) watch = std::move(*opened);
    }
  }
  if (watch) platform::wait_ended(*watch);
  std::optional<pid_t> child;
  {
    std::lock_guard lock(state->mutex);
    child = std::exchange(state->child, std::nullopt);
  }
  std::optional<std::string> exit;
  if (child) {
    auto ended = platform::wait_child(*child);
    exit = ended ? exit_text(*ended) : platform::os_error_text(ended.error());
    log_write(kNativeTag, "engine: stopped on its own, " + *exit);
  }
  std::lock_guard lock(state->mutex);
  state->status.running = false;
  release_sender(state->sender);
  if (exit) state->status.exit = std::move(*exit);
}

void engine_read_stderr(std::shared_ptr<Engine::State> state, platform::unique_fd err) {
  read_lines(
      err.get(),
      [&](std::string line) {
        std::lock_guard lock(state->mutex);
        if (state->stderr_lines.size() >= kStderrMax) state->stderr_lines.pop_front();
        state->stderr_lines.push_back(std::move(line));
      },
      [] {});
}

// A JSON string of these bytes with the standard escapes and every other byte as it is: a folder whose name
// is not UTF-8 reaches the engine as that folder, where text would name another.
std::string json_string(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

shell::Json string_list(const std::deque<std::string>& items) {
  shell::Json list = shell::Json::array();
  for (const auto& item : items) list.push_back(item);
  return list;
}

}  // namespace

Engine::Engine() : state(std::make_shared<State>()) {}

std::string init_line(const std::string& data, const std::string& state) {
  return "{\"command\":\"init\",\"name\":" + json_string(config::kProductName) +
         ",\"paths\":{\"data\":" + json_string(data) + ",\"state\":" + json_string(state) +
         "},\"version\":" + json_string(config::kVersion) + "}";
}

std::string exit_text(const platform::ExitStatus& status) {
  if (!status.exited) return "signal: " + std::to_string(status.signal);
  const auto code = static_cast<std::uint32_t>(status.code);
  if (code & 0x80000000u) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", code);
    return std::string("exit code: ") + hex;
  }
  return "exit code: " + std::to_string(status.code);
}

void lines_push(Engine::State& state, std::string line) {
  if (state.lines.size() >= kLinesMax) {
    state.lines.pop_front();
    ++state.dropped;
  }
  state.lines.push_back(std::move(line));
}

void engine_start(shell::App& app) {
  const auto& paths = app.state<paths::Paths>();
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::expected<std::string, std::string> dir = std::unexpected(platform::os_error_text(ec.value()));
  if (!ec) dir = exe.parent_path().string();
  engine_start_in(app.state<Engine>(), dir, paths.data_folder.native(), paths.state_folder.native());
}

void engine_start_in(Engine& engine, const std::expected<std::string, std::string>& resource_dir,
                     const std::string& data, const std::string& state_folder) {
  auto& state = *engine.state;
  if (!resource_dir) return engine_trouble(state, "no resource directory: " + resource_dir.error());

  const std::string program = *resource_dir + "/" + kEngineName + "/" + kEngineName;
  {
    std::lock_guard lock(state.mutex);
    state.status.path = kestle::lenient_utf8(program);
  }
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return engine_trouble(state, std::string(kNotBuilt));

  auto child = platform::spawn({.program = program,
                                .in = platform::Stdio::pipe,
                                .out = platform::Stdio::pipe,
                                .err = platform::Stdio::pipe});
  if (!child)
    return engine_trouble(state, "could not start the engine: " + platform::os_error_text(child.error()));

  // Queued before any thread exists, so the engine always reads it first.
  auto channel = std::make_shared<Channel>();
  channel->send(init_line(data, state_folder) + "\n");
  {
    std::lock_guard lock(state.mutex);
    release_sender(state.sender);
    state.child = child->pid;
    state.sender = channel;
    state.status.running = true;
    state.status.pid = static_cast<std::uint32_t>(child->pid);
    state.status.exit.clear();
    state.status.trouble.clear();
  }
  log_write(kNativeTag, "engine: started, pid " + std::to_string(child->pid));

  shell::start_thread(
      [channel, in = std::move(child->in)]() mutable { engine_write_stdin(channel, std::move(in)); });
  shell::start_thread(
      [s = engine.state, out = std::move(child->out)]() mutable { engine_read_stdout(s, std::move(out)); });
  shell::start_thread(
      [s = engine.state, err = std::move(child->err)]() mutable { engine_read_stderr(s, std::move(err)); });
}

std::expected<shell::Json, std::string> engine_send(Engine& engine, std::string line) {
  if (line.find_first_of("\r\n") != std::string::npos)
    return std::unexpected("a line for the engine can't contain a line break");
  auto& state = *engine.state;
  std::lock_guard lock(state.mutex);
  line += '\n';
  if (!state.sender || !state.sender->send(std::move(line)))
    return std::unexpected("the engine is not running");
  return nullptr;
}

std::expected<shell::Json, std::string> engine_take(Engine& engine) {
  auto& state = *engine.state;
  std::deque<std::string> lines;
  std::uint64_t dropped;
  {
    std::lock_guard lock(state.mutex);
    lines.swap(state.lines);
    dropped = std::exchange(state.dropped, 0);
  }
  shell::Json answer;
  answer["items"] = string_list(lines);
  answer["dropped"] = dropped;
  return answer;
}

std::expected<shell::Json, std::string> engine_status(Engine& engine) {
  auto& state = *engine.state;
  shell::Json answer;
  std::lock_guard lock(state.mutex);
  answer["path"] = state.status.path;
  answer["running"] = state.status.running;
  answer["pid"] = state.status.pid;
  answer["exit"] = state.status.exit;
  answer["trouble"] = state.status.trouble;
  answer["stderr"] = string_list(state.stderr_lines);
  return answer;
}

void engine_stop(Engine& engine) {
  auto& state = *engine.state;
  std::optional<pid_t> child;
  std::shared_ptr<Channel> sender;
  {
    std::lock_guard lock(state.mutex);
    child = std::exchange(state.child, std::nullopt);
    sender = std::exchange(state.sender, nullptr);
  }
  if (!child) return release_sender(sender);
  if (sender) sender->send(std::string(kQuitLine));
  release_sender(sender);

  using namespace std::chrono;
  const auto start = steady_clock::now();
  std::string text;
  for (;;) {
    auto ended = platform::try_wait_child(*child);
    if (!ended) {
      text = platform::os_error_text(ended.error());
      break;
    }
    if (*ended) {
      text = exit_text(**ended);
      break;
    }
    if (steady_clock::now() - start < 2s) {
      std::this_thread::sleep_for(50ms);
      continue;
    }
    (void)platform::kill_child(*child, SIGKILL);
    auto killed = platform::wait_child(*child);
    text = killed ? "killed, " + exit_text(*killed) : platform::os_error_text(killed.error());
    break;
  }
  log_write(kNativeTag, "engine: stopped, " + text);
  std::lock_guard lock(state.mutex);
  state.status.running = false;
  state.status.exit = std::move(text);
}

}  // namespace quillmar_lib::engine
