#include "platform/error.hpp"

#include <cstdio>
#include <cstring>

namespace platform {

namespace {

std::string message_of(int code) {
  char buffer[256];
  // The GNU strerror_r may answer a static text instead of filling the buffer.
  return strerror_r(code, buffer, sizeof buffer);
}

}  // namespace

std::string os_error_text(int code) {
  return message_of(code) + " (os error " + std::to_string(code) + ")";
}

std::string result_code_text(int code) {
  // As a Win32 error becomes a result code: 0 and below stay as they are.
  const unsigned result =
      code > 0 ? 0x80070000u | (static_cast<unsigned>(code) & 0xFFFFu) : static_cast<unsigned>(code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", result);
  return message_of(code) + " (" + hex + ")";
}

}  // namespace platform
