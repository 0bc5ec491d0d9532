// The shell's window beside a bare WebKitGTK window, in the same run: start to the page's first command,
// whole-tree memory (PSS) after load, 10,000 sequential small calls, 1,000 concurrent ones answered on the
// main thread, 1,000 concurrent ones answered from a worker thread (the shell's task commands; the bare
// window's thread pool) and a 10 MB raw-bytes answer. Needs a display (xvfb-run -a).
//   window_bench [ROUNDS]    (programs found beside this one: shell_host and bare_window)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/process_tree.hpp"

extern char** environ;

namespace {

constexpr const char* kScript = R"JS((async () => {
  const call = window.__shell ? window.__shell.invoke : window.bareInvoke;
  const now = () => performance.now();
  let t = now();
  for (let i = 0; i < 10000; i++) await call("echo", { i });
  const sequential = now() - t;
  t = now();
  await Promise.all(Array.from({ length: 1000 }, (_, i) => call("echo", { i })));
  const concurrent = now() - t;
  t = now();
  await Promise.all(Array.from({ length: 1000 }, (_, i) => call("task_echo", { i })));
  const task = now() - t;
  t = now();
  const b = await call("bytes", { size: 10485760 });
  const bytes = now() - t;
  await call("report", { sequential, concurrent, task, bytes, got: b.byteLength });
})();)JS";

using Clock = std::chrono::steady_clock;

// Sums the Pss line of each process's /proc smaps_rollup, in KiB; std::stol skips the spaces after
// "Pss:" and stops at the unit. A process that has already gone adds nothing, since its file does
// not open.
long pss_kib(const std::set<pid_t>& pids) {
  long total = 0;
  for (pid_t p : pids) {
    std::ifstream in("/proc/" + std::to_string(p) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with("Pss:")) total += std::stol(line.substr(4));
  }
  return total;
}

// One run's figures; a field stays 0 when the child never printed the line it comes from.
struct Figures {
  double start_ms = 0, sequential_ms = 0, concurrent_ms = 0, task_ms = 0, bytes_ms = 0;
  long pss_kib = 0;
};

// Spawns the program with its stdout on a pipe and the page script in BENCH_SCRIPT, times spawn to
// the child's "page ready" line, takes the page's own timings from the JSON after "report ", and
// measures the process tree's memory at that moment before ending it.
Figures run_once(const std::string& program, const std::vector<std::string>& args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) std::exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Both pipe ends are close-on-exec; the copy dup2 puts on fd 1 lacks that flag, so only the
  // child's stdout survives into the new program.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<std::string> env_text;
  // The child gets this process's whole environment plus BENCH_SCRIPT.
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string("BENCH_SCRIPT=") + kScript);
  std::vector<char*> envp, argv{const_cast<char*>(program.c_str())};
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Taken before the spawn, so start_ms includes the program's own start-up.
  const auto started = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) std::exit(1);
  // The parent drops its write end so that fgets sees end-of-file once the child closes its
  // stdout, instead of waiting forever.
  close(out[1]);
  FILE* lines = fdopen(out[0], "r");
  Figures f;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, lines)) {
    const std::string line = buf;
    if (line.starts_with("page ready")) {
      f.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    } else if (line.starts_with("report ")) {
      const auto r = nlohmann::json::parse(line.substr(7));
      f.sequential_ms = r["sequential"];
      f.concurrent_ms = r["concurrent"];
      f.task_ms = r["task"];
      f.bytes_ms = r["bytes"];
      // Loaded and worked: the whole tree's memory now.
      f.pss_kib = pss_kib(bench::process_tree(pid));
      // Stops reading at the report, so later output is left unread.
      break;
    }
  }
  // SIGTERM goes to every process in the tree, not only the child, and waitpid then reaps the
  // child.
  for (pid_t p : bench::process_tree(pid)) kill(p, SIGTERM);
  fclose(lines);
  waitpid(pid, nullptr, 0);
  return f;
}

// Sorts a copy; for an even count it takes the upper middle value: with 4 values, index 2.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  // The folder of this running program; shell_host is looked for under tests/e2e beside that
  // folder's parent, bare_window beside this program.
  const auto here = std::filesystem::canonical("/proc/self/exe").parent_path();
  const std::string shell = (here.parent_path() / "tests/e2e/shell_host").string();
  const std::string bare = (here / "bare_window").string();
  std::map<std::string, std::vector<Figures>> runs;
  for (int i = 0; i < rounds; ++i) {
    // Interleaved, so both meet the same machine.
    runs["shell"].push_back(run_once(shell, {"--visible"}));
    runs["bare"].push_back(run_once(bare, {}));
  }
  // The median over all rounds of one field, named by a pointer to member, so the same lambda
  // serves the double fields and the long pss_kib.
  auto med = [&](const std::string& who, auto field) {
    std::vector<double> v;
    for (auto& f : runs[who]) v.push_back(static_cast<double>(f.*field));
    return median(v);
  };
  // Each round's own ratio too: a load that drifts over the run moves both sides of a round alike.
  auto round_ratio = [&](auto field) {
    std::vector<double> v;
    // Pairs round i of the shell with round i of the bare window before taking the median of the
    // ratios.
    for (std::size_t i = 0; i < runs["shell"].size(); ++i)
      v.push_back(static_cast<double>(runs["shell"][i].*field) / static_cast<double>(runs["bare"][i].*field));
    return median(v);
  };
  double load[3] = {0, 0, 0};
  // Prints -1 for all three when the load average cannot be read.
  if (getloadavg(load, 3) < 0) load[0] = load[1] = load[2] = -1;
  std::printf("median of %d interleaved rounds, load %.2f %.2f %.2f\n", rounds, load[0], load[1], load[2]);
  std::printf("%-26s %9s %9s %8s %8s\n", "", "shell", "bare", "ratio", "rounds'");
  // The table's fields are double Figures::*, so pss_kib, a long, is printed after the loop with a
  // whole-number format.
  const struct {
    const char* name;
    double Figures::*field;
  } rows[] = {{"start to first command ms", &Figures::start_ms},
              {"10,000 sequential calls ms", &Figures::sequential_ms},
              {"1,000 concurrent calls ms", &Figures::concurrent_ms},
              {"1,000 concurrent tasks ms", &Figures::task_ms},
              {"10 MB raw answer ms", &Figures::bytes_ms}};
  for (auto& r : rows) {
    const double s = med("shell", r.field), b = med("bare", r.field);
    std::printf("%-26s %9.1f %9.1f %8.2f %8.2f\n", r.name, s, b, s / b, round_ratio(r.field));
  }
  const double s = med("shell", &Figures::pss_kib), b = med("bare", &Figures::pss_kib);
  std::printf("%-26s %9.0f %9.0f %8.2f %8.2f\n", "whole-tree PSS KiB", s, b, s / b,
              round_ratio(&Figures::pss_kib));
}
