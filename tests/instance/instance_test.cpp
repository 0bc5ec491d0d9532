// The single-instance step and the hand-off server, in process: a real lock file, a real socket, the real
// task runtime, and clients that behave and misbehave.
#include "src/instance.hpp"

#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "platform/file_lock.hpp"
#include "platform/local_socket.hpp"
#include "platform/spawn.hpp"
#include "shell/runtime.hpp"
#include "src/log.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quillmar_lib::instance;
using namespace std::chrono_literals;

namespace {

// The program's real log, started once into a folder of its own; a test looks only at the lines after its
// mark.
namespace test_log {
std::string file;
std::size_t mark = 0;

std::vector<std::string> all() {
  if (file.empty()) {
    char tpl[] = "/tmp/instance-log-XXXXXX";
    auto started = quillmar_lib::log::log_start(::mkdtemp(tpl));
    file = started->get<std::string>();
  }
  std::ifstream in(file);
  std::vector<std::string> texts;
  for (std::string line; std::getline(in, line);) {
    // "hh24:mm:ss.ttt {pid} {tag, five wide} {text}"
    const auto after_pid = line.find(' ', line.find(' ') + 1);
    texts.push_back(line.substr(after_pid + 7));
  }
  return texts;
}
std::vector<std::string> lines() {
  auto texts = all();
  return {texts.begin() + static_cast<std::ptrdiff_t>(std::min(mark, texts.size())), texts.end()};
}
bool contains(const std::string& text) {
  const auto texts = lines();
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}
void clear() {
  mark = all().size();
}
}  // namespace test_log

using quillmar_test::eventually;

using quillmar_test::TempDir;

class Handoff : public ::testing::Test {
 protected:
  void SetUp() override {
    test_log::clear();
    ::chmod(runtime_dir.path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime_dir.path().c_str(), 1);
    data = (data_dir.path() / "data").string();
    fs::create_directory(data);
  }
  void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }

  Hooks hooks() {
    return {.reveal = [this] { ++reveals; }, .exit = [this] { ++exits; }};
  }
  bool start(Instance& instance, std::vector<std::string> args) {
    return instance_start_with(instance, runtime, data, args, hooks());
  }
  std::string socket_path() const {
    return runtime_dir.path().string() + "/" + pipe_name(data + "/quillmar.lock");
  }
  // Sends raw bytes as a client would, then closes.
  void send_raw(const std::string& bytes) {
    auto fd = platform::connect_local(socket_path());
    ASSERT_TRUE(fd) << fd.error();
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t n = ::send(fd->get(), rest.data(), rest.size(), MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  shell::Json take() { return *instance_take(running); }
  // Arrivals taken so far, across takes.
  std::vector<shell::Json> arrived() {
    const auto taken = take();
    for (const auto& item : taken["items"]) items.push_back(item);
    return items;
  }

  TempDir runtime_dir, data_dir;
  std::string data;
  std::atomic<int> reveals = 0, exits = 0;
  Instance running;  // outlives the runtime, whose tasks point at it
  shell::Runtime runtime{2};
  std::vector<shell::Json> items;
};

}  // namespace

TEST(PipeName, HashesTheExactBytes) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"", "quillmar-cbf29ce484222325"},
      {"a", "quillmar-af63dc4c8601ec8c"},
  };
  for (const auto& c : cases) EXPECT_EQ(pipe_name(c.path), c.name) << c.path;
  // Letter case makes another folder here, so another name.
  EXPECT_NE(pipe_name("/home/u/Data/quillmar.lock"), pipe_name("/home/u/data/quillmar.lock"));
  EXPECT_EQ(pipe_name("/x").size(), std::string("quillmar-").size() + 16);
}

TEST(RelaunchFlags, OnlyExactWholeArgumentsAreStripped) {
  using V = std::vector<std::string>;
  const struct {
    V in, out;
  } cases[] = {
      {{"--login", "a", "--update", "b", "--login"}, {"a", "b"}},
      {{"--Update", "--update=1", "-update", "--login "}, {"--Update", "--update=1", "-update", "--login "}},
      {{"--update", "--login"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_relaunch_flags(c.in), c.out);
}

TEST(HandoffMessage, CompactJsonLine) {
  EXPECT_EQ(handoff_message({}), "{\"args\":[]}\n");
  EXPECT_EQ(handoff_message({"C:\\a.torrent", "é \"q\"", "--login"}),
            "{\"args\":[\"C:\\\\a.torrent\",\"é \\\"q\\\"\",\"--login\"]}\n");
  EXPECT_EQ(handoff_string_args(shell::Json::parse(R"(["a",1,{},null,"b",["c"]])")),
            (std::vector<std::string>{"a", "b"}));
}

TEST(Arrivals, KeepTheNewestHundredAndCountTheRest) {
  Instance instance;
  for (int i = 0; i < 150; ++i) instance_arrive(instance, {}, "handoff", {std::to_string(i)}, false);
  auto t = *instance_take(instance);
  ASSERT_EQ(t["items"].size(), 100u);
  EXPECT_EQ(t["items"][0].dump(), R"({"from":"handoff","args":["50"]})");
  EXPECT_EQ(t["dropped"], 50);
  EXPECT_EQ((*instance_take(instance)).dump(), R"({"items":[],"dropped":0})");
}

TEST_F(Handoff, LaterLaunchHandsAllItsArgumentsToTheRunningCopy) {
  EXPECT_FALSE(start(running, {"--login", "x.torrent", "--update"}));
  const auto lock_path = data + "/quillmar.lock";
  EXPECT_TRUE(test_log::contains("took the lock, " + lock_path));
  EXPECT_TRUE(test_log::contains("handoff: named pipe " + socket_path()));
  EXPECT_TRUE(test_log::contains("arrived by launch: x.torrent"));
  ASSERT_EQ(arrived().size(), 1u);
  EXPECT_EQ(items[0].dump(), R"({"from":"launch","args":["x.torrent"]})");
  EXPECT_EQ(reveals, 0);

  Instance later;
  // An empty argument keeps its place, and its blank in the log line.
  EXPECT_TRUE(start(later, {"C:\\a.torrent", "", "--login"}));
  EXPECT_TRUE(test_log::contains("another process holds the lock, " + lock_path +
                                 ", so this one hands over and leaves"));
  ASSERT_TRUE(eventually([&] { return arrived().size() == 2; }));
  EXPECT_EQ(items[1].dump(), R"({"from":"handoff","args":["C:\\a.torrent","","--login"]})");
  EXPECT_TRUE(test_log::contains("arrived by handoff: C:\\a.torrent  --login"));
  // The window is shown just after the arrival is queued.
  EXPECT_TRUE(eventually([&] { return reveals == 1; })) << reveals;
  EXPECT_FALSE(later.lock.has_value());
}

TEST_F(Handoff, ALaterLaunchFromAnotherEnvironmentStillReachesTheRunningCopy) {
  // The running copy was started where no runtime folder is named; the later launch names one of its own.
  ::unsetenv("XDG_RUNTIME_DIR");
  ASSERT_FALSE(start(running, {}));
  ::setenv("XDG_RUNTIME_DIR", runtime_dir.path().c_str(), 1);
  Instance later;
  EXPECT_TRUE(start(later, {"x.torrent"}));
  const bool reached = eventually([&] { return arrived().size() == 1; });
  fs::remove("/tmp/quillmar-" + std::to_string(::getuid()) + "/" + pipe_name(data + "/quillmar.lock"));
  ASSERT_TRUE(reached);
  EXPECT_EQ(items[0].dump(), R"({"from":"handoff","args":["x.torrent"]})");
}

TEST_F(Handoff, LoginAloneChangesNothingAndExitAloneEndsTheProgram) {
  ASSERT_FALSE(start(running, {}));
  EXPECT_TRUE(take()["items"].empty());
  Instance later;
  ASSERT_TRUE(start(later, {"--login"}));
  ASSERT_TRUE(start(later, {"--exit", "x"}));
  ASSERT_TRUE(start(later, {"--exit"}));
  // The three connections are served side by side: wait until each has left its own trace.
  const auto handled = [&] {
    return test_log::contains("a login launch handed over, and changes nothing") && exits == 1 &&
           arrived().size() == 1 && reveals == 1;
  };
  ASSERT_TRUE(eventually(handled)) << "exits " << exits << ", arrivals " << items.size() << ", reveals "
                                   << reveals;
  EXPECT_EQ(items[0]["args"].dump(), R"(["--exit","x"])");
  EXPECT_TRUE(test_log::contains("asked to exit by handoff"));
}

TEST_F(Handoff, MessagesAreParsedStrictlyAndCutAtTheCap) {
  ASSERT_FALSE(start(running, {}));
  send_raw("not json");
  send_raw(R"({"args":["a"]} trailing)");
  send_raw(R"({"args":["b"]})" + std::string(70000, ' '));         // the cut still parses
  send_raw(R"({"args":[")" + std::string(70000, 'c') + R"("]})");  // the cut does not
  send_raw("");                                                    // connect, close
  send_raw(R"({"x":1})");                                          // no args: an empty arrival
  send_raw(R"({"args":"d"})");                                     // args not a list: the same
  send_raw(" \t\r\n{\"args\":[1,\"e\",null]}\r\n");
  // The messages are handled side by side, each after its connection has closed: wait for every one.
  const auto drops = [] {
    std::size_t n = 0;
    for (const auto& line : test_log::lines()) n += line.starts_with("handoff: dropped");
    return n;
  };
  // Four arrivals, each shown; four drops, as the trailing text is not JSON either.
  ASSERT_TRUE(eventually([&] { return arrived().size() == 4 && reveals == 4 && drops() == 4; }))
      << "arrivals " << items.size() << ", reveals " << reveals << ", drops " << drops();
  std::vector<std::string> got;
  for (auto& i : items) got.push_back(i["args"].dump());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"[\"b\"]", "[\"e\"]", "[]", "[]"}));
  // What the server drops, it says it dropped; a connection that sent nothing dropped nothing.
  const std::string said[] = {
      "handoff: dropped a message that is not JSON, [json.exception.parse_error.101] parse error at line 1, "
      "column 2: syntax error while parsing value - invalid literal; last read: 'no'",
      "handoff: dropped a message longer than 65536 bytes",
      "handoff: dropped 2 arguments that are not text",
  };
  for (const auto& line : said) EXPECT_TRUE(test_log::contains(line)) << line;
}

TEST_F(Handoff, AnOversizeMessageIsRefusedBeforeItIsSent) {
  ASSERT_FALSE(start(running, {}));
  Instance later;
  const std::vector<std::string> args = {"small.torrent", std::string(84'000, 'a')};
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(start(later, args));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "handoff: the running copy could not be reached, the message is 84030 bytes, more than the "
            "65536 a running copy reads; these arguments were not handed over: small.torrent " +
                args[1] + "\n");
  // Nothing reached the running copy, which answers the next launch as before.
  ASSERT_TRUE(start(later, {"next.torrent"}));
  ASSERT_TRUE(eventually([&] { return !arrived().empty(); }));
  EXPECT_EQ(items[0]["args"].dump(), R"(["next.torrent"])");
}

// Idle connections past the limit wait to be accepted rather than each taking a buffer: memory stays small,
// and a message among the waiting ones still arrives once the idle ones go.
TEST_F(Handoff, ConnectionsAreServedUpToALimitAndTheRestWait) {
  ASSERT_FALSE(start(running, {}));
  // Sockets only: the sanitizers open and close pipes of their own on any thread to probe memory.
  const auto sockets = [] {
    std::ptrdiff_t n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code gone;
      n += fs::read_symlink(entry.path(), gone).native().starts_with("socket:");
    }
    return n;
  };
  const auto base = sockets();
  const auto heap = ::mallinfo2().uordblks;
  std::vector<platform::unique_fd> idle;
  for (std::size_t i = 0; i < kConnectionsMax + 20; ++i) {
    auto fd = platform::connect_local(socket_path());
    ASSERT_TRUE(fd) << i << ": " << platform::os_error_text(fd.error());
    idle.push_back(std::move(*fd));
  }
  ASSERT_TRUE(eventually([&] {
    return test_log::contains("handoff: 255 connections are open, the next waits until one ends");
  }));
  EXPECT_LE(sockets(), base + static_cast<std::ptrdiff_t>(idle.size() + kConnectionsMax));
  EXPECT_LT(::mallinfo2().uordblks - heap, kConnectionsMax * 8 * 1024);
  // The last one, still waiting to be accepted, delivers a message; then the idle ones go.
  const std::string message = handoff_message({"waited.torrent"});
  ASSERT_EQ(::send(idle.back().get(), message.data(), message.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(message.size()));
  idle.clear();
  ASSERT_TRUE(eventually([&] { return arrived().size() == 1; }));
  EXPECT_EQ(items[0]["args"].dump(), R"(["waited.torrent"])");
  EXPECT_TRUE(eventually([&] { return sockets() == base; }));
}

TEST_F(Handoff, AClientThatNeverFinishesHoldsUpNoOneAndIsCutOff) {
  ASSERT_FALSE(start(running, {}));
  auto hanging = platform::connect_local(socket_path());
  ASSERT_TRUE(hanging);
  ASSERT_EQ(::send(hanging->get(), "{\"args\":[", 9, MSG_NOSIGNAL), 9);
  send_raw(R"({"args":["after"]})");
  ASSERT_TRUE(eventually([&] { return arrived().size() == 1; }));
  // The hanging client is still connected while the later one got through.
  char c;
  EXPECT_EQ(::recv(hanging->get(), &c, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, EAGAIN);
  // In the end the server lets it go, and its half message makes no arrival.
  ASSERT_TRUE(eventually([&] { return ::recv(hanging->get(), &c, 1, 0) == 0; }));
  EXPECT_EQ(arrived().size(), 1u);
}

TEST_F(Handoff, ClientOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  ASSERT_FALSE(start(running, {}));
  // Open the way on purpose, so that only the server's own check stands between the other user and the queue.
  ::chmod(runtime_dir.path().c_str(), 0777);
  ::chmod(socket_path().c_str(), 0777);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    // The client's own check refuses a server of another user, so it speaks raw here.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto path = socket_path();
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    const std::string msg = handoff_message({"--exit"});
    // The server may already have closed on it: a failed send is the refusal too.
    (void)!::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
    ::_exit(0);
  }
  auto st = platform::wait_child(pid);
  ASSERT_TRUE(st);
  ASSERT_EQ(st->code, 0);
  send_raw(R"({"args":["mine"]})");
  ASSERT_TRUE(eventually([&] { return arrived().size() == 1; }));
  EXPECT_EQ(items[0]["args"].dump(), R"(["mine"])");
  EXPECT_EQ(exits, 0);
}

TEST_F(Handoff, UpdateWaitsForTheInstallerToLetGo) {
  auto installer = platform::lock_file(data + "/quillmar.lock");
  ASSERT_TRUE(std::holds_alternative<platform::Locked>(installer));
  std::thread release([&] {
    std::this_thread::sleep_for(250ms);
    std::get<platform::Locked>(installer).fd.reset();
  });
  EXPECT_FALSE(start(running, {"--update"}));
  release.join();
  const auto lines = test_log::lines();
  ASSERT_GE(lines.size(), 2u);
  int tenths = 0;
  ASSERT_EQ(std::sscanf(lines[0].c_str(), "waited %d tenths", &tenths), 1) << lines[0];
  EXPECT_GE(tenths, 2);
  EXPECT_LE(tenths, 150);
  EXPECT_EQ(lines[1], "took the lock, " + data + "/quillmar.lock");
  // The update flag made no arrival of its own.
  EXPECT_TRUE(take()["items"].empty());
}

TEST_F(Handoff, ALaunchThatCannotHandOverSaysSo) {
  auto other = platform::lock_file(data + "/quillmar.lock");
  ASSERT_TRUE(std::holds_alternative<platform::Locked>(other));
  Instance later;
  ::testing::internal::CaptureStderr();
  // An argument near "--update" starts no wait: the give-up comes first.
  EXPECT_TRUE(start(later, {"a.torrent", "--Update", "", "magnet:?xt=1"}));
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string note = "handoff: the running copy could not be reached, no running copy answered at " +
                           socket_path() +
                           "; these arguments were not handed over: a.torrent --Update  magnet:?xt=1";
  EXPECT_EQ(err, note + "\n");
  const auto lines = test_log::lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("another process holds the lock", 0), 0u);
  EXPECT_EQ(lines[1], note);
}

TEST_F(Handoff, NoDataFolderOrNoLockStillRunsOn) {
  EXPECT_FALSE(instance_start_with(running, runtime, "", {"a"}, hooks()));
  EXPECT_TRUE(test_log::contains("no data folder, so no lock"));
  EXPECT_TRUE(take()["items"].empty());

  data = (data_dir.path() / "missing").string();
  EXPECT_FALSE(start(running, {"b"}));
  EXPECT_TRUE(
      test_log::contains("running without a lock, because this folder couldn't be locked: No such file or "
                         "directory (os error 2)"));
  EXPECT_TRUE(test_log::contains("handoff: named pipe " + socket_path()));
  ASSERT_EQ(arrived().size(), 1u);
  send_raw(R"({"args":["c"]})");
  EXPECT_TRUE(eventually([&] { return arrived().size() == 2; }));
}

TEST_F(Handoff, ALiveServerOnTheNameLeavesThisCopyUnreachable) {
  auto squatter = platform::listen_local(socket_path());
  ASSERT_TRUE(squatter);
  EXPECT_FALSE(start(running, {"a"}));
  EXPECT_TRUE(test_log::contains(
      "handoff: a second launch can't reach this copy, Address already in use (os error 98)"));
  EXPECT_EQ(arrived().size(), 1u);
}
