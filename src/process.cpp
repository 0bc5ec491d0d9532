#include "src/process.hpp"

#include <gio/gio.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "kestle/excerpt.hpp"
#include "kestle/utf8.hpp"
#include "platform/error.hpp"
#include "platform/spawn.hpp"
#include "shell/thread.hpp"

namespace quillmar_lib::process {

namespace {

std::unexpected<std::string> failed(std::string_view verb, const std::string& what, const std::string& why) {
  std::string text = "could not ";
  text.append(verb).append(" ").append(kestle::excerpt(what)).append(": ").append(why);
  return std::unexpected(std::move(text));
}

// A NUL would cut a text short on its way to the child, so it is refused whole.
bool has_nul(const std::string& program, const std::vector<std::string>& args) {
  if (program.find('\0') != std::string::npos) return true;
  for (const auto& a : args)
    if (a.find('\0') != std::string::npos) return true;
  return false;
}

std::int32_t exit_code(const platform::ExitStatus& status) {
  return status.exited ? static_cast<std::int32_t>(status.code) : -status.signal;
}

platform::SpawnOptions request(std::string program, std::vector<std::string> args) {
  platform::SpawnOptions options;
  options.program = std::move(program);
  options.args = std::move(args);
  options.in = options.out = options.err = platform::Stdio::null;
  return options;
}

// The most process_output keeps of each stream. Nothing on the page reads it; a child that writes without end
// is ended here rather than allowed to fill memory.
constexpr std::size_t kOutputMax = 16 << 20;

// Reads both pipes together until each has ended, so a child filling one is never stalled on the other. A
// stream that runs past kOutputMax fails the read with EFBIG.
bool read_both(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  char buffer[1 << 16];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (platform::retry_eintr([&] { return ::poll(fds, 2, -1); }) < 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      auto n = platform::retry_eintr([&] { return ::read(fds[i].fd, buffer, sizeof buffer); });
      if (n < 0) return false;
      if (n == 0) {
        fds[i].fd = -1;
        continue;
      }
      sinks[i]->append(buffer, static_cast<std::size_t>(n));
      if (sinks[i]->size() > kOutputMax) {
        errno = EFBIG;
        return false;
      }
    }
  }
  return true;
}

int errno_of(const GError* error) {
  if (error->domain != G_IO_ERROR) return EIO;
  switch (error->code) {
    case G_IO_ERROR_NOT_FOUND:
      return ENOENT;
    case G_IO_ERROR_PERMISSION_DENIED:
      return EACCES;
    case G_IO_ERROR_NOT_SUPPORTED:
      return EOPNOTSUPP;
    case G_IO_ERROR_INVALID_ARGUMENT:
      return EINVAL;
    default:
      return EIO;
  }
}

// "scheme:" at the start: an address, not a path.
bool is_address(const std::string& target) {
  auto colon = target.find(':');
  if (colon == std::string::npos || colon < 2) return false;  // "C:" and the like are not schemes
  if (!g_ascii_isalpha(target[0])) return false;
  for (std::size_t i = 1; i < colon; ++i)
    if (!g_ascii_isalnum(target[i]) && target[i] != '+' && target[i] != '.' && target[i] != '-') return false;
  return true;
}

}  // namespace

std::expected<shell::Json, std::string> process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

std::expected<shell::Json, std::string> process_run(std::string program, std::vector<std::string> args) {
  if (has_nul(program, args)) return failed("run", program, platform::os_error_text(EINVAL));
  auto child = platform::spawn(request(program, std::move(args)));
  if (!child) return failed("run", program, platform::os_error_text(child.error()));
  auto status = platform::wait_child(child->pid);
  if (!status) return failed("run", program, platform::os_error_text(status.error()));
  return exit_code(*status);
}

std::expected<shell::Json, std::string> process_output(std::string program, std::vector<std::string> args) {
  if (has_nul(program, args)) return failed("run", program, platform::os_error_text(EINVAL));
  auto options = request(program, std::move(args));
  options.out = options.err = platform::Stdio::pipe;
  auto child = platform::spawn(options);
  if (!child) return failed("run", program, platform::os_error_text(child.error()));
  std::string out, err;
  bool read = read_both(child->out.get(), child->err.get(), out, err);
  int read_error = errno;
  child->out.reset();
  child->err.reset();
  // One that wrote too much may write on for ever: it is ended.
  if (!read && read_error == EFBIG) (void)platform::kill_child(child->pid);
  // The child is reaped even when reading failed, so it never lingers.
  auto status = platform::wait_child(child->pid);
  if (!read && read_error == EFBIG)
    return failed(
        "run", program,
        "it wrote more than " + std::to_string(kOutputMax) + " bytes to one stream, so it was ended");
  if (!read) return failed("run", program, platform::os_error_text(read_error));
  if (!status) return failed("run", program, platform::os_error_text(status.error()));
  return shell::Json{
      {"code", exit_code(*status)}, {"out", kestle::lenient_utf8(out)}, {"err", kestle::lenient_utf8(err)}};
}

std::expected<shell::Json, std::string> process_start(std::string program, std::vector<std::string> args) {
  if (has_nul(program, args)) return failed("start", program, platform::os_error_text(EINVAL));
  // Detached: it goes on when the program's terminal closes or the program is interrupted.
  auto options = request(program, std::move(args));
  options.own_session = true;
  auto child = platform::spawn(options);
  if (!child) return failed("start", program, platform::os_error_text(child.error()));
  // The child runs on its own; a thread waits for its end only to reap it.
  pid_t pid = child->pid;
  try {
    shell::start_thread([pid] { (void)platform::wait_child(pid); });
  } catch (const std::system_error&) {
    // Without a thread the child is reaped when the program ends; it runs all the same.
  }
  return nullptr;
}

std::expected<shell::Json, std::string> process_open(std::string target) {
  if (target.find('\0') != std::string::npos) return failed("open", target, platform::os_error_text(EINVAL));
  std::string uri;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    // A file or a folder (a folder opens in the file manager, the default program for folders).
    GFile* file = g_file_new_for_path(target.c_str());
    char* text = g_file_get_uri(file);
    uri = text;
    g_free(text);
    g_object_unref(file);
  } else if (is_address(target)) {
    uri = target;
  } else {
    return failed("open", target, platform::os_error_text(errno));
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string why =
        error ? std::string(error->message) + " (os error " + std::to_string(errno_of(error)) + ")"
              : platform::os_error_text(EIO);
    if (error) g_error_free(error);
    return failed("open", target, why);
  }
  return nullptr;
}

}  // namespace quillmar_lib::process
