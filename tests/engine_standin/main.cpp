// A stand-in for the engine program: it speaks the line protocol (one JSON object per line on standard input
// and output) well enough for a first run of the program, and obeys a few extra commands that tests use to
// make it misbehave in controlled ways.
//
//   init                     answers a "ready" event
//   echo                     writes the line it got back, byte for byte
//   emit {count, size}       writes count lines "{n}" (1-based), each padded with "x" to size bytes when
//   given raw {hex}                writes the given bytes as they are (line ends, invalid UTF-8, no final
//   line feed) stderr {count}           writes count lines "err {n}" to standard error exit {code} ends with
//   that code signal {signal}          ends by that signal close_stdout             closes standard output
//   and runs on until standard input ends ignore_quit              from now on ignores "quit" and the end of
//   standard input, running until killed quit                     ends with code 0
// Every line it reads is also appended to the file named by QUILLMAR_STANDIN_RECORD, when that is set.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void out(std::string_view line) {
  std::string l(line);
  l += '\n';
  write_all(1, l);
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

void emit(std::size_t count, std::size_t size) {
  std::string buf;
  buf.reserve(1 << 20);
  for (std::size_t i = 1; i <= count; ++i) {
    const auto start = buf.size();
    buf += std::to_string(i);
    if (buf.size() - start < size) buf.append(size - (buf.size() - start), 'x');
    buf += '\n';
    if (buf.size() >= (1 << 20) - 4096) {
      write_all(1, buf);
      buf.clear();
    }
  }
  write_all(1, buf);
}

[[noreturn]] void wait_forever() {
  for (;;) ::pause();
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  FILE* record = nullptr;
  if (const char* path = std::getenv("QUILLMAR_STANDIN_RECORD")) record = std::fopen(path, "ab");

  bool ignore_quit = false;
  std::string pending;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t eol;
    while ((eol = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      if (record) {
        std::fwrite(line.data(), 1, line.size(), record);
        std::fputc('\n', record);
        std::fflush(record);
      }
      const auto msg = nlohmann::json::parse(line, nullptr, false);
      const std::string command = msg.is_object() ? msg.value("command", "") : "";
      if (command == "init") {
        nlohmann::ordered_json ready = {
            {"event", "ready"}, {"libtorrent", "stand-in"}, {"webtorrent", false}, {"python", "none"}};
        if (msg.contains("paths") && msg["paths"].is_object())
          ready["paths"] = {{"data", msg["paths"].value("data", "")}};
        out(ready.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      } else if (command == "echo") {
        out(line);
      } else if (command == "emit") {
        emit(msg.value("count", 0u), msg.value("size", 0u));
      } else if (command == "raw") {
        write_all(1, from_hex(msg.value("hex", "")));
      } else if (command == "stderr") {
        const auto count = msg.value("count", 0u);
        std::string lines;
        for (unsigned i = 1; i <= count; ++i) lines += "err " + std::to_string(i) + "\n";
        write_all(2, lines);
      } else if (command == "exit") {
        return msg.value("code", 0);
      } else if (command == "signal") {
        const int sig = msg.value("signal", SIGTERM);
        std::signal(sig, SIG_DFL);
        std::raise(sig);
      } else if (command == "close_stdout") {
        ::close(1);
      } else if (command == "close_stdin") {
        ::close(0);
        wait_forever();
      } else if (command == "ignore_quit") {
        ignore_quit = true;
      } else if (command == "quit") {
        if (!ignore_quit) return 0;
      } else {
        nlohmann::ordered_json error = {{"event", "error"},
                                        {"message", "the stand-in engine does not do this"}};
        if (msg.is_object() && msg.contains("command")) error["command"] = msg["command"];
        out(error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      }
    }
  }
  if (ignore_quit) wait_forever();
  return 0;
}
