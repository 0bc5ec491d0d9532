// A stand-in for the engine program: it speaks the line protocol (one JSON object per line on standard input
// and output) well enough for a first run of the program and for the Connection view's test session, and
// obeys a few extra commands that tests use to make it misbehave in controlled ways.
//
// The protocol's commands:
//   init                  answers a "ready" event
//   read {path}           reads the torrent file: a "read" event with its name, files, size and info-hashes,
//                         or an "error" event for the command
//   session {port}        opens nothing; the port fills "{port}" in the scripted lines
//   add {path}            an "added" event with the torrent's name, or an "error" event for the command
//   stats, tables, poll   nothing of their own
//   stop                  a "stopped" event
// Before its own answer, each of these writes the lines a test scripted for it: QUILLMAR_STANDIN_SCRIPT names
// a JSON file holding an object from command name to a list of rounds, each round a list of lines (JSON
// objects); the nth time a command comes, its nth round is written, and after the last round nothing more.
//
// The tests' own commands:
//   echo                  writes the line it got back, byte for byte
//   emit {count, size}    writes count lines "{n}" (1-based), each padded with "x" to size bytes
//   raw {hex}             writes the given bytes as they are (line ends, invalid UTF-8, no final line feed)
//   stderr {count}        writes count lines "err {n}" to standard error
//   exit {code}           ends with that code
//   signal {signal}       ends by that signal
//   close_stdout          closes standard output and runs on until standard input ends
//   close_stdin           closes standard input and waits until killed
//   ignore_quit           from now on ignores "quit" and the end of standard input, running until killed
//   quit                  ends with code 0
// Every line it reads is also appended to the file named by QUILLMAR_STANDIN_RECORD, when that is set.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kestle/utf8.hpp"
#include "tests/engine_standin/torrent.hpp"

namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

using Json = nlohmann::ordered_json;

void out(std::string_view line) {
  std::string l(line);
  l += '\n';
  write_all(1, l);
}

void out_event(const Json& event) {
  out(event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Json error_event(std::string_view message, std::string_view command) {
  return {{"event", "error"}, {"message", message}, {"command", command}};
}

// The lines a test scripted, round by round for each command.
class Script {
 public:
  // An unreadable script ends the stand-in, so that a test never runs on without the lines it meant.
  static Script load() {
    Script script;
    const char* path = std::getenv("QUILLMAR_STANDIN_SCRIPT");
    if (!path) return script;
    std::ifstream in(path);
    script.rounds_ = Json::parse(in, nullptr, false);
    if (!script.rounds_.is_object()) {
      std::fprintf(stderr, "the script %s is not a JSON object\n", path);
      std::exit(2);
    }
    return script;
  }

  // Writes the command's next round, "{port}" in its texts replaced by the session's port.
  void play(const std::string& command, int port) {
    const auto& rounds = rounds_.contains(command) ? rounds_[command] : Json();
    const std::size_t n = taken_[command]++;
    if (!rounds.is_array() || n >= rounds.size() || !rounds[n].is_array()) return;
    for (Json line : rounds[n]) {
      fill(line, std::to_string(port));
      out_event(line);
    }
  }

 private:
  static void fill(Json& value, const std::string& port) {
    if (value.is_structured()) {
      for (auto& item : value) fill(item, port);
    } else if (value.is_string()) {
      auto text = value.get<std::string>();
      for (std::size_t at; (at = text.find("{port}")) != std::string::npos;) text.replace(at, 6, port);
      value = text;
    }
  }

  Json rounds_ = Json::object();
  std::map<std::string, std::size_t> taken_;
};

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

  Script script = Script::load();
  int port = 0;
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
      // Paths in the init line are the folders' own bytes, which need not be UTF-8.
      const auto msg = nlohmann::json::parse(kestle::lenient_utf8(line), nullptr, false);
      const std::string command =
          msg.is_object() && msg.contains("command") && msg["command"].is_string() ? msg["command"] : "";
      // A field of the wrong type throws; the stand-in answers it as an error and goes on.
      try {
        if (command == "init") {
          Json ready = {
              {"event", "ready"}, {"libtorrent", "stand-in"}, {"webtorrent", false}, {"python", "none"}};
          if (msg.contains("paths") && msg["paths"].is_object())
            ready["paths"] = {{"data", msg["paths"].value("data", "")}};
          out_event(ready);
        } else if (command == "read" || command == "add") {
          script.play(command, port);
          const std::string path = msg.value("path", "");
          const auto torrent = standin::read_torrent(path);
          if (!torrent) {
            Json error = error_event(torrent.error(), command);
            if (command == "read") error["path"] = path;
            out_event(error);
          } else if (command == "add") {
            out_event(Json{{"event", "added"}, {"name", torrent->name}});
          } else {
            out_event(Json{{"event", "read"},
                           {"path", path},
                           {"name", torrent->name},
                           {"files", torrent->files},
                           {"size", torrent->size},
                           {"v1", torrent->v1},
                           {"v2", torrent->v2}});
          }
        } else if (command == "session") {
          port = msg.value("port", 0);
          script.play(command, port);
        } else if (command == "stats" || command == "tables" || command == "poll") {
          script.play(command, port);
        } else if (command == "stop") {
          script.play(command, port);
          out_event(Json{{"event", "stopped"}});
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
          Json error = {{"event", "error"}, {"message", "the stand-in engine does not do this"}};
          if (msg.is_object() && msg.contains("command")) error["command"] = msg["command"];
          out_event(error);
        }
      } catch (const std::exception& e) {
        out_event(error_event(e.what(), command));
      }
    }
  }
  if (ignore_quit) wait_forever();
  return 0;
}
