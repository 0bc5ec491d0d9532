/*
 * Log lines go through one process-wide Sink. It holds lines in memory until log_start names a
 * folder, then writes them to a file of their own, up to kCeiling lines. An empty folder turns
 * logging off and drops what was held. A separate Stick keeps only the latest page text in
 * stick.txt, replacing the whole file each time, and keeps it pending until log_stick_path gives
 * the location. Times are millisecond ticks from the realtime clock.
 */
#include "src/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <system_error>

#include "kestle/excerpt.hpp"
#include "kestle/tick.hpp"
#include "kestle/utf8.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"

namespace quillmar_lib::log {

namespace {

// Never destroyed: threads may still write while the process ends.
Sink& the_sink() {
  static Sink* sink = new Sink;
  return *sink;
}

Stick& the_stick() {
  static Stick* stick = new Stick;
  return *stick;
}

// One write of the whole line; a short or failed write is not retried.
void write_once(int fd, std::string_view bytes) {
  [[maybe_unused]] auto n = platform::retry_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
}

}  // namespace

void log_write(std::string_view tag, std::string_view text) {
  // Out of memory loses the line; it never throws into a thread body or the fatal-error handler.
  try {
    the_sink().write(format_line(now_tick(), tag, text));
  } catch (...) {
  }
}

std::expected<shell::Json, std::string> log_line(std::string text) {
  log_write(kPageTag, text);
  return nullptr;
}

std::expected<shell::Json, std::string> log_start(std::string folder) {
  // A second start fails with "already started", since the Sink has left its holding state.
  auto path = the_sink().start(folder);
  if (!path) return std::unexpected(std::move(path.error()));
  return shell::Json(std::move(*path));
}

std::expected<shell::Json, std::string> log_stick(std::string text) {
  the_stick().stick(stick_content(now_tick(), text));
  return nullptr;
}

void log_stick_path(std::string_view home, std::string_view package_name) {
  // With no home no path is set, so every stick stays pending in memory.
  if (home.empty()) return;
  the_stick().set_path(std::filesystem::path(home) / (std::string(package_name) + "-logs") / "stick.txt");
}

void write_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  std::filesystem::path temporary = path.filename();
  // For "stick.txt" and pid 4321 this gives "stick.4321.tmp", so two copies never share a
  // temporary name.
  temporary.replace_extension(std::to_string(::getpid()) + ".tmp");
  [[maybe_unused]] auto written = platform::replace_file(path, bytes, 0644, temporary.native());
}

std::uint64_t tick_of(std::int64_t seconds, std::int64_t nanoseconds) {
  // Times before the epoch read as tick 0.
  if (seconds < 0) return 0;
  const auto s = static_cast<std::uint64_t>(seconds);
  // Checked before multiplying, so s * 1000 cannot overflow; seconds 2 with nanoseconds 345678901
  // gives tick 2345.
  if (s >= kestle::kTickEnd / 1000) return 0;
  const std::uint64_t tick = s * 1000 + static_cast<std::uint64_t>(nanoseconds) / 1000000;
  return kestle::has_tick(tick) ? tick : 0;
}

std::uint64_t now_tick() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return tick_of(now.tv_sec, now.tv_nsec);
}

std::string format_line(std::uint64_t tick, std::string_view tag, std::string_view text) {
  std::string line = kestle::say_tick(tick, "hh24:mm:ss.ttt");
  line += ' ';
  line += std::to_string(::getpid());
  line += ' ';
  line += tag;
  // Tags are padded to five characters so the texts line up: "page" gets one extra space.
  if (tag.size() < 5) line.append(5 - tag.size(), ' ');
  line += ' ';
  line += text;
  line += '\n';
  return line;
}

void Sink::write(std::string line) {
  std::lock_guard lock(mutex_);
  switch (state_) {
    case State::holding:
      held_.push_back(std::move(line));
      break;
    case State::off:
      break;
    case State::writing:
      // The line numbered kCeiling is replaced by kCeilingLine. Later lines are dropped, and
      // count_ stops growing because the break skips the increment.
      if (count_ < kCeiling)
        write_once(file_.get(), line);
      else if (count_ == kCeiling)
        write_once(file_.get(), kCeilingLine);
      else
        break;
      ++count_;
      break;
  }
}

std::expected<std::string, std::string> Sink::start(std::string_view folder) {
  std::lock_guard lock(mutex_);
  if (state_ != State::holding) return std::unexpected("log: already started");
  std::vector<std::string> held = std::move(held_);
  // A moved-from vector's contents are unspecified; clear leaves it known to be empty.
  held_.clear();
  if (folder.empty()) {
    state_ = State::off;
    // An empty answer means logging is off, and the held lines are discarded.
    return std::string();
  }

  const std::filesystem::path dir(folder);
  std::error_code made;
  // The system would read such a name only up to its NUL: another folder.
  if (folder.find('\0') != std::string_view::npos)
    made = std::make_error_code(std::errc::invalid_argument);
  else
    std::filesystem::create_directories(dir, made);
  if (made)
    return std::unexpected("log: could not make " + kestle::excerpt(folder) + ", " +
                           platform::os_error_text(made.value()));

  const std::string name =
      kestle::say_tick(now_tick(), "YYYY-MM-DD-hh24mmss") + "-" + std::to_string(::getpid()) + ".log";
  const std::filesystem::path path = dir / name;
  platform::unique_fd fd(platform::retry_eintr(
      [&] { return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644); }));
  if (!fd)
    return std::unexpected("log: could not open " + kestle::excerpt(kestle::lenient_utf8(path.native())) +
                           ", " + platform::last_os_error());

  // Held lines are written in full, whatever their number.
  for (const auto& line : held) write_once(fd.get(), line);
  file_ = std::move(fd);
  // Held lines count toward the ceiling, so a long holding period leaves fewer live lines.
  count_ = held.size();
  state_ = State::writing;

  std::string text(folder);
  // folder is known to be non-empty here, so back() is valid.
  if (text.back() != '/') text += '/';
  return kestle::lenient_utf8(text + name);
}

void Stick::set_path(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  // A stick made before the path was known is written now; only the newest one was kept.
  if (pending_) {
    write_atomically(path, *pending_);
    pending_.reset();
  }
  path_ = std::move(path);
}

void Stick::stick(std::string content) {
  std::lock_guard lock(mutex_);
  if (path_)
    write_atomically(*path_, content);
  else
    pending_ = std::move(content);
}

std::string stick_content(std::uint64_t tick, std::string_view text) {
  // The first line is the ISO time, the pid and "page"; the page's text follows on the next line.
  std::string content = kestle::tick_to_iso(tick);
  content += ' ';
  content += std::to_string(::getpid());
  content += " page\n";
  content += text;
  content += '\n';
  return content;
}

}  // namespace quillmar_lib::log
