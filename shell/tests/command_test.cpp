/*
 * Tests the command frame, where each command declared with at_once or as_task lists parameter
 * readers that take members of the call's JSON object, managed state, the app or the calling
 * window before its body runs. Frame::call starts one named command on the test thread and renders
 * its single answer as text. The tests check each reader's refusals, that reading stops at the
 * first failing parameter, that state and the app reach the body, and how each Finish turns a
 * success, an error or a throw into the answer.
 */
#include "shell/command.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

namespace shell::command {
namespace {

using Out = std::expected<Json, std::string>;

struct Counter {
  int n = 0;
};

// Puts every read argument into one JSON array, in parameter order, so a case can compare them all
// at once. The addresses are rendered as strings, and a missing opt becomes null.
Out typed(bool b, std::uint8_t u8, std::uint16_t u16, std::uint64_t u64, std::vector<std::string> texts,
          std::vector<std::uint8_t> bytes, asio::ip::address ip, asio::ip::address_v4 v4,
          std::optional<std::string> opt) {
  return Json{b, u8, u16, u64, texts, bytes, ip.to_string(), v4.to_string(), opt ? Json(*opt) : Json()};
}

Out first_of_two(std::string a, std::string b) {
  return Json(a + b);
}

// Increments the registered Counter, so successive calls see 1, 2 and so on.
Out count(Counter& c, App&) {
  return Json(++c.n);
}

// Neither this body nor with_window is expected to run: the frame refuses first, because the state
// is not registered or the calling window is gone.
Out unreachable(int&, std::string) {
  return Json("unreachable without the state");
}

Out with_window(Window&, std::string) {
  return Json("unreachable without a window");
}

// What a body gives back, by name: a list, an empty list, a text, an error, or a throw.
Out outcome(std::string mode) {
  if (mode == "list") return Json{"/a", "/b"};
  if (mode == "empty") return Json::array();
  if (mode == "text") return Json("/c");
  if (mode == "throw") throw std::runtime_error("the body broke");
  return std::unexpected("refused: " + mode);
}

std::expected<Bytes, std::string> raw(std::string mode) {
  if (mode == "fail") return std::unexpected("unreadable");
  return Bytes{1, 2, 255};
}

// Each entry pairs a body with its parameter readers, in order, under a name. The Finish argument
// of as_task changes how the body's outcome becomes the answer, as the last test's table shows.
constexpr auto kCommands = std::to_array<Command>({
    at_once<typed, Bool<"b">, U8<"u8">, U16<"u16">, U64<"u64">, Texts<"texts">, ByteList<"bytes">, Ip<"ip">,
            Ipv4<"v4">, OptText<"opt">>("typed"),
    at_once<first_of_two, Text<"a">, Text<"b">>("first_of_two"),
    at_once<count, State<Counter>, AppHandle>("count"),
    at_once<outcome, Text<"mode">>("at_once"),
    at_once<pending, Text<"a">>("pending_at_once"),
    as_task<unreachable, State<int>, Text<"a">>("missing_state"),
    as_task<with_window, CallingWindow, Text<"a">>("with_window"),
    as_task<pending, Text<"a">>("pending_task"),
    as_task<outcome, Text<"mode">>("json"),
    as_task<Finish::bytes, raw, Text<"mode">>("bytes"),
    as_task<Finish::first_path, outcome, Text<"mode">>("first_path"),
    as_task<Finish::trouble, outcome, Text<"mode">>("trouble"),
    as_task<Finish::null, outcome, Text<"mode">>("null"),
    as_task<Finish::no_job, outcome, Text<"mode">>("no_job"),
});

struct Frame {
  QueueLoop loop;
  App app{loop, 2};

  // Starts the command on this thread, which stands for the main thread, and describes its one answer:
  // "json {value}", "bytes {hex}" or "error {text}". at_once commands must have answered before start
  // returns.
  std::string call(std::string_view name, Payload payload) {
    // A linear search; the names in the table are distinct, so at most one command matches.
    const Command* command = nullptr;
    for (const auto& c : kCommands)
      if (c.name == name) command = &c;
    if (!command) return "no such test command";
    // The promise is shared so the reply can be copied and outlive this call. A second answer
    // would make set_value throw, so a command that answers twice does not pass silently.
    auto answered = std::make_shared<std::promise<Answer>>();
    Call call{std::string(name), std::move(payload), "main",
              Reply([answered](Answer a) { answered->set_value(std::move(a)); })};
    auto future = answered->get_future();
    command->start(app, call);
    // An at_once command must have answered by the time start returns. A task may answer later
    // from another thread, and future.get waits for it.
    if (command->kind == Kind::at_once) {
      EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready) << name;
    }
    Answer a = future.get();
    switch (a.kind) {
      case Answer::Kind::json:
        return "json " + a.value.dump();
      case Answer::Kind::bytes:
        // Bytes are shown as a JSON array of numbers; for example, {1, 2, 255} becomes [1,2,255].
        return "bytes " + Json(a.bytes).dump();
      case Answer::Kind::error:
        return "error " + a.value.get<std::string>();
    }
    return "?";
  }
};

TEST(CommandFrame, ReadsEachArgumentTypeOrSaysWhy) {
  // Parsed, as a page's call is: a JSON text's non-negative numbers are unsigned.
  const Json base = Json::parse(R"({"b": true, "u8": 255, "u16": 65535, "u64": 18446744073709551615,
      "texts": ["x"], "bytes": [0, 255], "ip": "::1", "v4": "10.0.0.1"})");
  // The first six rendered fields come from base; each expected answer appends ip, v4 and opt.
  const std::string ok_prefix = R"(json [true,255,65535,18446744073709551615,["x"],[0,255],)";
  const struct {
    const char* key;
    const char* value;  // JSON, or nullptr to leave the key out
    std::string want;
  } cases[] = {
      {"opt", nullptr, ok_prefix + R"("::1","10.0.0.1",null])"},
      {"opt", "null", ok_prefix + R"("::1","10.0.0.1",null])"},
      {"opt", R"("set")", ok_prefix + R"("::1","10.0.0.1","set"])"},
      {"ip", R"("192.168.0.1")", ok_prefix + R"("192.168.0.1","10.0.0.1",null])"},
      {"opt", "5", "error invalid argument opt of typed: expected a string, found 5"},
      {"b", "1", "error invalid argument b of typed: expected true or false, found 1"},
      {"b", nullptr, "error invalid argument b of typed: the key is missing"},
      {"b", "null", "error invalid argument b of typed: expected true or false, found null"},
      {"u8", "256", "error invalid argument u8 of typed: expected an unsigned 8-bit integer, found 256"},
      {"u16", "-1", "error invalid argument u16 of typed: expected an unsigned 16-bit integer, found -1"},
      {"u64", "1.0", "error invalid argument u64 of typed: expected an unsigned 64-bit integer, found 1.0"},
      {"u64", R"("1")",
       "error invalid argument u64 of typed: expected an unsigned 64-bit integer, found a string"},
      {"texts", R"("x")", "error invalid argument texts of typed: expected an array, found a string"},
      {"texts", R"(["x", null])",
       "error invalid argument texts of typed: element 1: expected a string, found null"},
      {"bytes", "[0, 256]",
       "error invalid argument bytes of typed: element 1: expected an unsigned 8-bit integer, found 256"},
      {"ip", R"("example.com")",
       R"(error invalid argument ip of typed: expected an IP address, found "example.com")"},
      {"ip", "true", "error invalid argument ip of typed: expected an IP address, found a boolean"},
      {"ip", R"("fe80::1%2")",
       R"(error invalid argument ip of typed: expected an IP address, found "fe80::1%2")"},
      {"texts", "{}", "error invalid argument texts of typed: expected an array, found an object"},
      {"opt", "[]", "error invalid argument opt of typed: expected a string, found an array"},
      {"v4", R"("::1")", R"(error invalid argument v4 of typed: expected an IPv4 address, found "::1")"},
  };
  Frame f;
  for (const auto& c : cases) {
    // Each case starts from base and changes or removes one key, so only that parameter can fail.
    // Among the refusals are 1.0 for an unsigned integer, an address with a scope suffix, and an
    // IPv6 address for v4.
    Json payload = base;
    if (c.value)
      payload[c.key] = Json::parse(c.value);
    else
      payload.erase(c.key);
    EXPECT_EQ(f.call("typed", payload), c.want) << c.key << " " << (c.value ? c.value : "(missing)");
  }
}

// A JSON array payload has no members, so its first parameter reports a missing key.
TEST(CommandFrame, StopsAtTheFirstParameterThatFails) {
  const struct {
    const char* command;
    const char* payload;
    const char* want;
  } cases[] = {
      {"first_of_two", R"({"a": "x", "b": "y"})", R"(json "xy")"},
      {"first_of_two", R"({})", "error invalid argument a of first_of_two: the key is missing"},
      {"first_of_two", R"({"a": "x", "b": 2})",
       "error invalid argument b of first_of_two: expected a string, found 2"},
      {"first_of_two", R"(["x", "y"])", "error invalid argument a of first_of_two: the key is missing"},
      // State and window come before the payload members listed after them.
      {"missing_state", R"({})", "error the state int that missing_state takes has not been registered"},
      {"with_window", R"({})", "error the window main that called with_window is gone"},
      // A pending body still reads its parameters first.
      {"pending_at_once", R"({})", "error invalid argument a of pending_at_once: the key is missing"},
      {"pending_at_once", R"({"a": ""})", "error pending_at_once: not built yet"},
      {"pending_task", R"({"a": ""})", "error pending_task: not built yet"},
  };
  Frame f;
  for (const auto& c : cases)
    EXPECT_EQ(f.call(c.command, Json::parse(c.payload)), c.want) << c.command << " " << c.payload;

  // A bytes payload is refused by the first parameter that reads a value.
  EXPECT_EQ(f.call("first_of_two", Bytes{1, 2}),
            "error invalid argument a of first_of_two: the call carried bytes where a value was expected");
}

TEST(CommandFrame, StateAndAppReachTheBody) {
  Frame f;
  // manage default-constructs the Counter with n = 0; the two calls raise it to 1 and then 2 in
  // the same object that state returns.
  f.app.manage<Counter>();
  EXPECT_EQ(f.call("count", Json::object()), "json 1");
  EXPECT_EQ(f.call("count", Json::object()), "json 2");
  EXPECT_EQ(f.app.state<Counter>().n, 2);
}

// In the table below, first_path answers the first element of a list, an empty string for an empty
// list, and a text as it is. trouble turns an error into a successful text prefixed "trouble: ".
// null always answers null, and no_job answers like json.
TEST(CommandFrame, EachFinishShapesTheAnswer) {
  const struct {
    const char* command;
    const char* mode;
    const char* want;
  } cases[] = {
      {"at_once", "list", R"(json ["/a","/b"])"},
      {"at_once", "nope", "error refused: nope"},
      {"json", "list", R"(json ["/a","/b"])"},
      {"json", "nope", "error refused: nope"},
      {"bytes", "ok", "bytes [1,2,255]"},
      {"bytes", "fail", "error unreadable"},
      {"first_path", "list", R"(json "/a")"},
      {"first_path", "empty", R"(json "")"},
      {"first_path", "text", R"(json "/c")"},
      {"first_path", "nope", "error refused: nope"},
      {"trouble", "text", R"(json "/c")"},
      {"trouble", "nope", R"(json "trouble: refused: nope")"},
      {"null", "list", "json null"},
      {"null", "nope", "json null"},
      {"no_job", "list", R"(json ["/a","/b"])"},
      {"no_job", "nope", "error refused: nope"},
      // A task that throws answers its panic, whether the body ran on the pool or on the worker; null
      // finishes even a panic as null.
      {"json", "throw", "error the command panicked: the body broke"},
      {"null", "throw", "json null"},
      {"no_job", "throw", "error the command panicked: the body broke"},
  };
  Frame f;
  for (const auto& c : cases)
    EXPECT_EQ(f.call(c.command, Json{{"mode", c.mode}}), c.want) << c.command << " " << c.mode;
}

}  // namespace
}  // namespace shell::command
