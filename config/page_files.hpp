#pragma once
// The embedded page: made at build time from the built page folder.

#include "shell/page.hpp"

namespace config {

const shell::PageFiles& page_files();

}  // namespace config
