#pragma once
// The launch-association commands this system has no service for: the page keeps its file and link
// associations through the registry commands instead.

#include <expected>
#include <string>

#include "shell/call.hpp"

namespace quillmar_lib::launch {

std::expected<shell::Json, std::string> launch_opens(std::string name);
std::expected<shell::Json, std::string> launch_claim(std::string name, std::string app);

}  // namespace quillmar_lib::launch
