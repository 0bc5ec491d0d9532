#pragma once
// The page's access to files and folders: each command a thin layer over the system's own file operations.
// The page names every path; nothing here checks a path against a list.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "shell/call.hpp"

namespace quillmar_lib::disk {

// Files that read.
std::expected<shell::Bytes, std::string> disk_read(std::string path);
std::expected<shell::Json, std::string> disk_stat(std::string path);
std::expected<shell::Json, std::string> disk_readdir(std::string path);
std::expected<shell::Json, std::string> disk_access(std::string path);
std::expected<shell::Json, std::string> disk_space(std::string path);

// Files that write.
std::expected<shell::Json, std::string> disk_write(std::string path, std::vector<std::uint8_t> data);
std::expected<shell::Json, std::string> disk_copy(std::string source, std::string destination);
std::expected<shell::Json, std::string> disk_mkdir(std::string path);
std::expected<shell::Json, std::string> disk_rmtree(std::string path);
std::expected<shell::Json, std::string> disk_hide(std::string path);
// Lets the owner run the file, only when its bytes hash to `sha256` (64 lower-case hexadecimal digits).
std::expected<shell::Json, std::string> disk_allow_run(std::string path, std::string sha256);

using platform::kNulPath;

}  // namespace quillmar_lib::disk
