#pragma once
// Runs work on a thread that has entered a named network namespace; the caller's own thread stays where it
// is.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <future>
#include <stdexcept>
#include <string>

namespace quillmar_test {

template <typename F>
auto in_namespace(const std::string& name, F work) {
  return std::async(std::launch::async,
                    [&name, &work] {
                      const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
                      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("setns failed");
                      ::close(fd);
                      return work();
                    })
      .get();
}

}  // namespace quillmar_test
