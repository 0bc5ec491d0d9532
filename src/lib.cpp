#include "src/lib.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <csignal>
#include <ranges>

#include <glib.h>
#include <asio/ip/address.hpp>

#include "config/context.hpp"
#include "config/identity.hpp"
#include "config/page_files.hpp"
#include "shell/event_loop.hpp"
#include "shell/panic.hpp"
#include "shell/runtime.hpp"
#include "shell/window.hpp"
#include "src/desktop.hpp"
#include "src/dialog.hpp"
#include "src/disk.hpp"
#include "src/engine.hpp"
#include "src/firewall.hpp"
#include "src/instance.hpp"
#include "src/launch.hpp"
#include "src/lifecycle.hpp"
#include "src/locks.hpp"
#include "src/log.hpp"
#include "src/login.hpp"
#include "src/net.hpp"
#include "src/net_interfaces.hpp"
#include "src/paths.hpp"
#include "src/process.hpp"
#include "src/registry.hpp"
#include "src/upnp_gateway.hpp"
#include "src/window.hpp"

namespace quillmar_lib {
namespace {

using shell::Answer;
using shell::Json;
using std::unexpected;

// ---- reading a call's parameters ----

struct Ctx {
  shell::App* app;
  shell::Call call;
  std::shared_ptr<shell::Window>
      window;  // the calling window, found on the main thread for commands that take it
};

template <std::size_t N>
struct Key {
  char text[N]{};
  constexpr Key(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

std::string arg_error(const Ctx& c, std::string_view key, std::string_view reason) {
  std::string e = "invalid argument ";
  e.append(key).append(" of ").append(c.call.name).append(": ").append(reason);
  return e;
}

std::string found(const Json& v) {
  if (v.is_number()) return "found " + v.dump();
  return std::string("found ") + (v.is_null() ? "null" : std::string("a ") + v.type_name());
}

// The payload member named key, or null when there is none; an error when the call carried bytes.
std::expected<const Json*, std::string> member(const Ctx& c, std::string_view key) {
  if (std::holds_alternative<shell::Bytes>(c.call.payload))
    return unexpected(arg_error(c, key, "the call carried bytes where a value was expected"));
  const auto& payload = std::get<Json>(c.call.payload);
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(std::string(key));
  return it == payload.end() ? nullptr : &*it;
}

// Converters from one JSON value: the value, or the reason it is refused.
template <class T>
struct Convert;

template <>
struct Convert<std::string> {
  static std::expected<std::string, std::string> from(const Json& v) {
    if (!v.is_string()) return unexpected("expected a string, " + found(v));
    return v.get<std::string>();
  }
};

template <>
struct Convert<bool> {
  static std::expected<bool, std::string> from(const Json& v) {
    if (!v.is_boolean()) return unexpected("expected true or false, " + found(v));
    return v.get<bool>();
  }
};

template <class U>
requires std::is_unsigned_v<U> &&(!std::is_same_v<U, bool>)struct Convert<U> {
  static std::expected<U, std::string> from(const Json& v) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<U>::max()) return v.get<U>();
    return unexpected("expected an unsigned " + std::to_string(8 * sizeof(U)) + "-bit integer, " + found(v));
  }
};

template <class E>
struct Convert<std::vector<E>> {
  static std::expected<std::vector<E>, std::string> from(const Json& v) {
    if (!v.is_array()) return unexpected("expected an array, " + found(v));
    std::vector<E> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto e = Convert<E>::from(v[i]);
      if (!e) return unexpected("element " + std::to_string(i) + ": " + e.error());
      out.push_back(std::move(*e));
    }
    return out;
  }
};

template <>
struct Convert<asio::ip::address> {
  static std::expected<asio::ip::address, std::string> from(const Json& v) {
    if (!v.is_string()) return unexpected("expected an IP address, " + found(v));
    std::error_code ec;
    auto a = asio::ip::make_address(v.get_ref<const std::string&>(), ec);
    if (ec) return unexpected("expected an IP address, found \"" + v.get<std::string>() + "\"");
    return a;
  }
};

template <>
struct Convert<asio::ip::address_v4> {
  static std::expected<asio::ip::address_v4, std::string> from(const Json& v) {
    if (!v.is_string()) return unexpected("expected an IPv4 address, " + found(v));
    std::error_code ec;
    auto a = asio::ip::make_address_v4(v.get_ref<const std::string&>(), ec);
    if (ec) return unexpected("expected an IPv4 address, found \"" + v.get<std::string>() + "\"");
    return a;
  }
};

template <>
struct Convert<net::UpnpGateway> {
  static std::expected<net::UpnpGateway, std::string> from(const Json& v) {
    return net::upnp_gateway_from_json(v);
  }
};

// A payload argument of type T under key K.
template <class T, Key K>
struct Arg {
  using type = T;
  static constexpr bool needs_window = false;
  static std::expected<T, std::string> read(const Ctx& c) {
    auto m = member(c, K.view());
    if (!m) return unexpected(m.error());
    if (!*m) return unexpected(arg_error(c, K.view(), "the key is missing"));
    auto v = Convert<T>::from(**m);
    if (!v) return unexpected(arg_error(c, K.view(), v.error()));
    return v;
  }
};

template <Key K>
using Text = Arg<std::string, K>;
template <Key K>
using Bool = Arg<bool, K>;
template <Key K>
using U8 = Arg<std::uint8_t, K>;
template <Key K>
using U16 = Arg<std::uint16_t, K>;
template <Key K>
using U64 = Arg<std::uint64_t, K>;
template <Key K>
using Texts = Arg<std::vector<std::string>, K>;
template <Key K>
using ByteList = Arg<std::vector<std::uint8_t>, K>;
template <Key K>
using Ip = Arg<asio::ip::address, K>;
template <Key K>
using Ipv4 = Arg<asio::ip::address_v4, K>;
template <Key K>
using Gateway = Arg<net::UpnpGateway, K>;

// Null or a missing key give no value.
template <Key K>
struct OptText {
  using type = std::optional<std::string>;
  static constexpr bool needs_window = false;
  static std::expected<type, std::string> read(const Ctx& c) {
    auto m = member(c, K.view());
    if (!m) return unexpected(m.error());
    if (!*m || (*m)->is_null()) return std::nullopt;
    auto v = Convert<std::string>::from(**m);
    if (!v) return unexpected(arg_error(c, K.view(), v.error()));
    return type(std::move(*v));
  }
};

// A managed state object, by type.
template <class T>
struct State {
  using type = std::reference_wrapper<T>;
  static constexpr bool needs_window = false;
  static std::expected<type, std::string> read(const Ctx& c) {
    if (auto* s = c.app->try_state<T>()) return std::ref(*s);
    return unexpected("the state " + shell::type_name<T>() + " that " + c.call.name +
                      " takes has not been registered");
  }
};

// The application handle.
struct AppHandle {
  using type = std::reference_wrapper<shell::App>;
  static constexpr bool needs_window = false;
  static std::expected<type, std::string> read(const Ctx& c) { return std::ref(*c.app); }
};

// The window whose page made the call; the body takes it as shell::Window&.
struct CallingWindow {
  struct type {
    std::shared_ptr<shell::Window> window;
    operator shell::Window&() const { return *window; }
  };
  static constexpr bool needs_window = true;
  static std::expected<type, std::string> read(const Ctx& c) {
    if (!c.window)
      return unexpected("the window " + c.call.window + " that called " + c.call.name + " is gone");
    return type{c.window};
  }
};

// Reads the parameters in order; the first that fails stops the reading.
template <class... P>
std::expected<std::tuple<typename P::type...>, std::string> read_all(const Ctx& c) {
  std::tuple<std::optional<typename P::type>...> got;
  std::string error;
  bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      auto v = P::read(c);
      if (!v) {
        error = std::move(v.error());
        return false;
      }
      std::get<I>(got).emplace(std::move(*v));
      return true;
    }() && ...);
  }
  (std::index_sequence_for<P...>{});
  if (!ok) return unexpected(std::move(error));
  return std::apply([](auto&... v) { return std::tuple<typename P::type...>(std::move(*v)...); }, got);
}

// ---- running a command ----

// The body of a command whose module has not landed yet.
struct Pending {};
inline constexpr Pending pending;

std::string not_built(const Ctx& c) {
  return c.call.name + ": not built yet";
}

template <auto Body>
inline constexpr bool is_pending = std::is_same_v<std::remove_cvref_t<decltype(Body)>, Pending>;

// How a task turns its job's outcome into the answer.
enum class Finish {
  json,        // the value as JSON, or the error text
  bytes,       // the value as raw bytes, or the error text
  first_path,  // of a list of paths only the first, the empty text when there is none
  trouble,     // an error text becomes the value "trouble: {}"
  null,        // null, whatever the outcome
  no_job,      // the body runs on the worker itself, right after the parameters are read
};

// Takes the outcome by reference: a by-value copy inside a coroutine frame trips g++ 12's uninitialised-use check.
template <class R>
void answer(shell::Reply& reply, R&& result) {
  if (!result) return reply.send(Answer::fail(std::move(result.error())));
  if constexpr (std::is_same_v<typename std::remove_cvref_t<R>::value_type, shell::Bytes>)
    reply.send(Answer::raw(std::move(*result)));
  else
    reply.send(Answer::ok(std::move(*result)));
}

template <class... P>
constexpr bool needs_window() {
  return (P::needs_window || ... || false);
}

template <auto Body, class... P>
void start_now(shell::App& app, shell::Call& call) {
  Ctx c{&app, std::move(call), nullptr};
  if constexpr (needs_window<P...>()) c.window = app.window(c.call.window);
  auto args = read_all<P...>(c);
  if (!args) return c.call.reply.send(Answer::fail(std::move(args.error())));
  if constexpr (is_pending<Body>) {
    c.call.reply.send(Answer::fail(not_built(c)));
  } else {
    answer(c.call.reply, std::apply(Body, std::move(*args)));
  }
}

template <auto Body, Finish F, class... P>
asio::awaitable<void> task_body(Ctx c) {
  try {
    auto args = read_all<P...>(c);
    if (!args) {
      c.call.reply.send(Answer::fail(std::move(args.error())));
      co_return;
    }
    if constexpr (is_pending<Body>) {
      c.call.reply.send(Answer::fail(not_built(c)));
    } else if constexpr (F == Finish::no_job) {
      answer(c.call.reply, std::apply(Body, std::move(*args)));
    } else {
      using R = std::invoke_result_t<decltype(Body), typename P::type...>;
      using V = typename R::value_type;
      // A named job: g++ 12 relocates a closure made inside a co_await expression byte by byte, which breaks
      // the short strings it holds.
      std::move_only_function<R()> job = [moved = std::move(*args)]() mutable -> R {
        return std::apply(Body, std::move(moved));
      };
      auto outcome = co_await shell::run_blocking<V>(std::move(job));
      if constexpr (F == Finish::json || F == Finish::bytes) {
        answer(c.call.reply, std::move(outcome));
      } else if constexpr (F == Finish::first_path) {
        if (outcome && outcome->is_array()) outcome = outcome->empty() ? Json("") : Json((*outcome)[0]);
        answer(c.call.reply, std::move(outcome));
      } else if constexpr (F == Finish::trouble) {
        c.call.reply.send(Answer::ok(outcome ? std::move(*outcome) : Json("trouble: " + outcome.error())));
      } else if constexpr (F == Finish::null) {
        c.call.reply.send(Answer::ok(nullptr));
      }
    }
  } catch (...) {
    c.call.reply.send(Answer::fail(shell::panicked_text(shell::report_current_exception())));
  }
}

template <auto Body, Finish F, class... P>
void start_task(shell::App& app, shell::Call& call) {
  Ctx c{&app, std::move(call), nullptr};
  if constexpr (needs_window<P...>()) c.window = app.window(c.call.window);
  app.runtime().spawn(task_body<Body, F, P...>(std::move(c)));
}

struct Command {
  std::string_view name;
  CommandKind kind;
  void (*start)(shell::App&, shell::Call&);
};

// A command answered at once on the main thread.
template <auto Body, class... P>
constexpr Command now(std::string_view name) {
  return {name, CommandKind::at_once, &start_now<Body, P...>};
}

// A command run as a task: parameters read on a worker, the body on the blocking pool.
template <auto Body, class... P>
constexpr Command task(std::string_view name) {
  return {name, CommandKind::task, &start_task<Body, Finish::json, P...>};
}

// A task whose outcome is answered another way than as JSON.
template <Finish F, auto Body, class... P>
constexpr Command task_as(std::string_view name) {
  return {name, CommandKind::task, &start_task<Body, F, P...>};
}

// ---- the command table ----
// One line per command: its body (pending until its module lands), then its parameters in the order they are
// read. A pending line lists only the payload arguments; the module's line adds its state, App and window.

constexpr auto kCommands = std::to_array<Command>({
    // Answered at once, on the main thread.
    now<paths::paths_status, State<paths::Paths>>("paths_status"),
    now<log::log_line, Text<"text">>("log_line"),
    now<log::log_stick, Text<"text">>("log_stick"),
    now<desktop::desktop_exit_hold, State<desktop::ExitFiles>, Text<"path">, Text<"text">>(
        "desktop_exit_hold"),
    now<window::window_revealed, State<window::Revealed>>("window_revealed"),
    now<window::window_resize_drag, CallingWindow, Text<"edge">>("window_resize_drag"),
    now<window::window_webview_version>("window_webview_version"),
    now<lifecycle::menu_enable, Text<"menu">, Text<"item">, Bool<"enabled">>("menu_enable"),
    now<lifecycle::lifecycle_exit, AppHandle>("lifecycle_exit"),
    now<engine::engine_send, State<engine::Engine>, Text<"line">>("engine_send"),
    now<engine::engine_take, State<engine::Engine>>("engine_take"),
    now<engine::engine_status, State<engine::Engine>>("engine_status"),
    now<instance::instance_take, State<instance::Instance>>("instance_take"),
    now<registry::registry_get, Text<"root">, Text<"key">, Text<"name">>("registry_get"),
    now<registry::registry_get_binary, Text<"root">, Text<"key">, Text<"name">>("registry_get_binary"),
    now<registry::registry_set, Text<"key">, Text<"name">, Text<"value">>("registry_set"),
    now<registry::registry_delete, Text<"key">, Text<"name">>("registry_delete"),
    now<registry::registry_delete_key, Text<"key">>("registry_delete_key"),
    now<registry::registry_opens, Text<"name">>("registry_opens"),
    now<registry::registry_notify>("registry_notify"),
    now<process::process_id>("process_id"),
    now<login::login_launch, State<login::Login>>("login_launch"),

    // Run as tasks.
    task<log::log_start, Text<"folder">>("log_start"),
    task_as<Finish::trouble, locks::lock_take, State<locks::Locks>, Text<"path">>("lock_take"),
    task_as<Finish::null, locks::lock_release, State<locks::Locks>, Text<"path">>("lock_release"),
    task_as<Finish::bytes, disk::disk_read, Text<"path">>("disk_read"),
    task<disk::disk_stat, Text<"path">>("disk_stat"),
    task<disk::disk_readdir, Text<"path">>("disk_readdir"),
    task<disk::disk_access, Text<"path">>("disk_access"),
    task<disk::disk_space, Text<"path">>("disk_space"),
    task<disk::disk_write, Text<"path">, ByteList<"data">>("disk_write"),
    task<disk::disk_copy, Text<"source">, Text<"destination">>("disk_copy"),
    task<disk::disk_mkdir, Text<"path">>("disk_mkdir"),
    task<disk::disk_rmtree, Text<"path">>("disk_rmtree"),
    task<disk::disk_hide, Text<"path">>("disk_hide"),
    task<process::process_run, Text<"program">, Texts<"args">>("process_run"),
    task<process::process_output, Text<"program">, Texts<"args">>("process_output"),
    task<process::process_start, Text<"program">, Texts<"args">>("process_start"),
    task<process::process_open, Text<"target">>("process_open"),
    task<dialog::dialog_open, AppHandle, CallingWindow, Bool<"folder">, Bool<"either">, Bool<"multiple">,
         Text<"start">, Text<"kind">, Texts<"extensions">>("dialog_open"),
    task_as<Finish::first_path, dialog::dialog_save, AppHandle, CallingWindow, Text<"start">, Text<"name">,
            Text<"kind">, Texts<"extensions">>("dialog_save"),
    task<login::login_status>("login_status"),
    task<login::login_register>("login_register"),
    task<login::login_unregister>("login_unregister"),
    task<login::login_settings>("login_settings"),
    task<launch::launch_opens, Text<"name">>("launch_opens"),
    task_as<Finish::no_job, launch::launch_claim, Text<"name">, Text<"app">>("launch_claim"),
    task<firewall::firewall_rules, Text<"path">>("firewall_rules"),
    task<firewall::firewall_profiles>("firewall_profiles"),
    task<net::net_get, Text<"url">, U64<"limit">, U64<"seconds">, OptText<"save">>("net_get"),
    task<net::net_local, Ip<"toward">>("net_local"),
    task<net::net_resolve, Text<"name">>("net_resolve"),
    task<net::net_interfaces>("net_interfaces"),
    task<net::net_stun, Texts<"servers">, U8<"family">, U16<"port">, U64<"seconds">>("net_stun"),
    task<net::net_natpmp, Ipv4<"gateway">, U64<"seconds">>("net_natpmp"),
    task<net::net_pcp_announce, Ipv4<"gateway">, U64<"seconds">>("net_pcp_announce"),
    task<pending, U64<"seconds">>("net_upnp_search"),
    task<pending, Gateway<"gateway">>("net_upnp_external"),
    task<pending, Gateway<"gateway">>("net_upnp_mappings"),
    task<pending, Gateway<"gateway">>("net_upnp_firewall"),
    task<pending, Gateway<"gateway">, U64<"limit">, U64<"seconds">>("net_upnp_description"),
});

static_assert(kCommands.size() == 61);
static_assert(std::ranges::count(kCommands, CommandKind::at_once, &Command::kind) == 22);

// Sorted by name for matching, which allocates nothing.
constexpr auto kByName = [] {
  auto sorted = kCommands;
  std::ranges::sort(sorted, {}, &Command::name);
  return sorted;
}();
static_assert(std::ranges::adjacent_find(kByName, {}, &Command::name) == kByName.end(), "a name is twice");

const Command* find_command(std::string_view name) {
  auto it = std::ranges::lower_bound(kByName, name, {}, &Command::name);
  return it != kByName.end() && it->name == name ? &*it : nullptr;
}

void log_panic(shell::PanicHook previous, std::string_view place, std::string_view message) {
  std::string line = "panic at ";
  line.append(place).append(": ").append(message);
  log::log_write(log::kNativeTag, line);
  if (previous) previous(place, message);
}

}  // namespace

int run(int argc, char** argv) {
  shell::set_panic_hook(
      [previous = shell::set_panic_hook(nullptr)](std::string_view place, std::string_view message) {
        log_panic(previous, place, message);
      });
  shell::install_terminate_handler();
  // A child that goes away must come back as a write error, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any thread starts: automation only when asked for with a loopback inspector, else no inspector at
  // all.
  const bool automation = shell::automation_from_args(argc, argv);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i)
    if (!(automation && i > 0 && std::string_view(argv[i]) == "--automation")) args.emplace_back(argv[i]);

  shell::GtkLoop loop(quillmar_config::context_make(quillmar_config::page_files(), automation));
  shell::App app(loop);
  loop.attach(app);
  app.manage<shell::Boxes>();
  manage_state(app);
  app.on_command(dispatch_command);
  app.on_setup([args](shell::App& a) { return setup_shell(a, args); });
  app.on_window_event(on_window_event);
  int code = app.run(on_run_event);
  // Jobs may still hold pool threads (an open box): end the process without waiting for them.
  shell::end_process(code);
}

void manage_state(shell::App& app) {
  app.manage<engine::Engine>();
  app.manage<instance::Instance>();
  app.manage<locks::Locks>();
  app.manage<desktop::ExitFiles>();
  app.manage<window::Revealed>();
  app.manage<login::Login>();
}

std::expected<void, std::string> setup_shell(shell::App& app, const std::vector<std::string>& args) {
  // The places, the data folder and the stick file.
  paths::Paths found = paths::paths_setup();
  // A launch handed to a running copy ends here.
  if (instance::instance_start(app, found, args)) shell::end_process(0);
  bool login =
      std::ranges::any_of(args | std::views::drop(1), [](const std::string& a) { return a == "--login"; });
  app.state<login::Login>().flag = login;
  if (login) log::log_write(log::kNativeTag, "started at login");
  // The application identifier: GLib's program name, which names the desktop's group of our windows.
  g_set_prgname(std::string(config::kAppIdentifier).c_str());
  app.manage<paths::Paths>(std::move(found));
  engine::engine_start(app);
  if (auto tray = lifecycle::tray_create(app); !tray) return tray;
  return lifecycle::menu_bar_create(app);
}

void on_run_event(shell::App& app, shell::RunEvent event) {
  switch (event) {
    case shell::RunEvent::ready:
      window::window_create(app);
      break;
    case shell::RunEvent::exit_requested:
      engine::engine_stop(app.state<engine::Engine>());
      break;
    case shell::RunEvent::exit:
      // Files held for exit are written first.
      desktop::desktop_exit_write(app.state<desktop::ExitFiles>());
      engine::engine_stop(app.state<engine::Engine>());
      lifecycle::tray_remove(app);
      break;
  }
}

void on_window_event(shell::App& app, std::string_view label, shell::WindowEvent& event) {
  // A close only hides the window; the program goes on in the tray.
  if (event.kind != shell::WindowEvent::Kind::close_requested) return;
  event.prevent_close = true;
  if (auto window = app.window(label)) window->hide();
}

bool dispatch_command(shell::App& app, shell::Call& call) {
  const Command* command = find_command(call.name);
  if (!command) return false;
  command->start(app, call);
  return true;
}

std::optional<CommandKind> command_kind(std::string_view name) {
  if (const Command* command = find_command(name)) return command->kind;
  return std::nullopt;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const auto& c : kCommands) names.push_back(c.name);
  return names;
}

}  // namespace quillmar_lib
