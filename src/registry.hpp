#pragma once
// The page's registry commands over the user's own store, and the association question "what opens this".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/call.hpp"

namespace quillmar_lib::registry {

// Association flags and questions, with the values the page's callers know.
inline constexpr std::uint32_t kAssocIsProtocol = 0x00001000;
inline constexpr std::uint32_t kAssocNoTruncate = 0x00000020;
inline constexpr std::uint32_t kAssocExecutable = 2;
inline constexpr std::uint32_t kAssocProgId = 20;

std::expected<shell::Json, std::string> registry_get(std::string root, std::string key, std::string name);
std::expected<shell::Json, std::string> registry_get_binary(std::string root, std::string key,
                                                            std::string name);
std::expected<shell::Json, std::string> registry_set(std::string key, std::string name, std::string value);
std::expected<shell::Json, std::string> registry_delete(std::string key, std::string name);
std::expected<shell::Json, std::string> registry_delete_key(std::string key);
std::expected<shell::Json, std::string> registry_opens(std::string name);
std::expected<shell::Json, std::string> registry_notify();

// One association question: the answer, nothing when nothing is associated, or the error text.
std::expected<std::optional<std::string>, std::string> ask_what_opens(std::uint32_t flags, std::uint32_t what,
                                                                      std::string_view name);

// The current user's 32-bit value, or nothing on any failure.
std::optional<std::uint32_t> read_user_dword(std::string_view key, std::string_view value);

}  // namespace quillmar_lib::registry
