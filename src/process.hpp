#pragma once
// Programs the page runs, starts and opens. A program and its arguments go to the system as they are, never
// through a shell.

#include <expected>
#include <string>
#include <vector>

#include "shell/call.hpp"

namespace quillmar_lib::process {

std::expected<shell::Json, std::string> process_id();
// The child's exit code; a child ended by a signal answers the signal's number, negated.
std::expected<shell::Json, std::string> process_run(std::string program, std::vector<std::string> args);
std::expected<shell::Json, std::string> process_output(std::string program, std::vector<std::string> args);
std::expected<shell::Json, std::string> process_start(std::string program, std::vector<std::string> args);
// Opens a file, a folder or an address with the user's default program for it.
std::expected<shell::Json, std::string> process_open(std::string target);

}  // namespace quillmar_lib::process
