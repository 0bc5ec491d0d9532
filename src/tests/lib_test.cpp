/*
 * Drives dispatch_command with a queue loop and an App, checking which call names it matches and
 * how it reads each payload's arguments. It also checks how it finds registered state and that
 * every call is answered exactly once. Dispatcher wraps each call in a reply that counts its
 * answers and hands the first one to a future. Some commands answer at once on the calling thread,
 * while the log test dispatches many task calls before awaiting any of them.
 */
#include "src/lib.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "shell/payload.hpp"
#include "src/paths.hpp"

namespace quillmar_lib {
namespace {

using shell::Answer;
using shell::Json;

// Holds one loop and one App for a test; every call in that test goes through them.
struct Dispatcher {
  shell::QueueLoop loop;
  shell::App app{loop, 2};

  // A dispatched call: its first answer, and how many it got.
  struct Pending {
    std::future<Answer> answer;
    std::shared_ptr<std::atomic<int>> answers;
  };

  // Dispatches on this thread, which stands for the main thread, without waiting. None when the name was not
  // matched.
  std::optional<Pending> start(std::string name, shell::Payload payload) {
    auto answered = std::make_shared<std::promise<Answer>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    // The promise takes only the first answer, since setting it twice would throw. The counter
    // still records each answer, so a second one can be detected.
    shell::Call c{std::move(name), std::move(payload), "main", shell::Reply([answered, count](Answer a) {
                    if (++*count == 1) answered->set_value(std::move(a));
                  })};
    auto future = answered->get_future();
    // An unmatched name must leave the reply unanswered.
    if (!dispatch_command(app, c)) {
      EXPECT_FALSE(c.reply.answered());
      return std::nullopt;
    }
    return Pending{std::move(future), count};
  }

  // Dispatches and waits for the one answer.
  std::optional<Answer> call(std::string name, shell::Payload payload) {
    auto pending = start(std::move(name), std::move(payload));
    if (!pending) return std::nullopt;
    // Blocks until the answer comes, from whichever thread gives it.
    Answer a = pending->answer.get();
    // By now the first answer is in, and any other answer would already have raised the count
    // above 1.
    EXPECT_EQ(pending->answers->load(), 1);
    return a;
  }

  // The error text, or "ok" for an answered value.
  std::string outcome(std::string name, std::string_view payload) {
    auto parsed = shell::parse_payload(payload);
    // A payload the test itself got wrong is reported apart from any dispatch result.
    if (!parsed) return "bad test payload";
    auto a = call(std::move(name), *parsed);
    if (!a) return "not matched";
    return a->kind == Answer::Kind::error ? a->value.get<std::string>() : "ok";
  }
};

// There are exactly 62 distinct names, 22 of them answered at once, and the set below lists those
// 22.
TEST(Dispatch, MatchesExactlyTheSixtyTwoNames) {
  auto names = command_names();
  ASSERT_EQ(names.size(), 62u);
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 62u);
  int at_once = 0;
  for (auto n : names) at_once += command_kind(n) == CommandKind::at_once;
  EXPECT_EQ(at_once, 22);
  const std::set<std::string_view> expect_at_once = {"paths_status",
                                                     "log_line",
                                                     "log_stick",
                                                     "desktop_exit_hold",
                                                     "window_revealed",
                                                     "window_resize_drag",
                                                     "window_webview_version",
                                                     "menu_enable",
                                                     "lifecycle_exit",
                                                     "engine_send",
                                                     "engine_take",
                                                     "engine_status",
                                                     "instance_take",
                                                     "registry_get",
                                                     "registry_get_binary",
                                                     "registry_set",
                                                     "registry_delete",
                                                     "registry_delete_key",
                                                     "registry_opens",
                                                     "registry_notify",
                                                     "process_id",
                                                     "login_launch"};
  for (auto n : expect_at_once) EXPECT_EQ(command_kind(n), CommandKind::at_once) << n;

  Dispatcher d;
  // Near misses in case, spacing, length or a trailing newline match nothing, so matching is
  // exact.
  for (const char* near : {"Engine_send", "engine_send ", " engine_send", "engine", "engine_sen", "",
                           "net_ge", "window_webview_versionx", "NET_GET", "engine_send\n"}) {
    EXPECT_FALSE(command_kind(near)) << near;
    EXPECT_EQ(d.outcome(near, "{}"), "not matched") << near;
  }
}

TEST(Dispatch, ReadsArgumentsInOrderWithTheirTypes) {
  Dispatcher d;
  const std::string gateway =
      R"("address": "router.local:5000", "root": "/rootDesc.xml", "control": "/ctl", "schema": "urn:s",
         "service": "WANIPConn1", "actions": {"GetExternalIPAddress": ["NewExternalIPAddress"]})";
  // The pid in the folder name keeps concurrent test processes apart, and the disk_write case
  // writes there.
  auto scratch = std::filesystem::temp_directory_path() / ("quillmar-args-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch);
  const std::string file = (scratch / "written").string();
  // kRead: the parameters were all read (the body may still answer an error of its own).
  const char* kRead = "";
  const struct {
    const char* command;
    std::string payload;
    const char* want;  // a part of the error text, or kRead
  } cases[] = {
      // Text.
      {"log_line", R"({"text": 5})", "invalid argument text of log_line: expected a string, found 5"},
      {"log_line", R"({"text": null})", "invalid argument text of log_line: expected a string, found null"},
      {"log_line", R"({})", "invalid argument text of log_line: the key is missing"},
      {"log_line", R"([])", "invalid argument text of log_line: the key is missing"},
      {"log_line", R"({"text": "hi", "more": 1})", kRead},
      // The first parameter in order fails first.
      {"registry_set", R"({"name": "n", "value": 3})",
       "invalid argument key of registry_set: the key is missing"},
      {"registry_set", R"({"key": "k", "name": "n", "value": 3})",
       "invalid argument value of registry_set: expected a string, found 3"},
      // Commands without payload keys ignore the payload.
      {"process_id", R"("not even an object")", kRead},
      {"registry_notify", R"([1, 2])", kRead},
      // Optional text: null and missing are none; anything else must be a string. Plain http is refused by
      // the
      // body before anything is sent.
      {"net_get", R"({"url": "http://127.0.0.1:9/", "limit": 1, "seconds": 1})", kRead},
      {"net_get", R"({"url": "http://127.0.0.1:9/", "limit": 1, "seconds": 1, "save": null})", kRead},
      {"net_get", R"({"url": "http://127.0.0.1:9/", "limit": 1, "seconds": 1, "save": 5})",
       "invalid argument save of net_get: expected a string, found 5"},
      // Unsigned ranges.
      {"net_get", R"({"url": "https://a", "limit": -1, "seconds": 1})",
       "invalid argument limit of net_get: expected an unsigned 64-bit integer, found -1"},
      {"net_get", R"({"url": "https://a", "limit": 1.0, "seconds": 1})",
       "expected an unsigned 64-bit integer"},
      {"net_get", R"({"url": "http://127.0.0.1:9/", "limit": 18446744073709551615, "seconds": 0})", kRead},
      {"net_stun", R"({"servers": ["a:1"], "family": 300, "port": 0, "seconds": 1})",
       "invalid argument family of net_stun: expected an unsigned 8-bit integer, found 300"},
      {"net_stun", R"({"servers": ["a:1"], "family": 255, "port": 65536, "seconds": 1})",
       "invalid argument port of net_stun: expected an unsigned 16-bit integer, found 65536"},
      {"net_stun", R"({"servers": ["a:1"], "family": 255, "port": 65535, "seconds": "1"})",
       "invalid argument seconds of net_stun: expected an unsigned 64-bit integer, found a string"},
      {"net_stun", R"({"servers": ["a:1", 2], "family": 4, "port": 1, "seconds": 1})",
       "invalid argument servers of net_stun: element 1: expected a string, found 2"},
      // Lists of bytes.
      {"disk_write", R"({"path": "/x", "data": "abc"})",
       "invalid argument data of disk_write: expected an array, found a string"},
      {"disk_write", R"({"path": "/x", "data": [0, 256]})", "element 1: expected an unsigned 8-bit integer"},
      {"disk_write", R"({"path": "/x", "data": [0, -1]})", "element 1: expected an unsigned 8-bit integer"},
      {"disk_write", R"({"path": )" + Json(file).dump() + R"(, "data": [0, 255]})", kRead},
      // Booleans.
      {"menu_enable", R"({"menu": "m", "item": "i", "enabled": 1})",
       "invalid argument enabled of menu_enable: expected true or false, found 1"},
      // Addresses.
      {"net_local", R"({"toward": "::1"})", kRead},
      {"net_local", R"({"toward": "127.0.0.1"})", kRead},
      {"net_local", R"({"toward": "example.com"})",
       R"(invalid argument toward of net_local: expected an IP address, found "example.com")"},
      {"net_natpmp", R"({"gateway": "::1", "seconds": 1})",
       R"(invalid argument gateway of net_natpmp: expected an IPv4 address, found "::1")"},
      {"net_natpmp", R"({"gateway": "10.0.0", "seconds": 1})", "expected an IPv4 address"},
      {"net_natpmp", R"({"gateway": "10.0.0.1", "seconds": -1})", "invalid argument seconds of net_natpmp"},
      // The gateway record.
      {"net_upnp_description",
       "{\"gateway\": {" + gateway + R"(, "firewall": null}, "limit": -1, "seconds": 1})",
       "invalid argument limit of net_upnp_description"},
      {"net_upnp_description",
       "{\"gateway\": {" + gateway + R"(, "firewall": "/fw"}, "limit": -1, "seconds": 1})",
       "invalid argument limit of net_upnp_description"},
      // The record may leave out its firewall; a host name for an address fails in the body, before sending.
      {"net_upnp_mappings", "{\"gateway\": {" + gateway + "}}", kRead},
      {"net_upnp_firewall", "{\"gateway\": {" + gateway + R"(, "firewall": null, "root": "/other"}})",
       "invalid argument gateway of net_upnp_firewall: duplicate field `root`"},
      {"net_upnp_external", "{\"gateway\": {" + gateway + R"(, "firewall": 1}})",
       "invalid argument gateway of net_upnp_external: invalid type: integer `1`, expected a string"},
      {"net_upnp_external", R"({"gateway": []})",
       "invalid length 0, expected struct UpnpGateway with 7 elements"},
      // A task with no job still reads every parameter first.
      {"launch_claim", R"({"name": "torrent"})", "invalid argument app of launch_claim: the key is missing"},
      {"launch_claim", R"({"name": "torrent", "app": "x"})", kRead},
      // The calling window comes before the payload.
      {"dialog_save", R"({"start": "", "name": "", "kind": "", "extensions": []})",
       "the window main that called dialog_save is gone"},
  };
  for (const auto& c : cases) {
    std::string got = d.outcome(c.command, c.payload);
    if (*c.want == 0)
      EXPECT_FALSE(got.starts_with("invalid argument")) << c.command << " " << c.payload << "\n got: " << got;
    else
      EXPECT_NE(got.find(c.want), std::string::npos) << c.command << " " << c.payload << "\n got: " << got;
  }
  std::filesystem::remove_all(scratch);
}

TEST(Dispatch, BytesWhereAValueWasExpected) {
  Dispatcher d;
  // A byte payload given to a command that takes values fails on its first parameter, even when
  // the bytes are empty.
  auto a = d.call("log_line", shell::Bytes{1, 2, 3});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->value, "invalid argument text of log_line: the call carried bytes where a value was expected");
  a = d.call("net_resolve", shell::Bytes{});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->value,
            "invalid argument name of net_resolve: the call carried bytes where a value was expected");
}

TEST(Dispatch, StateIsFoundByType) {
  Dispatcher d;
  // With no Paths registered, the error names the missing state's type and the command that needed
  // it.
  auto missing = d.call("paths_status", Json::object());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind, Answer::Kind::error);
  EXPECT_EQ(missing->value,
            "the state quillmar_lib::paths::Paths that paths_status takes has not been registered");

  // Paths is found by its type. Its fields are answered as JSON in the order they are given here,
  // from mode to state.
  d.app.manage<paths::Paths>(paths::Paths{"portable", "/opt/q", "/opt/q/quillmar", "", "/home/a",
                                          "/opt/q/portable", "/opt/q/portable/quillmar.toml",
                                          "/opt/q/portable/state"});
  auto found = d.call("paths_status", Json::object());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->value.dump(),
            R"({"mode":"portable","location":"/opt/q","executable":"/opt/q/quillmar","installer":"",)"
            R"("home":"/home/a","data":"/opt/q/portable","settings":"/opt/q/portable/quillmar.toml",)"
            R"("state":"/opt/q/portable/state"})");
}

// The log is one per process, so its whole story is one test: started by a task, written by a command
// answered at once, and thousands of calls at once each answered exactly once.
TEST(Dispatch, LogCommandsRunTheirBodies) {
  Dispatcher d;
  auto folder = std::filesystem::temp_directory_path() / ("quillmar-lib-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);

  // Starting the log answers the path of its file inside the given folder.
  auto started = d.call("log_start", Json{{"folder", folder.string()}});
  ASSERT_TRUE(started);
  ASSERT_EQ(started->kind, Answer::Kind::json) << started->value;
  std::string file = started->value.get<std::string>();
  EXPECT_EQ(std::filesystem::path(file).parent_path(), folder);

  // Unknown extra keys are ignored, while a text that is not a string is refused.
  EXPECT_EQ(d.outcome("log_line", R"({"text": "first words", "extra": true})"), "ok");
  EXPECT_NE(d.outcome("log_line", R"({"text": 12})"), "ok");

  // Many task calls at once, mixed with bad ones: every one is dispatched before any answer is awaited, so
  // the runtime's workers and the pool take them side by side; each is answered once.
  std::vector<Dispatcher::Pending> calls;
  for (int i = 0; i < 2000; ++i) {
    // An index not divisible by 3 starts again and is told the log is already started. Indexes 0,
    // 3, 6 and so on pass a boolean folder and fail on the argument, which makes 667 argument
    // errors and 1333 restarts among the 2000.
    auto pending = d.start("log_start", i % 3 ? Json{{"folder", "/nowhere"}} : Json{{"folder", false}});
    ASSERT_TRUE(pending);
    calls.push_back(std::move(*pending));
  }
  for (int i = 0; i < 2000; ++i) {
    Answer a = calls[i].answer.get();
    ASSERT_EQ(a.kind, Answer::Kind::error);
    EXPECT_EQ(a.value, i % 3 ? "log: already started"
                             : "invalid argument folder of log_start: expected a string, found a boolean");
  }
  // Checked only after every future has resolved, so a late second answer would show in the
  // counts.
  for (const auto& c : calls) EXPECT_EQ(c.answers->load(), 1);

  std::ifstream in(file);
  // Reads the whole log file into one string.
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("first words"), std::string::npos) << text;
  // The refused line of 12 was never written to the log.
  EXPECT_EQ(text.find(" 12\n"), std::string::npos) << text;  // nothing logged for the refused line
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quillmar_lib
