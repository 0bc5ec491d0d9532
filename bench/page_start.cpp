// The page's cold start in the real shell and web view: from the start of a process to the page's first
// command, and to its window_revealed. Each run is a fresh process with a fresh web view data folder; the
// process serves the embedded page and answers its start-up commands at once, as a program with no settings
// file does.
//   page_start_bench [RUNS]        (needs a display: run it under xvfb-run)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/context.hpp"
#include "config/page_files.hpp"
#include "config/security.hpp"
#include "shell/app.hpp"
#include "shell/panic.hpp"
#include "shell/window.hpp"

extern char** environ;

namespace {

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

shell::Json answer_of(std::string_view name) {
  if (name == "engine_take" || name == "instance_take")
    return {{"items", shell::Json::array()}, {"dropped", 0}};
  if (name == "login_launch") return {{"login", false}, {"argument", "--login"}};
  if (name == "paths_status")
    return {{"mode", "installed"},
            {"location", "/opt/quillmar"},
            {"executable", "/opt/quillmar/quillmar"},
            {"installer", ""},
            {"home", ""},
            {"data", ""},
            {"settings", ""},
            {"state", ""}};
  if (name == "log_start") return "";
  return nullptr;
}

// One process: prints "ready {ms}" when the event loop is ready, "first {ms}" at the first command and
// "revealed {ms}" at window_revealed, then ends.
int host(int argc, char** argv, const std::string& data_dir) {
  shell::install_terminate_handler();
  // The program's own context: identity, policy, access list, the Windows user agent and the embedded page.
  shell::WebConfig config =
      config::context_make(config::page_files(), shell::automation_from_args(argc, argv));
  shell::GtkLoop loop(std::move(config));
  if (auto opened = loop.open_display(); !opened) shell::fatal(opened.error());
  shell::App app(loop);
  loop.attach(app);
  bool first = true;
  app.on_command([&first](shell::App& a, shell::Call& call) {
    if (first) std::printf("first %.3f\n", now_ms());
    first = false;
    if (call.name == "window_revealed") {
      std::printf("revealed %.3f\n", now_ms());
      std::fflush(stdout);
      call.reply.send(shell::Answer::ok(nullptr));
      a.exit(0);
      return true;
    }
    call.reply.send(shell::Answer::ok(answer_of(call.name)));
    return true;
  });
  const int code = app.run([data_dir](shell::App& a, shell::RunEvent event) {
    if (event != shell::RunEvent::ready) return;
    std::printf("ready %.3f\n", now_ms());
    auto made = shell::window_create(a, {.label = "main",
                                         .page = std::string(config::kPageEntry),
                                         .title = "quillmar",
                                         .visible = false,
                                         .data_dir = data_dir});
    if (!made) std::fprintf(stderr, "could not make the window: %s\n", made.error().c_str());
  });
  std::fflush(stdout);
  shell::end_process(code);
}

// Milliseconds from the spawn; -1 where the process never got there.
struct Run {
  double ready = -1, first = -1, revealed = -1;
};

Run one_run(const char* self) {
  char tmpl[] = "/tmp/quillmar-page-start-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string dir_arg = "--data=" + dir;
  char* args[] = {const_cast<char*>(self), const_cast<char*>("--host"), dir_arg.data(), nullptr};
  const double start = now_ms();
  pid_t pid = 0;
  if (posix_spawn(&pid, self, &actions, nullptr, args, environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::filesystem::remove_all(dir);
  const auto since_start = [&](const std::string& key) {
    double at = 0;
    const auto p = text.find(key + " ");
    return p != std::string::npos && std::sscanf(text.c_str() + p + key.size(), "%lf", &at) == 1 ? at - start
                                                                                                 : -1;
  };
  return {since_start("ready"), since_start("first"), since_start("revealed")};
}

void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return (void)std::printf("%-34s no runs finished\n", what);
  std::printf("%-34s median %7.1f ms   min %7.1f   max %7.1f   (%zu runs)\n", what, ms[ms.size() / 2],
              ms.front(), ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[1]) == "--host")
    return host(argc, argv, std::string(argv[2]).substr(7));
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  std::vector<double> ready, first, revealed;
  for (int i = 0; i < runs; ++i) {
    const Run run = one_run("/proc/self/exe");
    if (run.ready >= 0) ready.push_back(run.ready);
    if (run.first >= 0) first.push_back(run.first);
    if (run.revealed >= 0) revealed.push_back(run.revealed);
  }
  report("process start to the shell's ready", ready);
  report("process start to first command", first);
  report("process start to window_revealed", revealed);
}
