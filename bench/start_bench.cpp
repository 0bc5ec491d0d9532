// Start-up beside a bare WebKitGTK window (bare_window), interleaved in each round so all meet the same
// machine:
//   1. the real program, with a settings file that restores its place (a fresh home each run), to its window
//      revealed: the X server maps a top-level window of the started process, which the page asks for only
//      once it has placed and themed it;
//   2. the bare window, from a fresh home too, to its page's first command;
//   3. the real program, set up as in 1, to its page's first command.
// Run 1 also watches the revealed window's pixels until they settle: the page is drawn at their last change
// within 400 ms of the reveal.
// Prints the medians and their ratios, and where the time of the program's runs 1 goes, from the milestones
// it writes with SHELL_TRACE_START set. The benchmark runs on a session bus and in a runtime folder of its
// own, which it makes and removes.
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/start_bench [ROUNDS]   (programs found in the build
//   tree)

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/process_tree.hpp"
#include "config/identity.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kInner = "START_BENCH_INNER";

double mono_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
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

std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  // The given variables replace the inherited ones of the same names.
  std::vector<std::string> out = extra;
  for (char** e = environ; *e; ++e) {
    const std::string_view each = *e;
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
      return each.substr(0, each.find('=') + 1) == std::string_view(x).substr(0, x.find('=') + 1);
    });
    if (!replaced) out.emplace_back(each);
  }
  return out;
}

enum class Until { mapped, first_command };

struct Run {
  double reached = -1;                  // spawn to the goal, ms
  double drawn = -1;                    // spawn to the revealed window's pixels as they stay, ms
  std::map<std::string, double> marks;  // each milestone's first time after the spawn, ms
};

// How long the revealed window is watched for its pixels to settle, and how long the machine rests after
// each run.
constexpr double kSettleMs = 400;
constexpr int kRestMs = 400;

std::uint64_t pixels_hash(Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return 0;
  XImage* image = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!image) return 0;
  std::uint64_t h = 1469598103934665603ull;
  const std::size_t size = static_cast<std::size_t>(image->bytes_per_line) * image->height;
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, image->data + i, 8);
    h = (h ^ word) * 1099511628211ull;
  }
  XDestroyImage(image);
  return h;
}

// Starts `program` with its standard output and error on a pipe, and reads both that and the X events until
// the goal is reached (or 30 s pass); then ends the process and all its children.
Run run_once(Display* d, int damage_events, const std::string& program,
             const std::vector<std::string>& env_extra, Until until) {
  std::vector<std::string> env_text = environment_with(env_extra);
  std::vector<char*> envp, argv{const_cast<char*>(program.c_str()), nullptr};
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0) std::exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  XSync(d, True);
  const double started = mono_ms();
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  Run run;
  std::string text;
  auto read_lines = [&] {
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = text.find('\n')) != std::string::npos; text.erase(0, nl + 1)) {
      const std::string line = text.substr(0, nl);
      const auto space = line.rfind(' ');
      double at = 0;
      if (space == std::string::npos || std::sscanf(line.c_str() + space + 1, "%lf", &at) != 1) continue;
      std::string what;
      if (line.starts_with("trace "))
        what = line.substr(6, space - 6);
      else if (line.starts_with("page ready "))
        what = "call page_ready";
      else
        continue;
      run.marks.try_emplace(what, at - started);
      if (until == Until::first_command && what.starts_with("call ") && run.reached < 0)
        run.reached = at - started;
    }
  };
  const int x_fd = ConnectionNumber(d);
  Window shown = None;
  while (run.reached < 0 && mono_ms() - started < 30000) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (until == Until::mapped && e.type == MapNotify && !e.xmap.override_redirect &&
          pid_of(d, e.xmap.window) == pid && run.reached < 0) {
        run.reached = mono_ms() - started;
        run.marks.try_emplace("window revealed", run.reached);
        shown = e.xmap.window;
      }
    }
    read_lines();
    if (run.reached >= 0) break;
    pollfd p[2]{{x_fd, POLLIN, 0}, {out[0], POLLIN, 0}};
    poll(p, 2, 100);
  }
  // The page is drawn when the window's pixels reach what they then stay. The X server reports each drawing
  // into the window; its pixels are read after each report, and the last report that changed them is the
  // time.
  if (shown != None) {
    const Damage damage = XDamageCreate(d, shown, XDamageReportNonEmpty);
    std::uint64_t last = 0;
    auto look = [&](double at) {
      if (const std::uint64_t h = pixels_hash(d, shown); h != last) {
        last = h;
        run.drawn = at - started;
      }
    };
    look(mono_ms());
    for (double now = mono_ms(); now - started < run.reached + kSettleMs; now = mono_ms()) {
      bool drawn_into = false;
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        drawn_into |= e.type == damage_events + XDamageNotify;
      }
      if (drawn_into) {
        XDamageSubtract(d, damage, None, None);
        look(now);
      }
      read_lines();
      pollfd p[2]{{x_fd, POLLIN, 0}, {out[0], POLLIN, 0}};
      poll(p, 2, 10);
    }
    XDamageDestroy(d, damage);
    if (run.drawn >= 0) run.marks.try_emplace("window drawn", run.drawn);
  }
  for (pid_t p : bench::process_tree(pid)) kill(p, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(out[0]);
  // Every run starts as long after the one before it ended, whichever it was: what an end stirs up (the
  // services it used on the bus, its files written back) has settled alike for each.
  poll(nullptr, 0, kRestMs);
  return run;
}

// Detaches whatever a service mounted beneath `folder` (the document portal mounts into the runtime folder),
// then removes it; what cannot be removed is reported, never fatal.
void remove_folder(const fs::path& folder) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::vector<std::string> under;
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point;
    fields >> id >> parent >> dev >> root >> point;
    if (point.starts_with(folder.string() + "/")) under.push_back(point);
  }
  for (auto it = under.rbegin(); it != under.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) std::fprintf(stderr, "could not remove %s: %s\n", folder.c_str(), ec.message().c_str());
}

// Settings that restore the window at 100,100, 1000 × 600 on this screen, in Inter, with the log on.
std::string settings_text(int width, int height) {
  std::ifstream in(QUILLMAR_FACTORY_SETTINGS);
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
  return s;
}

fs::path settings_file(const fs::path& home) {
  return home / ".local/share" / std::string(config::kAppIdentifier) / "quillmar.toml";
}

// A fresh home holding the settings file.
fs::path home_for(const fs::path& base, const std::string& name, const std::string& settings) {
  const fs::path home = base / name;
  fs::create_directories(settings_file(home).parent_path());
  for (const char* d : {".config", ".cache", "runtime"}) fs::create_directories(home / d);
  fs::permissions(home / "runtime", fs::perms::owner_all);
  std::ofstream(settings_file(home)) << settings;
  return home;
}

std::vector<std::string> env_of(const fs::path& home) {
  return {"HOME=" + home.string(),
          "XDG_DATA_HOME=" + (home / ".local/share").string(),
          "XDG_CONFIG_HOME=" + (home / ".config").string(),
          "XDG_CACHE_HOME=" + (home / ".cache").string(),
          "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
          "SHELL_TRACE_START=1"};
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int measure(int rounds, const fs::path& base) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  // A window that goes while its pixels are read is no reason to end the benchmark.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  int damage_events = 0, damage_errors = 0;
  if (!XDamageQueryExtension(d, &damage_events, &damage_errors)) {
    std::fprintf(stderr, "the X server has no DAMAGE extension\n");
    return 1;
  }
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  const int width = DisplayWidth(d, DefaultScreen(d)), height = DisplayHeight(d, DefaultScreen(d));
  const fs::path here = fs::canonical("/proc/self/exe").parent_path();
  const std::string program = (here.parent_path() / "quillmar").string();
  const std::string bare = (here / "bare_window").string();
  std::vector<double> revealed, drawn, to_drawn, bare_first, first;
  // Each round's own ratios: a load that drifts over the run moves both sides of a round alike.
  std::vector<double> revealed_ratio, drawn_ratio, first_ratio;
  std::map<std::string, std::vector<double>> marks, bare_marks;
  // One run of each first, unmeasured: the services the desktop would already run are started on the bus, the
  // files are in the page cache, and the settings file is taken as the program writes it back, as a user's is
  // from the second start on.
  std::string settings = settings_text(width, height);
  const fs::path warm = home_for(base, "warm", settings);
  if (run_once(d, damage_events, program, env_of(warm), Until::mapped).reached < 0)
    std::fprintf(stderr, "the warm-up run failed\n");
  std::ifstream written(settings_file(warm));
  settings.assign(std::istreambuf_iterator<char>(written), {});
  remove_folder(warm);
  const fs::path warm_bare = home_for(base, "warm-bare", settings);
  run_once(d, damage_events, bare, env_of(warm_bare), Until::first_command);
  remove_folder(warm_bare);
  for (int i = 0; i < rounds; ++i) {
    const fs::path home = home_for(base, "home-" + std::to_string(2 * i), settings);
    const Run shown = run_once(d, damage_events, program, env_of(home), Until::mapped);
    remove_folder(home);
    if (shown.reached >= 0) revealed.push_back(shown.reached);
    if (shown.drawn >= 0) {
      drawn.push_back(shown.drawn);
      to_drawn.push_back(shown.drawn - shown.reached);
    }
    for (const auto& [what, at] : shown.marks) marks[what].push_back(at);
    // The bare window starts from a fresh home too, so both make their web view's data folder anew.
    const fs::path bare_home = home_for(base, "bare-" + std::to_string(i), settings);
    const Run bare_run = run_once(d, damage_events, bare, env_of(bare_home), Until::first_command);
    remove_folder(bare_home);
    if (bare_run.reached >= 0) bare_first.push_back(bare_run.reached);
    for (const auto& [what, at] : bare_run.marks) bare_marks[what].push_back(at);
    const fs::path again = home_for(base, "home-" + std::to_string(2 * i + 1), settings);
    const Run called = run_once(d, damage_events, program, env_of(again), Until::first_command);
    remove_folder(again);
    if (called.reached >= 0) first.push_back(called.reached);
    if (bare_run.reached > 0 && shown.reached >= 0)
      revealed_ratio.push_back(shown.reached / bare_run.reached);
    if (bare_run.reached > 0 && shown.drawn >= 0) drawn_ratio.push_back(shown.drawn / bare_run.reached);
    if (bare_run.reached > 0 && called.reached >= 0) first_ratio.push_back(called.reached / bare_run.reached);
  }
  double load[3] = {};
  std::ifstream("/proc/loadavg") >> load[0] >> load[1] >> load[2];
  std::printf("median of %d interleaved rounds on %d x %d, load %.2f %.2f %.2f\n", rounds, width, height,
              load[0], load[1], load[2]);
  std::printf("%-52s %9s %9s %7s %7s %6s\n", "", "quillmar", "bare", "ratio", "rounds'", "goal");
  const double bare_ms = median(bare_first);
  std::printf("%-52s %9.1f %9.1f %7.2f %7.2f %6.2f\n", "launch to window revealed / bare's first command ms",
              median(revealed), bare_ms, median(revealed) / bare_ms, median(revealed_ratio), 1.10);
  std::printf("%-52s %9.1f %9.1f %7.2f %7.2f %6.2f\n", "launch to the page's first command ms", median(first),
              bare_ms, median(first) / bare_ms, median(first_ratio), 1.05);
  std::printf("%-52s %9.1f %9.1f %7.2f %7.2f\n", "launch to the revealed window drawn ms", median(drawn),
              bare_ms, median(drawn) / bare_ms, median(drawn_ratio));
  std::printf("%-52s %9.1f\n", "  of which from revealed to drawn ms", median(to_drawn));
  std::printf("(ratio: of the medians; rounds': the median of each round's own ratio)\n");
  std::printf("runs finished: %zu revealed, %zu bare, %zu first command\n", revealed.size(),
              bare_first.size(), first.size());
  std::vector<std::pair<double, std::string>> order;
  for (const auto& [what, at] : marks) order.emplace_back(median(at), what);
  std::sort(order.begin(), order.end());
  std::printf(
      "\nwhere the time goes: median ms after launch of each milestone, the program's in its revealing "
      "runs\n");
  std::printf("  %8s %8s\n", "quillmar", "bare");
  for (const auto& [at, what] : order) {
    const auto b = bare_marks.find(what);
    if (b != bare_marks.end())
      std::printf("  %8.1f %8.1f  %s\n", at, median(b->second), what.c_str());
    else
      std::printf("  %8.1f %8s  %s\n", at, "", what.c_str());
  }
  XCloseDisplay(d);
  return revealed.empty() || bare_first.empty() || first.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  if (const char* base = std::getenv(kInner)) return measure(rounds, base);
  // The outer run: a folder for the homes and the runtime folder, and a session bus of our own around the
  // measuring run, so what the bus starts (the document portal) lives and ends with it.
  char tmpl[] = "/tmp/quillmar-start-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path base = tmpl;
  fs::create_directories(base / "runtime");
  fs::permissions(base / "runtime", fs::perms::owner_all);
  std::vector<std::string> env_text = environment_with(
      {std::string(kInner) + "=" + base.string(), "XDG_RUNTIME_DIR=" + (base / "runtime").string()});
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string self = fs::canonical("/proc/self/exe").string();
  std::string rounds_text = std::to_string(rounds);
  char* args[] = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--"),
                  const_cast<char*>(self.c_str()), rounds_text.data(), nullptr};
  pid_t pid;
  int status = 1;
  if (posix_spawnp(&pid, "dbus-run-session", nullptr, nullptr, args, envp.data()) == 0)
    waitpid(pid, &status, 0);
  else
    std::fprintf(stderr, "could not start dbus-run-session\n");
  remove_folder(base);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
