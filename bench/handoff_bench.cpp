// From a later launch's start to its arrival in the running copy's queue. This program is the running copy
// (the single-instance step and the hand-off server, in process); the later launch is a new process, either
// this program again doing only the single-instance step, or the real program when its path is given.
//   handoff_bench [runs] [path to quillmar]     (the real program needs a display)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/spawn.hpp"
#include "shell/runtime.hpp"
#include "src/instance.hpp"

using namespace quillmar_lib::instance;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Milliseconds from the start of each later launch to its arrival.
std::vector<double> measure(Instance& running, const platform::SpawnOptions& launch, int runs) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    auto child = platform::spawn(launch);
    if (!child) {
      std::fprintf(stderr, "could not start %s: %d\n", launch.program.c_str(), child.error());
      std::exit(1);
    }
    for (;;) {
      auto taken = *instance_take(running);
      if (!taken["items"].empty()) break;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    platform::wait_child(child->pid);
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--later") {
    // The later launch: the single-instance step alone, as the program's setup hook runs it.
    Instance instance;
    shell::Runtime runtime(1);
    return instance_start_with(instance, runtime, argv[2], {"bench.torrent"}, {}) ? 0 : 1;
  }
  const int runs = argc > 1 ? std::atoi(argv[1]) : 21;
  const std::string program = argc > 2 ? argv[2] : "";

  char tpl[] = "/tmp/handoff-bench-XXXXXX";
  const fs::path home = ::mkdtemp(tpl);
  fs::create_directories(home / "share/org.quillmar.desktop");
  fs::create_directories(home / "runtime");
  ::chmod((home / "runtime").c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
  const std::string data = (home / "share/org.quillmar.desktop").string();

  Instance running;
  shell::Runtime runtime(2);
  if (instance_start_with(running, runtime, data, {}, {})) return 1;

  const auto bare = measure(
      running, {.program = "/proc/self/exe", .args = {"--later", data}, .err = platform::Stdio::null}, runs);
  std::printf("hand-off, median of %d launches\n", runs);
  std::printf("  single-instance step alone: %8.2f ms\n", median(bare));
  if (!program.empty()) {
    ::setenv("XDG_DATA_HOME", (home / "share").c_str(), 1);
    ::unsetenv("LOCALAPPDATA");
    const auto real = measure(running,
                              {.program = program,
                               .args = {"bench.torrent"},
                               .out = platform::Stdio::null,
                               .err = platform::Stdio::null},
                              runs);
    std::printf("  the real program:           %8.2f ms\n", median(real));
  }
  fs::remove_all(home);
}
