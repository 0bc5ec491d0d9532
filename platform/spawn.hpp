#pragma once
// Starting child programs with pipes, and reaping them by their own pid.

#include <sys/types.h>

#include <csignal>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/fd.hpp"

namespace platform {

// What a child's standard stream is joined to.
enum class Stdio {
  inherit,  // the parent's own stream
  pipe,     // a pipe whose other end the parent keeps
  null,     // /dev/null
};

struct SpawnOptions {
  std::string program;            // a path; a bare name is searched for in PATH
  std::vector<std::string> args;  // without the program itself
  Stdio in = Stdio::inherit;
  Stdio out = Stdio::inherit;
  Stdio err = Stdio::inherit;
  std::optional<std::string> cwd;  // the child's working folder; the parent's when empty
  // The child leads a session of its own, apart from the program's terminal and process group, so that a
  // hang-up or an interrupt meant for the program never reaches it.
  bool own_session = false;
};

// A started child. The parent's pipe ends are set only for the streams that were piped.
struct Child {
  pid_t pid = -1;
  unique_fd in;   // write end of the child's standard input
  unique_fd out;  // read end of its standard output
  unique_fd err;  // read end of its standard error
};

// How a child ended: by exit with a code, or by a signal.
struct ExitStatus {
  bool exited = false;
  int code = 0;    // when exited
  int signal = 0;  // when killed by a signal

  bool success() const { return exited && code == 0; }
};

// Starts a child with the environment as it is. The child gets only descriptors 0-2 (everything else is
// closed in it), the default SIGPIPE action and an empty signal mask. The error is an errno value, also when
// the program could not be executed.
std::expected<Child, int> spawn(const SpawnOptions& options);

// Waits for the child to end and reaps it. Only the child's pid is waited for, never any other.
std::expected<ExitStatus, int> wait_child(pid_t pid);

// Reaps the child if it has ended; nothing when it still runs.
std::expected<std::optional<ExitStatus>, int> try_wait_child(pid_t pid);

// A descriptor that turns readable once the child has ended, for waiting on its end without reaping it, so
// that its pid cannot pass to another process meanwhile. Call only before the child is reaped.
std::expected<unique_fd, int> watch_child(pid_t pid);

// Waits until the child behind a watch_child descriptor has ended; it is left to be reaped.
void wait_ended(const unique_fd& watch);

// Sends a signal to the child; the error is an errno value. Call only before the child is reaped.
std::expected<void, int> kill_child(pid_t pid, int sig = SIGKILL);

}  // namespace platform
