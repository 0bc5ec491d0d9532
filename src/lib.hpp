#pragma once
// The program's start-up, its run events and its page commands.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/call.hpp"
#include "shell/command.hpp"

namespace quillmar_lib {

// The process's whole life on the main thread: start-up, the event loop, the exit code.
int run(int argc, char** argv);

// Registers the managed state that exists from the start, in order: Engine, Instance, Locks, ExitFiles,
// Revealed, Login.
void manage_state(shell::App& app);

// The setup hook: paths, stick file, single instance, login flag, application id, Paths, engine, tray, menu
// bar. args: the command line, the program path first.
std::expected<void, std::string> setup_shell(shell::App& app, const std::vector<std::string>& args);

void on_run_event(shell::App& app, shell::RunEvent event);
void on_window_event(shell::App& app, std::string_view label, shell::WindowEvent& event);

// The handler of page commands: answers the call (now, or later from its task) and returns true, or leaves a
// name it does not know unanswered and returns false.
bool dispatch_command(shell::App& app, shell::Call& call);

using CommandKind = shell::command::Kind;
// How a command runs; none for a name that is not a command.
std::optional<CommandKind> command_kind(std::string_view name);
// Every command name, in the table's order.
std::vector<std::string_view> command_names();

}  // namespace quillmar_lib
