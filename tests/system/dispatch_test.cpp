/*
 * Drives the command dispatcher the way the page does: each test builds a Dispatcher, sends a
 * command by name with a JSON payload, and checks the answer or the error text that comes back.
 * Dispatcher owns a queue loop and an App, and it registers the login state before any call.
 * call() blocks on a promise until the command's reply runs, so the tests read top to bottom even
 * when a command finishes on a pool thread. The cases cover byte transfers, the fixed answers of
 * commands this platform lacks, registry and process commands, and input far past normal sizes.
 */
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "shell/payload.hpp"
#include "src/lib.hpp"
#include "src/locks.hpp"
#include "src/login.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using quillmar_test::TempDir;
using shell::Answer;
using shell::Json;
namespace fs = std::filesystem;

// The dispatcher on a headless loop; this thread stands for the main thread.
struct Dispatcher {
  // Login is registered in the constructor body, after loop and app are built, so login_launch
  // finds it and answers with the given at_login.
  explicit Dispatcher(bool at_login) { app.manage<quillmar_lib::login::Login>(at_login); }

  Answer call(std::string name, std::string_view payload) {
    // A payload that does not parse fails the test here, but the call still goes ahead with
    // *parsed.
    auto parsed = shell::parse_payload(payload);
    EXPECT_TRUE(parsed.has_value()) << payload;
    // Shared with the reply, which may still be finishing on a pool thread when the answer is taken.
    auto answered = std::make_shared<std::promise<Answer>>();
    auto future = answered->get_future();
    shell::Call c{std::move(name), *parsed, "main",
                  shell::Reply([answered](Answer a) { answered->set_value(std::move(a)); })};
    // dispatch_command answers false for a name it does not know. Every name used in these tests
    // is expected to be known.
    EXPECT_TRUE(quillmar_lib::dispatch_command(app, c));
    // This blocks until the reply sets the promise, so each call has its answer before the next
    // one starts.
    return future.get();
  }
  std::string error(std::string name, std::string_view payload) {
    auto a = call(std::move(name), payload);
    // An answer that is not an error comes back as text, so a test that expects an error shows the
    // value it got instead. The lock_take case depends on this.
    return a.kind == Answer::Kind::error ? a.value.get<std::string>() : "answered " + a.value.dump();
  }

  shell::QueueLoop loop;
  shell::App app{loop, 2};
};

}  // namespace

TEST(SystemDispatch, FilesTravelAsBytesAndBadDataWritesNothing) {
  Dispatcher d(false);
  TempDir temp;
  const fs::path dir = temp.path();
  auto file = (dir / "settings.toml").string();
  // The bytes include 0 and 255, the two ends of the byte range, so the round trip shows the data
  // is carried as raw bytes.
  Json write{{"path", file}, {"data", {104, 105, 0, 255}}};
  EXPECT_EQ(d.call("disk_write", write.dump()).value, nullptr);
  auto read = d.call("disk_read", Json{{"path", file}}.dump());
  ASSERT_EQ(read.kind, Answer::Kind::bytes);
  EXPECT_EQ(read.bytes, (shell::Bytes{104, 105, 0, 255}));

  // Each bad value is rejected: 256 is above a byte, "2" is a string, -1 is negative, and "hi" is
  // not an array.
  for (auto bad : {R"([1, 256])", R"([1, "2"])", R"([-1])", R"("hi")"}) {
    auto error =
        d.error("disk_write", R"({"path": ")" + (dir / "bad").string() + R"(", "data": )" + bad + "}");
    EXPECT_TRUE(error.starts_with("invalid argument data of disk_write")) << error;
  }
  // This check runs after all four rejections. None of them created the file, so each was refused
  // before anything was written.
  EXPECT_FALSE(fs::exists(dir / "bad"));
  EXPECT_TRUE(d.error("disk_read", Json{{"path", (dir / "none").string()}}.dump()).ends_with("(os error 2)"));
}

TEST(SystemDispatch, LoginAndLaunchAnswerTheirFixedTexts) {
  Dispatcher d(true);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(d.call("login_launch", "{}").value, Json::parse(R"({"login":true,"argument":"--login"})"));
  Dispatcher fresh(false);
  // A null payload is accepted by a command that takes no arguments.
  EXPECT_EQ(fresh.call("login_launch", "null").value, Json::parse(R"({"login":false,"argument":"--login"})"));

  const std::string login = "login: there's no SMAppService on this platform";
  const std::string launch = "launch: there's no Launch Services on this platform";
  // The two lengths hold the texts to these exact bytes.
  ASSERT_EQ(login.size(), 47u);
  ASSERT_EQ(launch.size(), 51u);
  for (auto name : {"login_status", "login_register", "login_unregister", "login_settings"})
    EXPECT_EQ(d.error(name, R"({"extra": 1, "more": [true]})"), login) << name;
  EXPECT_EQ(d.error("launch_opens", R"({"name": ".torrent"})"), launch);
  EXPECT_EQ(d.error("launch_claim", R"({"name": "magnet", "app": "anything"})"), launch);
  // The arguments are checked before the fixed text is given. A missing argument gets its own
  // error, naming the argument and the command.
  EXPECT_TRUE(
      d.error("launch_claim", R"({"name": "magnet"})").starts_with("invalid argument app of launch_claim"));
  EXPECT_TRUE(
      d.error("launch_claim", R"({"app": "x"})").starts_with("invalid argument name of launch_claim"));
  EXPECT_TRUE(d.error("launch_opens", R"({"name": 5})").starts_with("invalid argument name of launch_opens"));
}

TEST(SystemDispatch, FirewallAnswersItsFixedText) {
  Dispatcher d(false);
  const std::string none = "firewall: there's no Windows Firewall on this platform";
  EXPECT_EQ(d.error("firewall_profiles", "{}"), none);
  EXPECT_EQ(d.error("firewall_rules", R"({"path": "/opt/quillmar/quillmar"})"), none);
  EXPECT_TRUE(d.error("firewall_rules", "{}").starts_with("invalid argument path of firewall_rules"));
}

TEST(SystemDispatch, RegistryAndProcessCommandsAnswer) {
  TempDir temp;
  const fs::path dir = temp.path();
  ::setenv("QUILLMAR_REGISTRY", (dir / "registry.json").c_str(), 1);
  Dispatcher d(false);
  EXPECT_EQ(d.call("registry_get", R"({"root": "user", "key": "Software\\None", "name": ""})").value,
            nullptr);
  EXPECT_EQ(
      d.call("registry_set", R"({"key": "Software\\Run", "name": "quillmar", "value": "\"/x\" --login"})")
          .value,
      true);
  // Both the key and the name are written with a different case from registry_set and are still
  // found. The root name, by contrast, has to match exactly (see the "User" case).
  EXPECT_EQ(d.call("registry_get", R"({"root": "user", "key": "software\\run", "name": "QUILLMAR"})").value,
            "\"/x\" --login");
  EXPECT_EQ(d.error("registry_get", R"({"root": "User", "key": "k", "name": ""})"),
            "registry: no root named User; it's classes or user");
  EXPECT_EQ(d.call("registry_notify", "{}").value, nullptr);

  EXPECT_EQ(d.call("process_id", "{}").value, static_cast<std::uint32_t>(::getpid()));
  // process_run answers the program's exit code.
  EXPECT_EQ(d.call("process_run", R"({"program": "/bin/sh", "args": ["-c", "exit 7"]})").value, 7);
  EXPECT_EQ(d.call("process_output", R"({"program": "/bin/echo", "args": ["a b"]})").value,
            Json::parse(R"({"code":0,"out":"a b\n","err":""})"));
  EXPECT_TRUE(d.error("process_run", R"({"program": "/bin/true", "args": "x"})")
                  .starts_with("invalid argument args"));
}

// Input far past anything the page sends: each call gets its clear error, nothing else happens, and the
// commands answer on.
TEST(SystemDispatch, OversizeInputGetsAClearErrorAndCommandsAnswerOn) {
  TempDir temp;
  const fs::path dir = temp.path();
  ::setenv("QUILLMAR_REGISTRY", (dir / "registry.json").c_str(), 1);
  Dispatcher d(false);
  // lock_take needs Locks registered on the app.
  d.app.manage<quillmar_lib::locks::Locks>();
  // 10 << 20 is 10485760 bytes of 'p'.
  const std::string huge(10 << 20, 'p');
  // A 10 MB input comes back as its first 4096 bytes.
  const std::string cut = std::string(4096, 'p') + "… (10485760 bytes)";
  // The largest uint64 count of seconds, which the clock cannot hold.
  const auto forever = std::numeric_limits<std::uint64_t>::max();
  const std::string past_clock = std::to_string(forever) + " seconds is past the clock's range";
  // Depth n gives n segments joined by backslashes, which is 2n−1 bytes. Depth 513 gives 1025
  // bytes, so that key is not cut. Depth 100000 gives 199999 bytes, which is cut to 4096 as the
  // last case expects.
  auto key_of_depth = [](std::size_t depth) {
    std::string key = "k";
    for (std::size_t i = 1; i < depth; ++i) key += "\\k";
    return key;
  };
  const auto deeper = key_of_depth(513), deepest = key_of_depth(100'000);
  // A store whose first member nests far deeper than any store this program writes.
  std::ofstream(dir / "registry.json")
      << "{\"format\":" << std::string(80'000, '[') << std::string(80'000, ']') << "}";
  // A file past what a read answers, with no bytes on the disk.
  const auto sparse = dir / "sparse";
  std::ofstream(sparse).close();
  // Resizing extends the file without writing any data. The size, 16777217, is one byte past the
  // 16777216 that a read answers.
  fs::resize_file(sparse, (16 << 20) + 1);
  const std::string past_read = "the file runs past 16777216 bytes, more than a read answers";
  const struct {
    const char* name;
    Json payload;
    std::string want;
  } cases[] = {
      {"net_natpmp", {{"gateway", "127.0.0.1"}, {"seconds", forever}}, past_clock},
      {"net_pcp_announce", {{"gateway", "127.0.0.1"}, {"seconds", forever}}, past_clock},
      {"net_stun",
       {{"servers", Json::array()}, {"family", 4}, {"port", 0}, {"seconds", forever}},
       past_clock},
      // The system would read the path only up to its NUL, and lock another file.
      {"lock_take",
       {{"path", (dir / "lock").string() + std::string(1, '\0') + "tail"}},
       "answered \"trouble: strings passed to WinAPI cannot contain NULs\""},
      {"process_run",
       {{"program", huge}, {"args", Json::array()}},
       "could not run " + cut + ": File name too long (os error 36)"},
      {"registry_get",
       {{"root", huge}, {"key", "k"}, {"name", ""}},
       "registry: no root named " + cut + "; it's classes or user"},
      {"disk_hide", {{"path", huge}}, "could not read the attributes of " + cut},
      {"disk_read", {{"path", "/dev/zero"}}, "not a regular file but a character device"},
      {"disk_read", {{"path", sparse.string()}}, past_read},
      {"process_output",
       {{"program", "/usr/bin/yes"}, {"args", Json::array()}},
       "could not run /usr/bin/yes: it wrote more than 16777216 bytes to one stream, so it was ended"},
      {"registry_get",
       {{"root", "user"}, {"key", "k"}, {"name", ""}},
       "registry: could not read k, windows error 1009"},
      {"registry_set",
       {{"key", deeper}, {"name", ""}, {"value", "v"}},
       "registry: could not open " + deeper + ", windows error 87"},
      {"registry_set",
       {{"key", deepest}, {"name", ""}, {"value", "v"}},
       "registry: could not open " + deepest.substr(0, 4096) + "… (199999 bytes), windows error 87"},
  };
  // The command name is printed with any mismatch, which tells apart the two disk_read cases and
  // the two registry_set cases.
  for (const auto& c : cases) EXPECT_EQ(d.error(c.name, c.payload.dump()), c.want) << c.name;
  // The path with a NUL in it was refused before any file was created.
  EXPECT_FALSE(fs::exists(dir / "lock"));
  // After every oversize case, an ordinary command still answers.
  EXPECT_EQ(d.call("process_id", "{}").value, static_cast<std::uint32_t>(::getpid()));
}
