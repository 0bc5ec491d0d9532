/*
 * Keeps one running copy per data folder. instance_start reads the process's arguments and
 * instance_start_with tries a lock file in the data folder. If the lock is held, possibly after
 * waiting when --update is given, hand_over sends the arguments to the running copy's local socket
 * and the caller ends this launch. Otherwise the lock's descriptor is kept in Instance, a socket
 * named from the lock path is served by handoff_serve, and each connection's handoff_receive reads
 * one message that handoff_handle queues through instance_arrive or turns into an exit. The page
 * drains that queue, guarded by arrivals_mutex, with instance_take.
 */
#include "src/instance.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <variant>

#include "config/identity.hpp"
#include "kestle/excerpt.hpp"
#include "kestle/utf8.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"
#include "platform/file_lock.hpp"
#include "platform/json.hpp"
#include "platform/local_socket.hpp"
#include "shell/app.hpp"
#include "shell/runtime.hpp"
#include "src/log.hpp"
#include "src/paths.hpp"
#include "src/window.hpp"

namespace quillmar_lib::instance {

using log::kNativeTag;
using log::log_write;
using namespace std::chrono_literals;
using Socket = asio::local::stream_protocol::socket;

namespace {

// How long one hand-off connection may take to deliver its message. A later launch writes its whole message
// at once, so only a client that hangs comes near this.
constexpr auto kReceiveBound = 5s;

// One blank between every two arguments, empty ones included.
std::string join(const std::vector<std::string>& args) {
  std::string text;
  // For {"a", "", "b"} this yields "a  b": the empty argument leaves two blanks side by side.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += ' ';
    text += args[i];
  }
  return text;
}

// The caller holds arrivals_mutex. The queue keeps at most kArrivalsMax entries: with 100 queued,
// a new arrival evicts the oldest and dropped grows by one, until instance_take reports and resets
// it.
void arrivals_push(Instance& instance, Arrival arrival) {
  if (instance.arrivals.size() >= kArrivalsMax) {
    instance.arrivals.pop_front();
    ++instance.dropped;
  }
  instance.arrivals.push_back(std::move(arrival));
}

// The serving side of the socket: its listening end, what arrivals reach, and how many connections are open.
struct Server {
  // Held by reference, so the Instance must outlive every coroutine that holds this Server.
  Instance& instance;
  Hooks hooks;
  asio::local::stream_protocol::acceptor acceptor;
  // Raised by the accept loop on each accept and lowered by each receiver's Release, while
  // receivers run on their own strands.
  std::atomic<std::size_t> open = 0;
};

// The result of one read: more means wait for readability again, end means the peer closed its
// side, and failed means give up on the connection.
enum class Arrived { more, end, failed };

// Appends what has arrived on the non-blocking socket, up to `room` bytes in all, through a buffer on this
// thread's stack: a connection that sends nothing holds no buffer.
Arrived take_arrived(Socket& socket, std::string& bytes, std::size_t room) {
  char buffer[4096];
  std::error_code ec;
  // The read is capped at room minus what is held, so bytes never exceeds room. handoff_receive
  // passes kMessageMax + 1 and stops once that is passed, so the cap is never zero there.
  const auto n = socket.read_some(asio::buffer(buffer, std::min(sizeof buffer, room - bytes.size())), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) return Arrived::more;
  if (ec == asio::error::eof) return Arrived::end;
  if (ec) return Arrived::failed;
  bytes.append(buffer, n);
  return Arrived::more;
}

// `cut`: the message ran past kMessageMax and these are its first bytes.
void handoff_handle(Server& server, const std::string& bytes, bool cut) {
  const auto value = platform::parse_json(bytes);
  if (!value) {
    // A connection that sent nothing (another copy probing the name) refused nothing.
    if (cut)
      log_write(kNativeTag,
                "handoff: dropped a message longer than " + std::to_string(kMessageMax) + " bytes");
    else if (!bytes.empty())
      log_write(kNativeTag, "handoff: dropped a message that is not JSON, " + kestle::excerpt(value.error()));
    return;
  }
  std::vector<std::string> args;
  // A message that is valid JSON but has no args array still queues a hand-off arrival with no
  // arguments, which also reveals the window.
  if (value->is_object() && value->contains("args") && (*value)["args"].is_array()) {
    const auto& given = (*value)["args"];
    args = handoff_string_args(given);
    // Non-string items are skipped rather than rejected: ["a", 3, null] keeps ["a"] and logs that
    // 2 arguments are not text.
    if (const auto skipped = given.size() - args.size())
      log_write(kNativeTag, "handoff: dropped " + std::to_string(skipped) + " argument" +
                                (skipped == 1 ? "" : "s") + " that " + (skipped == 1 ? "is" : "are") +
                                " not text");
  }
  // Checked on the arguments as sent, with no flags stripped, so --login alongside other arguments
  // is queued as given.
  if (args.size() == 1 && args[0] == "--login") {
    log_write(kNativeTag, "a login launch handed over, and changes nothing");
    return;
  }
  // A lone --exit ends the running copy through the exit hook and queues nothing.
  if (args.size() == 1 && args[0] == "--exit") {
    log_write(kNativeTag, "asked to exit by handoff");
    if (server.hooks.exit) server.hooks.exit();
    return;
  }
  instance_arrive(server.instance, server.hooks, "handoff", std::move(args), true);
}

asio::awaitable<void> handoff_receive(std::shared_ptr<Server> server, std::shared_ptr<Socket> socket) {
  // However the connection ends, its place is given back.
  struct Release {
    Server& server;
    ~Release() { --server.open; }
  } release{*server};
  // Only this user's own launches may hand anything over.
  auto uid = platform::peer_uid(socket->native_handle());
  // A failed lookup is treated like another user: the task ends and Release frees the slot.
  if (!uid || *uid != ::getuid()) co_return;

  // A client that never finishes is cut off, so it holds neither this task nor the server.
  asio::steady_timer bound(socket->get_executor());
  bound.expires_after(kReceiveBound);
  // The handler keeps its own copy of the socket pointer, so the close stays valid after this
  // coroutine ends. Closing makes the pending wait below fail, and the task returns.
  bound.async_wait([socket](const std::error_code& ec) {
    if (!ec) {
      std::error_code ignored;
      socket->close(ignored);
    }
  });

  // One byte past the cap tells a message that was cut from one that just fits.
  std::string bytes;
  std::error_code ec;
  // Non-blocking, so take_arrived reads whatever is there and reports would_block instead of
  // stalling the strand.
  socket->non_blocking(true, ec);
  if (ec) co_return;
  // Example: a 70000-byte message stops at exactly 65537 bytes held, one past kMessageMax, and is
  // marked cut.
  while (bytes.size() <= kMessageMax) {
    co_await socket->async_wait(Socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    const auto arrived = take_arrived(*socket, bytes, kMessageMax + 1);
    if (arrived == Arrived::failed) co_return;
    if (arrived == Arrived::end) break;
  }
  // Once the read is done, cancelling makes the timer handler see an error and skip its close.
  bound.cancel();
  socket->close(ec);
  const bool cut = bytes.size() > kMessageMax;
  if (cut) bytes.resize(kMessageMax);
  handoff_handle(*server, bytes, cut);
}

asio::awaitable<void> handoff_serve(std::shared_ptr<Server> server) {
  auto executor = co_await asio::this_coro::executor;
  bool full = false;
  for (;;) {
    // With kConnectionsMax open, it stops accepting and checks again every 20ms. The full flag
    // makes the log line appear once per stretch of being full.
    if (server->open.load() >= kConnectionsMax) {
      // Later clients wait in the listening queue until a connection ends: a hung or idle one lasts at most
      // kReceiveBound.
      if (!std::exchange(full, true))
        log_write(kNativeTag, "handoff: " + std::to_string(kConnectionsMax) +
                                  " connections are open, the next waits until one ends");
      asio::steady_timer pause(executor, 20ms);
      std::error_code ignored;
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      continue;
    }
    full = false;
    // Each connection gets its own strand, so its timer handler and its coroutine never run at the
    // same time.
    auto socket = std::make_shared<Socket>(asio::make_strand(executor));
    std::error_code ec;
    co_await server->acceptor.async_accept(*socket, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) {
      // Counted before the receiver starts, so every Release in handoff_receive has a matching
      // increment.
      ++server->open;
      asio::co_spawn(socket->get_executor(), handoff_receive(server, socket), asio::detached);
      continue;
    }
    // These errors belong to the one client that failed, so accepting goes on.
    if (ec == asio::error::connection_aborted || ec == asio::error::interrupted || ec.value() == EPROTO)
      continue;
    if (ec == asio::error::no_descriptors || ec.value() == ENFILE || ec == asio::error::no_buffer_space ||
        ec == asio::error::no_memory) {
      // Out of descriptors or memory for a moment: try again shortly rather than give up serving.
      asio::steady_timer pause(executor, 100ms);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    // Any other accept error ends this loop, and no connection is accepted after it.
    co_return;
  }
}

// /proc/self/cmdline holds each argument followed by a NUL. Splitting on NUL gives the program
// path first, then the arguments, and a last piece with no NUL is still taken. An unreadable file
// gives an empty list.
std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(kestle::lenient_utf8(std::string_view(all).substr(start, end - start)));
    start = end + 1;
  }
  return args;
}

// The socket name is tried in each folder that socket_folders gives, and handoff_send uses the
// first that answers. It returns true whether or not the delivery worked, so the caller ends this
// launch either way.
bool hand_over(const std::string& lock_path, const std::vector<std::string>& args) {
  log_write(kNativeTag, "another process holds the lock, " + kestle::lenient_utf8(lock_path) +
                            ", so this one hands over and leaves");
  std::expected<void, std::string> sent;
  if (auto folders = platform::socket_folders()) {
    std::vector<std::string> paths;
    for (const auto& folder : *folders) paths.push_back(folder + "/" + pipe_name(lock_path));
    sent = handoff_send(paths, args);
  } else {
    sent = std::unexpected(folders.error());
  }
  if (!sent) {
    // What the launch carried would otherwise vanish without a trace: its own log is never written out.
    const std::string note = "handoff: the running copy could not be reached, " + sent.error() +
                             "; these arguments were not handed over: " + join(args);
    log_write(kNativeTag, note);
    // It is also printed to standard error, the one place a terminal launch can still show this
    // loss.
    std::fprintf(stderr, "%s\n", note.c_str());
  }
  return true;
}

}  // namespace

bool instance_start(shell::App& app, const paths::Paths& paths) {
  return instance_start(app, paths, own_command_line());
}

bool instance_start(shell::App& app, const paths::Paths& paths,
                    const std::vector<std::string>& command_line) {
  // Both hooks capture app by reference, so app must outlive the server they are copied into.
  Hooks hooks{
      .reveal = [&app] { window::window_reveal(app); },
      .exit = [&app] { app.exit(0); },
  };
  // Drops the program path. An empty command line gives no arguments rather than starting past the
  // end.
  const std::vector<std::string> args(command_line.empty() ? command_line.end() : command_line.begin() + 1,
                                      command_line.end());
  return instance_start_with(app.state<Instance>(), app.runtime(), paths.data_folder.native(), args,
                             std::move(hooks));
}

bool instance_start_with(Instance& instance, shell::Runtime& runtime, const std::string& data,
                         const std::vector<std::string>& args, Hooks hooks) {
  // Without a data folder there is neither a lock nor a socket, and this launch's own arguments
  // are not queued either.
  if (data.empty()) {
    log_write(kNativeTag, "no data folder, so no lock");
    return false;
  }
  const std::string lock_path = data + "/" + std::string(config::kPackageName) + ".lock";
  auto lock = platform::lock_file(lock_path);
  // With --update, a held lock is tried again every 100ms up to 150 times, about 15 seconds, so
  // the holder has time to let go.
  const bool update = std::find(args.begin(), args.end(), "--update") != args.end();
  if (update && std::holds_alternative<platform::Held>(lock)) {
    int tenths = 0;
    while (tenths < 150 && std::holds_alternative<platform::Held>(lock)) {
      std::this_thread::sleep_for(100ms);
      ++tenths;
      lock = platform::lock_file(lock_path);
    }
    log_write(kNativeTag, "waited " + std::to_string(tenths) +
                              " tenths of a second for the installer to let go of the lock");
  }
  if (std::holds_alternative<platform::Held>(lock)) return hand_over(lock_path, args);
  // Only Locked stores a descriptor, under lock_mutex. LockFailed runs on without one but still
  // serves the socket below.
  if (auto* locked = std::get_if<platform::Locked>(&lock)) {
    {
      std::lock_guard guard(instance.lock_mutex);
      instance.lock = std::move(locked->fd);
    }
    log_write(kNativeTag, "took the lock, " + kestle::lenient_utf8(lock_path));
  } else {
    log_write(kNativeTag, "running without a lock, because this folder couldn't be locked: " +
                              std::get<platform::LockFailed>(lock).text);
  }

  // Running copy: the socket first, so later launches can reach it, then this launch's own arrival.
  auto folder = platform::socket_folder();
  // Starts as an error with empty text and is overwritten in both branches below.
  std::expected<platform::unique_fd, std::string> listening = std::unexpected(std::string());
  std::string socket_path;
  if (folder) {
    socket_path = *folder + "/" + pipe_name(lock_path);
    auto fd = platform::listen_local(socket_path);
    listening = fd ? std::expected<platform::unique_fd, std::string>(std::move(*fd))
                   : std::unexpected(platform::os_error_text(fd.error()));
  } else {
    listening = std::unexpected(folder.error());
  }
  if (!listening) {
    log_write(kNativeTag, "handoff: a second launch can't reach this copy, " + listening.error());
  } else {
    // The Server is shared by the accept loop and every receiver, and lives until the last of them
    // ends. The hooks are copied in, and the local ones are still used for this launch's own
    // arrival.
    auto server =
        std::make_shared<Server>(instance, hooks, asio::local::stream_protocol::acceptor(runtime.context()));
    // The acceptor takes the listening descriptor released from its unique_fd.
    server->acceptor.assign(asio::local::stream_protocol(), listening->release());
    runtime.spawn(handoff_serve(server));
    log_write(kNativeTag, "handoff: named pipe " + kestle::lenient_utf8(socket_path));
  }

  // --update and --login only steer this start-up, so they are removed. What remains is queued
  // without revealing the window, and nothing is queued if nothing remains.
  auto own = strip_relaunch_flags(args);
  if (!own.empty()) instance_arrive(instance, hooks, "launch", std::move(own), false);
  // False even when no lock was taken: this process carries on as the running copy.
  return false;
}

// The whole queue is swapped out under the mutex and the JSON is built after the mutex is
// released, so new arrivals can keep landing. dropped is read and reset in the same step, so no
// drop is counted twice or lost.
std::expected<shell::Json, std::string> instance_take(Instance& instance) {
  std::deque<Arrival> taken;
  std::uint64_t dropped;
  {
    std::lock_guard guard(instance.arrivals_mutex);
    taken.swap(instance.arrivals);
    dropped = std::exchange(instance.dropped, 0);
  }
  shell::Json items = shell::Json::array();
  for (auto& a : taken) {
    shell::Json item;
    item["from"] = a.from;
    item["args"] = a.args;
    items.push_back(std::move(item));
  }
  shell::Json answer;
  answer["items"] = std::move(items);
  answer["dropped"] = dropped;
  return answer;
}

void instance_arrive(Instance& instance, const Hooks& hooks, const std::string& from,
                     std::vector<std::string> args, bool reveal) {
  log_write(kNativeTag, "arrived by " + from + ": " + join(args));
  {
    std::lock_guard guard(instance.arrivals_mutex);
    arrivals_push(instance, Arrival{from, std::move(args)});
  }
  // The reveal hook runs after the mutex is released.
  if (reveal && hooks.reveal) hooks.reveal();
}

std::expected<void, std::string> handoff_send(const std::vector<std::string>& socket_paths,
                                              const std::vector<std::string>& args) {
  const std::string message = handoff_message(args);
  // The running copy would read only its first part, and drop it.
  if (message.size() > kMessageMax)
    return std::unexpected("the message is " + std::to_string(message.size()) + " bytes, more than the " +
                           std::to_string(kMessageMax) + " a running copy reads");
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    for (const auto& socket_path : socket_paths) {
      auto fd = platform::connect_local(socket_path);
      if (fd) {
        // The running copy reads at once; a copy that stalls must not hold this launch for ever.
        timeval bound{5, 0};
        ::setsockopt(fd->get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        if (auto sent = platform::write_all(fd->get(), message); !sent)
          return std::unexpected(platform::os_error_text(sent.error()));
        return {};
      }
      const int e = fd.error();
      // A missing socket, a refused connection or EAGAIN means no copy serves that path yet, so
      // the next path or pass is tried. Any other connect error ends the send.
      if (e != ENOENT && e != ECONNREFUSED && e != EAGAIN) return std::unexpected(platform::os_error_text(e));
    }
    // The seconds count truncates, so "more than 4" means at least 5 seconds have passed since the
    // first try. The error names only the first path.
    if (std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count() >
        4)
      return std::unexpected("no running copy answered at " + socket_paths.front());
    std::this_thread::sleep_for(50ms);
  }
}

// The same lock path always gives the same name, so the running copy and a later launch meet at
// one socket with no other exchange. The hash is printed as 16 zero-padded hex digits, so the
// name's length never varies.
std::string pipe_name(const std::string& lock_path) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : lock_path) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(config::kPackageName) + "-" + hex;
}

// Only exact matches are removed: {"--update", "a.txt", "--login"} keeps {"a.txt"}.
std::vector<std::string> strip_relaunch_flags(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  for (const auto& a : args)
    if (a != "--update" && a != "--login") kept.push_back(a);
  return kept;
}

// Order is kept and non-strings are skipped. handoff_handle compares the two counts to log how
// many were left out.
std::vector<std::string> handoff_string_args(const shell::Json& array) {
  std::vector<std::string> args;
  for (const auto& item : array)
    if (item.is_string()) args.push_back(item.get<std::string>());
  return args;
}

std::string handoff_message(const std::vector<std::string>& args) {
  shell::Json message;
  message["args"] = args;
  // With no indent the dump is one line. Invalid UTF-8 in an argument is replaced instead of
  // making the dump throw.
  return message.dump(-1, ' ', false, shell::Json::error_handler_t::replace) + "\n";
}

}  // namespace quillmar_lib::instance
