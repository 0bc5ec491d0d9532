/*
 * Answers the page's login commands. The launch command reports whether this run started at login,
 * together with the argument that marks such a start. Status, register, unregister and settings
 * each fail with the same error text.
 */
#include "src/login.hpp"

namespace quillmar_lib::login {

namespace {

// The page keeps its start-at-login entry through the registry commands instead.
std::unexpected<std::string> no_service() {
  return std::unexpected(std::string("login: there's no SMAppService on this platform"));
}

}  // namespace

std::expected<shell::Json, std::string> login_launch(Login& login) {
  return shell::Json{{"login", login.flag.load()}, {"argument", kLoginArgument}};
}

std::expected<shell::Json, std::string> login_status() {
  return no_service();
}
std::expected<shell::Json, std::string> login_register() {
  return no_service();
}
std::expected<shell::Json, std::string> login_unregister() {
  return no_service();
}
std::expected<shell::Json, std::string> login_settings() {
  return no_service();
}

}  // namespace quillmar_lib::login
