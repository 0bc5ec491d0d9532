// Lines per second from the engine's standard output into the page's queue, with the stand-in engine as the
// child, next to what a bare read of the same pipe reaches.
//   engine_bench [lines] [runs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/spawn.hpp"
#include "src/engine.hpp"
#include "src/log.hpp"

namespace quillmar_lib::log {
// The relay's log lines are not what this measures.
void log_write(std::string_view, std::string_view) {}
}  // namespace quillmar_lib::log

using namespace quillmar_lib::engine;
using Clock = std::chrono::steady_clock;

namespace {

std::string emit_line(unsigned long lines) {
  return R"({"command":"emit","count":)" + std::to_string(lines) + "}";
}

// The relay: from the emit command until every line is either queued or counted as dropped.
double relay_run(const std::string& dir, unsigned long lines) {
  Engine engine;
  engine_start_in(engine, dir, "", "");
  // The ready line first, so the start is not measured.
  unsigned long seen = 0;
  while (seen < 1) {
    auto t = *engine_take(engine);
    seen += t["items"].size() + t["dropped"].get<unsigned long>();
  }
  const auto t0 = Clock::now();
  (void)engine_send(engine, emit_line(lines));
  seen = 0;
  while (seen < lines) {
    auto t = *engine_take(engine);
    seen += t["items"].size() + t["dropped"].get<unsigned long>();
    if (t["items"].empty()) std::this_thread::yield();
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  engine_stop(engine);
  return lines / secs;
}

// The same output read whole by a bare loop: what the pipe itself gives.
double pipe_run(const std::string& program, unsigned long lines, double* bytes_per_s) {
  auto child = platform::spawn({.program = program,
                                .in = platform::Stdio::pipe,
                                .out = platform::Stdio::pipe,
                                .err = platform::Stdio::null});
  const std::string cmd = emit_line(lines) + "\n";
  const auto t0 = Clock::now();
  (void)!::write(child->in.get(), cmd.data(), cmd.size());
  child->in.reset();
  std::vector<char> buf(8192);
  unsigned long newlines = 0, bytes = 0;
  for (ssize_t n; (n = ::read(child->out.get(), buf.data(), buf.size())) > 0;) {
    newlines += static_cast<unsigned long>(std::count(buf.data(), buf.data() + n, '\n'));
    bytes += static_cast<unsigned long>(n);
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  platform::wait_child(child->pid);
  *bytes_per_s = bytes / secs;
  return newlines / secs;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned long lines = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 5'000'000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string dir = QUILLMAR_BUILD_DIR;
  std::vector<double> relay, pipe, pipe_bytes;
  for (int i = 0; i < runs; ++i) {
    relay.push_back(relay_run(dir, lines));
    double b = 0;
    pipe.push_back(pipe_run(dir + "/quillmar-engine/quillmar-engine", lines, &b));
    pipe_bytes.push_back(b);
  }
  std::printf("engine relay, %lu short lines, median of %d runs\n", lines, runs);
  std::printf("  into the queue:   %12.0f lines/s\n", median(relay));
  std::printf("  bare pipe read:   %12.0f lines/s  (%.0f MB/s)\n", median(pipe), median(pipe_bytes) / 1e6);
}
