#pragma once
// Runs a piece of a test in a child process of its own, so that a call that waits for good fails the test
// instead of hanging it.

#include <sys/wait.h>
#include <unistd.h>

namespace quillmar_test {

// Runs `body` in a child and answers its exit code, or 128 and the signal that ended it. A child that runs
// past `bound_seconds` (when not 0) is ended by SIGALRM: 142.
template <typename Body>
int in_child(Body body, unsigned bound_seconds = 0) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(bound_seconds);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace quillmar_test
