#pragma once
// One running copy per data folder: the lock file that decides which launch runs, the local socket through
// which later launches hand their arguments over, and the queue of arrivals the page takes.

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fd.hpp"
#include "shell/call.hpp"

namespace shell {
class App;
class Runtime;
}  // namespace shell
namespace quillmar_lib::paths {
struct Paths;
}

namespace quillmar_lib::instance {

inline constexpr std::size_t kArrivalsMax = 100;
inline constexpr std::size_t kMessageMax = 65536;
// Hand-off connections served at once, as many as a pipe has instances; later ones wait to be accepted.
inline constexpr std::size_t kConnectionsMax = 255;

struct Arrival {
  std::string from;  // "launch" or "handoff"
  std::vector<std::string> args;
};

// Managed state, two halves under a mutex each: the arrivals queue, and the held lock file.
class Instance {
 public:
  std::mutex arrivals_mutex;
  std::deque<Arrival> arrivals;
  std::uint64_t dropped = 0;

  std::mutex lock_mutex;
  std::optional<platform::unique_fd> lock;
};

// What an arrival or a hand-off may ask of the rest of the program; both are called from any thread.
struct Hooks {
  std::function<void()> reveal;  // bring the main window forward (once the page has revealed it)
  std::function<void()> exit;    // end the program with code 0
};

// The setup hook's single-instance step with the process's own command line. True: this launch handed itself
// to the running copy and the caller ends the process with code 0.
bool instance_start(shell::App& app, const paths::Paths& paths);

// The same with the command line given: the program path first, then the arguments.
bool instance_start(shell::App& app, const paths::Paths& paths, const std::vector<std::string>& command_line);

// The same step with its inputs given; args are the arguments after the program path.
bool instance_start_with(Instance& instance, shell::Runtime& runtime, const std::string& data,
                         const std::vector<std::string>& args, Hooks hooks);

// Page command, answered at once: every arrival queued (oldest first) and how many were dropped since the
// last take.
std::expected<shell::Json, std::string> instance_take(Instance& instance);

// Queues one arrival, logging it first and bringing the window forward after when reveal is set.
void instance_arrive(Instance& instance, const Hooks& hooks, const std::string& from,
                     std::vector<std::string> args, bool reveal);

// The hand-off of a later launch: delivers {"args":[...]} to the running copy's socket, the first of the
// paths (at least one) that a copy serves, retrying while none does, for about 5 seconds. The error says why
// nothing was delivered.
std::expected<void, std::string> handoff_send(const std::vector<std::string>& socket_paths,
                                              const std::vector<std::string>& args);

// Helpers; visible for tests.
std::string pipe_name(const std::string& lock_path);  // "quillmar-" and the FNV-1a 64 of the path's bytes
std::vector<std::string> strip_relaunch_flags(const std::vector<std::string>& args);
std::vector<std::string> handoff_string_args(const shell::Json& array);
std::string handoff_message(const std::vector<std::string>& args);

}  // namespace quillmar_lib::instance
