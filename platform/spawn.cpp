/*
 * Starts child processes through posix_spawn and reaps or signals them by pid. spawn turns each
 * Stdio mode into dup2 file actions onto descriptors 0-2, from pipes or from one shared /dev/null
 * descriptor whose sources are all moved to 3 or above. It then closes everything from 3 up in the
 * child and resets SIGPIPE and the signal mask. The other functions wrap waitpid, pidfd_open, poll
 * and kill, using retry_eintr where a signal may interrupt.
 */
#include "platform/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/error.hpp"
#include "platform/file.hpp"

extern char** environ;

namespace platform {
namespace {

// Frees the spawn's attribute and file-action objects on every path out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// A close-on-exec descriptor numbered 3 or above, so that a dup2 onto 0-2 in the child always takes effect
// (dup2 onto itself would leave close-on-exec set).
int above_stdio(int fd) {
  if (fd > 2) return fd;
  // Holds the original so that it is closed whether the copy works or not: for example, fd 1 is
  // copied to 3 or above and 1 is then closed.
  unique_fd low(fd);
  auto moved = dup_cloexec(fd, 3);
  if (!moved) {
    errno = moved.error();
    return -1;
  }
  return moved->release();
}

struct Pipe {
  unique_fd read, write;
};

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  unique_fd r(above_stdio(fds[0]));
  unique_fd w(above_stdio(fds[1]));
  // A failed above_stdio yields -1, which leaves the unique_fd empty, with errno as above_stdio
  // set it.
  if (!r || !w) return std::unexpected(errno);
  return Pipe{std::move(r), std::move(w)};
}

// A status that is neither an exit nor a death by signal keeps the defaults: exited false, signal
// 0.
ExitStatus decode(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) {
    s.exited = true;
    s.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.signal = WTERMSIG(status);
  }
  return s;
}

}  // namespace

std::expected<Child, int> spawn(const SpawnOptions& options) {
  SpawnSetup setup;
  Child child;
  // Descriptors the child receives; closed in the parent once the child has them.
  std::array<unique_fd, 3> child_ends;
  unique_fd null_fd;

  const Stdio modes[3] = {options.in, options.out, options.err};
  for (int target = 0; target < 3; ++target) {
    if (modes[target] == Stdio::inherit) continue;
    if (modes[target] == Stdio::null) {
      // One /dev/null descriptor serves every stream set to null.
      if (!null_fd) {
        null_fd.reset(above_stdio(::open("/dev/null", O_RDWR | O_CLOEXEC)));
        if (!null_fd) return std::unexpected(errno);
      }
      posix_spawn_file_actions_adddup2(&setup.actions, null_fd.get(), target);
      continue;
    }
    auto p = make_pipe();
    if (!p) return std::unexpected(p.error());
    // For standard input the child reads and the parent writes; for output and error it is the
    // other way round.
    if (target == 0) {
      child.in = std::move(p->write);
      child_ends[0] = std::move(p->read);
    } else {
      (target == 1 ? child.out : child.err) = std::move(p->read);
      child_ends[target] = std::move(p->write);
    }
    // dup2 onto 0-2 makes a copy without close-on-exec, so only that target survives the exec.
    posix_spawn_file_actions_adddup2(&setup.actions, child_ends[target].get(), target);
  }
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&setup.actions, options.cwd->c_str());
  // Whatever another library left open without close-on-exec stays out of the child.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  sigset_t defaults, empty;
  sigemptyset(&defaults);
  // Restores the default SIGPIPE action, because a disposition the parent ignores would otherwise
  // carry across exec; the empty mask likewise replaces the inherited one.
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.own_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&setup.attr, flags);

  std::vector<char*> argv;
  // One extra slot for the program as argv[0] and one for the terminating null.
  argv.reserve(options.args.size() + 2);
  argv.push_back(const_cast<char*>(options.program.c_str()));
  for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // A name without a slash goes to posix_spawnp, which searches PATH; any slash, as in ./tool,
  // uses the path as given.
  const bool search = options.program.find('/') == std::string::npos;
  const int rc = search ? ::posix_spawnp(&child.pid, options.program.c_str(), &setup.actions, &setup.attr,
                                         argv.data(), environ)
                        : ::posix_spawn(&child.pid, options.program.c_str(), &setup.actions, &setup.attr,
                                        argv.data(), environ);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) return std::unexpected(rc);
  return child;
}

std::expected<ExitStatus, int> wait_child(pid_t pid) {
  int status = 0;
  if (retry_eintr([&] { return ::waitpid(pid, &status, 0); }) < 0) return std::unexpected(errno);
  return decode(status);
}

std::expected<std::optional<ExitStatus>, int> try_wait_child(pid_t pid) {
  int status = 0;
  const pid_t r = retry_eintr([&] { return ::waitpid(pid, &status, WNOHANG); });
  if (r < 0) return std::unexpected(errno);
  if (r == 0) return std::optional<ExitStatus>{};
  return std::optional<ExitStatus>{decode(status)};
}

std::expected<unique_fd, int> watch_child(pid_t pid) {
  unique_fd watch(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!watch) return std::unexpected(errno);
  return watch;
}

void wait_ended(const unique_fd& watch) {
  pollfd ended{watch.get(), POLLIN, 0};
  retry_eintr([&] { return ::poll(&ended, 1, -1); });
}

std::expected<void, int> kill_child(pid_t pid, int sig) {
  if (::kill(pid, sig) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace platform
