/*
 * Both launch-association commands fail with the same error text, and neither reads its arguments.
 */
#include "src/launch.hpp"

namespace quillmar_lib::launch {

namespace {

std::unexpected<std::string> no_service() {
  return std::unexpected(std::string("launch: there's no Launch Services on this platform"));
}

}  // namespace

std::expected<shell::Json, std::string> launch_opens(std::string) {
  return no_service();
}
std::expected<shell::Json, std::string> launch_claim(std::string, std::string) {
  return no_service();
}

}  // namespace quillmar_lib::launch
