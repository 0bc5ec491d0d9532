/*
 * Builds the error texts and the payload lookup that the command frame's parameter readers share,
 * plus the converters that are not templates. A reader first asks member for its key. That call
 * errs only when the payload is bytes, and gives null for a missing key or a non-object payload.
 * The reader then hands the value to a converter, whose reason, built with found, arg_error wraps
 * with the key and the command's name.
 */
#include "shell/command.hpp"

#include "kestle/excerpt.hpp"

namespace shell::command {

std::string arg_error(const CallContext& c, std::string_view key, std::string_view reason) {
  std::string e = "invalid argument ";
  e.append(key).append(" of ").append(c.call.name).append(": ").append(reason);
  return e;
}

std::string found(const Json& v) {
  // A number is shown by its value, so a negative sent where an unsigned is expected reads "found
  // -1".
  if (v.is_number()) return "found " + v.dump();
  if (v.is_null()) return "found null";
  const std::string_view type = v.type_name();
  // The article follows the first letter of nlohmann's type name: "array" and "object" take "an",
  // while "string", "boolean" and "binary" take "a".
  return std::string(type.front() == 'a' || type.front() == 'o' ? "found an " : "found a ").append(type);
}

std::expected<const Json*, std::string> member(const CallContext& c, std::string_view key) {
  if (std::holds_alternative<Bytes>(c.call.payload))
    return std::unexpected(arg_error(c, key, "the call carried bytes where a value was expected"));
  const auto& payload = std::get<Json>(c.call.payload);
  // A payload that is not an object, such as an array or null, behaves as if every key were
  // missing.
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(std::string(key));
  return it == payload.end() ? nullptr : &*it;
}

std::expected<std::string, std::string> Convert<std::string>::from(const Json& v) {
  if (!v.is_string()) return std::unexpected("expected a string, " + found(v));
  return v.get<std::string>();
}

std::expected<bool, std::string> Convert<bool>::from(const Json& v) {
  if (!v.is_boolean()) return std::unexpected("expected true or false, " + found(v));
  return v.get<bool>();
}

std::expected<asio::ip::address, std::string> Convert<asio::ip::address>::from(const Json& v) {
  if (!v.is_string()) return std::unexpected("expected an IP address, " + found(v));
  const auto& text = v.get_ref<const std::string&>();
  std::error_code ec;
  auto a = asio::ip::make_address(text, ec);
  // An address is all this argument holds: a zone would be dropped on the way to the socket.
  if (ec || text.find('%') != std::string::npos)
    return std::unexpected("expected an IP address, found \"" + kestle::excerpt(text) + "\"");
  return a;
}

std::expected<asio::ip::address_v4, std::string> Convert<asio::ip::address_v4>::from(const Json& v) {
  if (!v.is_string()) return std::unexpected("expected an IPv4 address, " + found(v));
  std::error_code ec;
  auto a = asio::ip::make_address_v4(v.get_ref<const std::string&>(), ec);
  if (ec)
    return std::unexpected("expected an IPv4 address, found \"" + kestle::excerpt(v.get<std::string>()) +
                           "\"");
  return a;
}

std::expected<CallingWindow::type, std::string> CallingWindow::read(const CallContext& c) {
  // The window is null when its label no longer names a live window, or when no command parameter
  // asked for it.
  if (!c.window)
    return std::unexpected("the window " + c.call.window + " that called " + c.call.name + " is gone");
  return type{c.window};
}

std::string not_built(const CallContext& c) {
  return c.call.name + ": not built yet";
}

}  // namespace shell::command
