#pragma once
// The firewall commands. This system has no Windows Firewall, and its firewalls keep no rules per program, so
// both answer one fixed text and the page reads the firewall as unknown.

#include <expected>
#include <string>

#include "shell/call.hpp"

namespace quillmar_lib::firewall {

std::expected<shell::Json, std::string> firewall_profiles();
std::expected<shell::Json, std::string> firewall_rules(std::string path);

}  // namespace quillmar_lib::firewall
