#pragma once
// The engine child: started once, fed lines through a writer thread, its output queued line by line for the
// page, and stopped with a "quit" line at exit.

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/spawn.hpp"
#include "shell/call.hpp"

namespace shell {
class App;
}

namespace quillmar_lib::engine {

inline constexpr std::size_t kLinesMax = 1000;
inline constexpr std::size_t kStderrMax = 100;
// The longest line relayed, in bytes. The engine's events run to a few hundred kilobytes for a large session;
// a longer line (or one that never ends) is dropped whole and counted with the dropped lines, so it cannot
// fill memory.
inline constexpr std::size_t kLineMax = 16 << 20;

class Channel;

// Managed state: everything the shell knows of the engine. The threads share it, so it lives on the heap and
// stays alive for as long as any of them runs.
class Engine {
 public:
  Engine();

  struct Status {
    std::string path;
    bool running = false;
    std::uint32_t pid = 0;
    std::string exit;
    std::string trouble;
  };

  struct State {
    std::mutex mutex;
    std::optional<pid_t> child;       // not yet reaped
    std::shared_ptr<Channel> sender;  // the writer queue's one sending end
    Status status;
    std::deque<std::string> stderr_lines;
    std::deque<std::string> lines;
    std::uint64_t dropped = 0;
  };

  std::shared_ptr<State> state;
};

// Start-up: finds the engine beside the program and starts it. Failures are recorded and logged, never
// returned.
void engine_start(shell::App& app);

// The same start with its inputs given: the program's folder (or why there is none) and the data and state
// texts.
void engine_start_in(Engine& engine, const std::expected<std::string, std::string>& resource_dir,
                     const std::string& data, const std::string& state);

// Page commands, answered at once on the main thread.
std::expected<shell::Json, std::string> engine_send(Engine& engine, std::string line);
std::expected<shell::Json, std::string> engine_take(Engine& engine);
std::expected<shell::Json, std::string> engine_status(Engine& engine);

// Asks the engine to quit and waits up to 2 seconds before ending it by force. A second call does nothing.
void engine_stop(Engine& engine);

// Helpers the start and stop share; visible for tests.
std::string init_line(const std::string& data, const std::string& state);
std::string exit_text(const platform::ExitStatus& status);
void lines_push(Engine::State& state, std::string line);

}  // namespace quillmar_lib::engine
