#pragma once
// The page's access list: the built-in operations granted to the main window for the program's own page.

#include <span>
#include <string_view>

#include "shell/access.hpp"

namespace config {

// Every granted operation, "plugin:{area}|{op}".
std::span<const std::string_view> granted_operations();

shell::AccessList page_access();

}  // namespace config
