#include "src/lib.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <ranges>
#include <string>
#include <utility>
#include <vector>

#include "config/context.hpp"
#include "config/identity.hpp"
#include "config/page_files.hpp"
#include "shell/command.hpp"
#include "shell/event_loop.hpp"
#include "shell/panic.hpp"
#include "shell/trace.hpp"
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
#include "src/net/interfaces.hpp"
#include "src/net/net.hpp"
#include "src/net/upnp.hpp"
#include "src/net/upnp_gateway.hpp"
#include "src/paths.hpp"
#include "src/process.hpp"
#include "src/registry.hpp"
#include "src/window.hpp"

// The gateway record the UPnP commands take back, read as one argument.
template <>
struct shell::command::Convert<quillmar_lib::net::UpnpGateway> {
  static std::expected<quillmar_lib::net::UpnpGateway, std::string> from(const shell::Json& v) {
    return quillmar_lib::net::upnp_gateway_from_json(v);
  }
};

namespace quillmar_lib {
namespace {

using namespace shell::command;

template <Key K>
using Gateway = Arg<net::UpnpGateway, K>;

// One line per command: its body (pending until its module lands), then its parameters in the order they are
// read. A pending line lists only the payload arguments; the module's line adds its state, App and window.

constexpr auto kCommands = std::to_array<Command>({
    // Answered at once, on the main thread.
    at_once<paths::paths_status, State<paths::Paths>>("paths_status"),
    at_once<log::log_line, Text<"text">>("log_line"),
    at_once<log::log_stick, Text<"text">>("log_stick"),
    at_once<desktop::desktop_exit_hold, State<desktop::ExitFiles>, Text<"path">, Text<"text">>(
        "desktop_exit_hold"),
    at_once<window::window_revealed, State<window::Revealed>>("window_revealed"),
    at_once<window::window_resize_drag, CallingWindow, Text<"edge">>("window_resize_drag"),
    at_once<window::window_webview_version>("window_webview_version"),
    at_once<lifecycle::menu_enable, Text<"menu">, Text<"item">, Bool<"enabled">>("menu_enable"),
    at_once<lifecycle::lifecycle_exit, AppHandle>("lifecycle_exit"),
    at_once<engine::engine_send, State<engine::Engine>, Text<"line">>("engine_send"),
    at_once<engine::engine_take, State<engine::Engine>>("engine_take"),
    at_once<engine::engine_status, State<engine::Engine>>("engine_status"),
    at_once<instance::instance_take, State<instance::Instance>>("instance_take"),
    at_once<registry::registry_get, Text<"root">, Text<"key">, Text<"name">>("registry_get"),
    at_once<registry::registry_get_binary, Text<"root">, Text<"key">, Text<"name">>("registry_get_binary"),
    at_once<registry::registry_set, Text<"key">, Text<"name">, Text<"value">>("registry_set"),
    at_once<registry::registry_delete, Text<"key">, Text<"name">>("registry_delete"),
    at_once<registry::registry_delete_key, Text<"key">>("registry_delete_key"),
    at_once<registry::registry_opens, Text<"name">>("registry_opens"),
    at_once<registry::registry_notify>("registry_notify"),
    at_once<process::process_id>("process_id"),
    at_once<login::login_launch, State<login::Login>>("login_launch"),

    // Run as tasks.
    as_task<log::log_start, Text<"folder">>("log_start"),
    as_task<Finish::trouble, locks::lock_take, State<locks::Locks>, Text<"path">>("lock_take"),
    as_task<Finish::null, locks::lock_release, State<locks::Locks>, Text<"path">>("lock_release"),
    as_task<Finish::bytes, disk::disk_read, Text<"path">>("disk_read"),
    as_task<disk::disk_stat, Text<"path">>("disk_stat"),
    as_task<disk::disk_readdir, Text<"path">>("disk_readdir"),
    as_task<disk::disk_access, Text<"path">>("disk_access"),
    as_task<disk::disk_space, Text<"path">>("disk_space"),
    as_task<disk::disk_write, Text<"path">, ByteList<"data">>("disk_write"),
    as_task<disk::disk_copy, Text<"source">, Text<"destination">>("disk_copy"),
    as_task<disk::disk_mkdir, Text<"path">>("disk_mkdir"),
    as_task<disk::disk_rmtree, Text<"path">>("disk_rmtree"),
    as_task<disk::disk_hide, Text<"path">>("disk_hide"),
    as_task<disk::disk_allow_run, Text<"path">, Text<"sha256">>("disk_allow_run"),
    as_task<process::process_run, Text<"program">, Texts<"args">>("process_run"),
    as_task<process::process_output, Text<"program">, Texts<"args">>("process_output"),
    as_task<process::process_start, Text<"program">, Texts<"args">>("process_start"),
    as_task<process::process_open, Text<"target">>("process_open"),
    as_task<dialog::dialog_open, AppHandle, CallingWindow, Bool<"folder">, Bool<"either">, Bool<"multiple">,
            Text<"start">, Text<"kind">, Texts<"extensions">>("dialog_open"),
    as_task<Finish::first_path, dialog::dialog_save, AppHandle, CallingWindow, Text<"start">, Text<"name">,
            Text<"kind">, Texts<"extensions">>("dialog_save"),
    as_task<login::login_status>("login_status"),
    as_task<login::login_register>("login_register"),
    as_task<login::login_unregister>("login_unregister"),
    as_task<login::login_settings>("login_settings"),
    as_task<launch::launch_opens, Text<"name">>("launch_opens"),
    as_task<Finish::no_job, launch::launch_claim, Text<"name">, Text<"app">>("launch_claim"),
    as_task<firewall::firewall_rules, Text<"path">>("firewall_rules"),
    as_task<firewall::firewall_profiles>("firewall_profiles"),
    as_task<net::net_get, Text<"url">, U64<"limit">, U64<"seconds">, OptText<"save">>("net_get"),
    as_task<net::net_local, Ip<"toward">>("net_local"),
    as_task<net::net_resolve, Text<"name">>("net_resolve"),
    as_task<net::net_interfaces>("net_interfaces"),
    as_task<net::net_stun, Texts<"servers">, U8<"family">, U16<"port">, U64<"seconds">>("net_stun"),
    as_task<net::net_natpmp, Ipv4<"gateway">, U64<"seconds">>("net_natpmp"),
    as_task<net::net_pcp_announce, Ipv4<"gateway">, U64<"seconds">>("net_pcp_announce"),
    as_task<net::net_upnp_search, U64<"seconds">>("net_upnp_search"),
    as_task<net::net_upnp_external, Gateway<"gateway">>("net_upnp_external"),
    as_task<net::net_upnp_mappings, Gateway<"gateway">>("net_upnp_mappings"),
    as_task<net::net_upnp_firewall, Gateway<"gateway">>("net_upnp_firewall"),
    as_task<net::net_upnp_description, Gateway<"gateway">, U64<"limit">, U64<"seconds">>(
        "net_upnp_description"),
});

static_assert(kCommands.size() == 62);
static_assert(std::ranges::count(kCommands, Kind::at_once, &Command::kind) == 22);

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

// A start the user can put right (no display) ends with this code, not with a fatal error's 101.
constexpr int kNoDisplayExitCode = 1;

void log_panic(shell::PanicHook previous, std::string_view place, std::string_view message) {
  std::string line = "panic at ";
  line.append(place).append(": ").append(message);
  log::log_write(log::kNativeTag, line);
  if (previous) previous(place, message);
}

}  // namespace

int run(int argc, char** argv) {
  shell::trace_start("main");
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

  shell::GtkLoop loop(config::context_make(config::page_files(), automation));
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
  // Asked while the display opens: the tray's image waits on the desktop's portal.
  auto light = lifecycle::theme_value_soon();
  // Only a copy that runs on needs the window system: a launch that hands over must not fail without one. The
  // application identifier is given to the desktop as it opens. Without a display the user is told which
  // one is missing: that is no fault of the program's own, so no panic.
  if (auto opened = app.loop().open_display(); !opened) {
    const std::string line = std::string(config::kProductName) + ": " + opened.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    shell::end_process(kNoDisplayExitCode);
  }
  app.manage<paths::Paths>(std::move(found));
  engine::engine_start(app);
  if (auto tray = lifecycle::tray_create(app, light.get()); !tray) return tray;
  shell::trace_start("tray made");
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
