// The real program's start to its window shown, with a settings file that restores the window's place, set in
// Inter, beside the bare WebKitGTK window of bare_window: medians of interleaved runs, side by side. The
// window counts as shown when the X server maps a top-level window of the started process. Each run of the
// program has a fresh home; its log's version line, written just before the page places the window, gives the
// time the placement takes up to the show.
//   xvfb-run -a dbus-run-session build/bench/place_bench [ROUNDS]   (programs found in the build tree)

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/process_tree.hpp"
#include "config/identity.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

double mono_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Milliseconds since local midnight, the clock the log's "hh:mm:ss.ttt" stamps read.
double day_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  return ((local.tm_hour * 60.0 + local.tm_min) * 60.0 + local.tm_sec) * 1e3 + ts.tv_nsec / 1e6;
}

long pid_of(Display* d, Window w) {
  static const Atom wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(d, w, wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data && count == 1)
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

struct Run {
  double shown = -1;    // spawn to the window mapped, ms
  double placing = -1;  // the version line to the window mapped, ms
};

// Starts `program` and waits until the X server maps a top-level window of that process.
Run run_once(Display* d, const std::string& program, const std::vector<std::string>& env_extra,
             const fs::path& log_folder) {
  // The given variables replace the inherited ones of the same names.
  std::vector<std::string> env_text = env_extra;
  for (char** e = environ; *e; ++e) {
    const std::string_view each = *e;
    const bool replaced = std::any_of(env_extra.begin(), env_extra.end(), [&](const std::string& x) {
      return each.substr(0, each.find('=') + 1) == std::string_view(x).substr(0, x.find('=') + 1);
    });
    if (!replaced) env_text.emplace_back(each);
  }
  std::vector<char*> envp, argv{const_cast<char*>(program.c_str()), nullptr};
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  XSync(d, True);
  const double started = mono_ms();
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&fa);
  Run run;
  double shown_day = 0;
  const int fd = ConnectionNumber(d);
  while (run.shown < 0 && mono_ms() - started < 30000) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapNotify && !e.xmap.override_redirect && pid_of(d, e.xmap.window) == pid) {
        run.shown = mono_ms() - started;
        shown_day = day_ms();
      }
    }
    pollfd p{fd, POLLIN, 0};
    if (run.shown < 0) poll(&p, 1, 100);
  }
  if (!log_folder.empty() && fs::exists(log_folder)) {
    for (const auto& file : fs::directory_iterator(log_folder)) {
      std::ifstream in(file.path());
      for (std::string line; std::getline(in, line);) {
        int h, m, s, ms;
        if (line.find(" page  quillmar ") == std::string::npos ||
            std::sscanf(line.c_str(), "%d:%d:%d.%d", &h, &m, &s, &ms) != 4)
          continue;
        run.placing = shown_day - (((h * 60.0 + m) * 60.0 + s) * 1e3 + ms);
      }
    }
  }
  for (pid_t p : bench::process_tree(pid)) kill(p, SIGTERM);
  waitpid(pid, nullptr, 0);
  return run;
}

// A home whose settings restore the window at 100,100, 1000 × 600 on this screen, in Inter, with the log on.
fs::path home_for(const fs::path& factory, int width, int height) {
  char tmpl[] = "/tmp/quillmar-place-bench-XXXXXX";
  const fs::path home = mkdtemp(tmpl);
  std::ifstream in(factory);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  auto set = [&s](const std::string& section, const std::string& key, const std::string& value) {
    const auto at = s.find("\n" + key + " ", s.find("\n[" + section + "]\n"));
    const auto eq = s.find("= ", at + 1) + 2;
    s.replace(eq, s.find(' ', eq) - eq, value);
  };
  set("log", "record", "true");
  set("appearance", "font", "\"inter\"");
  for (auto [key, value] :
       {std::pair<std::string, int>{"x", 100}, {"y", 100}, {"width", 1000}, {"height", 600}})
    set("window", key, std::to_string(value));
  for (auto [key, value] :
       {std::pair<std::string, int>{"x", 0}, {"y", 0}, {"width", width}, {"height", height}, {"scale", 100}})
    set("screen", key, std::to_string(value));
  const fs::path data = home / ".local/share" / std::string(config::kAppIdentifier);
  fs::create_directories(data);
  for (const char* d : {".config", ".cache", "runtime"}) fs::create_directories(home / d);
  fs::permissions(home / "runtime", fs::perms::owner_all);
  std::ofstream(data / "quillmar.toml") << s;
  return home;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  const int width = DisplayWidth(d, DefaultScreen(d)), height = DisplayHeight(d, DefaultScreen(d));
  const fs::path here = fs::canonical("/proc/self/exe").parent_path();
  const std::string program = (here.parent_path() / "quillmar").string();
  const std::string bare = (here / "bare_window").string();
  std::vector<double> shown, placing, bare_shown;
  for (int i = 0; i < rounds; ++i) {
    // Interleaved, so both meet the same machine.
    const fs::path home = home_for(QUILLMAR_FACTORY_SETTINGS, width, height);
    const Run run = run_once(
        d, program,
        {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / ".local/share").string(),
         "XDG_CONFIG_HOME=" + (home / ".config").string(), "XDG_CACHE_HOME=" + (home / ".cache").string(),
         "XDG_RUNTIME_DIR=" + (home / "runtime").string()},
        home / "quillmar-logs");
    fs::remove_all(home);
    if (run.shown >= 0) shown.push_back(run.shown);
    if (run.placing >= 0) placing.push_back(run.placing);
    const Run bare_run = run_once(d, bare, {}, {});
    if (bare_run.shown >= 0) bare_shown.push_back(bare_run.shown);
  }
  std::printf("median of %d rounds on %d x %d      quillmar      bare   quillmar/bare\n", rounds, width,
              height);
  std::printf("%-36s %9.1f %9.1f %8.2f\n", "start to window shown ms", median(shown), median(bare_shown),
              median(shown) / median(bare_shown));
  std::printf("%-36s %9.1f\n", "placing: version line to shown ms", median(placing));
}
