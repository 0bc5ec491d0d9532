#pragma once
// How this run was started, and the login-item commands this system has no service for.

#include <atomic>
#include <expected>
#include <string>

#include "shell/call.hpp"

namespace quillmar_lib::login {

// Whether this run was started at login: set once by the setup hook, before any page exists.
struct Login {
  explicit Login(bool at_login = false) : flag(at_login) {}
  std::atomic<bool> flag;
};

// The argument that marks a start at login.
inline constexpr const char* kLoginArgument = "--login";

std::expected<shell::Json, std::string> login_launch(Login& login);
std::expected<shell::Json, std::string> login_status();
std::expected<shell::Json, std::string> login_register();
std::expected<shell::Json, std::string> login_unregister();
std::expected<shell::Json, std::string> login_settings();

}  // namespace quillmar_lib::login
