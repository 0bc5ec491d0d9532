// The relay against a real child: the stand-in engine built beside the tests.
#include "src/engine.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/log_capture.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quillmar_lib::engine;
using namespace std::chrono_literals;

namespace {

using quillmar_test::eventually;
using quillmar_test::read_file;
using quillmar_test::TempDir;

// Whether this process has a descriptor open on the pipe (or file) that /proc names so.
bool holds(const fs::path& target) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) == target) return true;
  }
  return false;
}

shell::Json status(Engine& e) {
  return *engine_status(e);
}

class EngineRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    test_log::clear();
    record = tmp.path() / "stdin.txt";
    ::setenv("QUILLMAR_STANDIN_RECORD", record.c_str(), 1);
  }
  void TearDown() override {
    engine_stop(engine);
    ::unsetenv("QUILLMAR_STANDIN_RECORD");
  }
  void start() {
    engine_start_in(engine, std::string(QUILLMAR_BUILD_DIR), "/data \"q\"", "C:\\state");
    ASSERT_TRUE(status(engine)["running"].get<bool>()) << status(engine).dump();
  }
  void send(const std::string& line) { ASSERT_TRUE(engine_send(engine, line)) << line; }
  // Every line queued so far, across takes.
  std::vector<std::string> take_all() {
    auto t = *engine_take(engine);
    for (auto& l : t["items"]) taken.push_back(l.get<std::string>());
    return taken;
  }
  bool ended() { return !status(engine)["running"].get<bool>(); }

  TempDir tmp;
  fs::path record;
  Engine engine;
  std::vector<std::string> taken;
};

}  // namespace

TEST_F(EngineRelay, InitIsFirstAndByteExactThenLinesAreRelayed) {
  start();
  send(R"({"command":"echo","x":"é"})");
  send("");
  ASSERT_TRUE(eventually([&] { return take_all().size() >= 2; }));
  EXPECT_EQ(
      taken[0],
      R"({"event":"ready","libtorrent":"stand-in","webtorrent":false,"python":"none","paths":{"data":"/data \"q\""}})");
  EXPECT_EQ(taken[1], R"({"command":"echo","x":"é"})");
  // The empty line is recorded after the echo came back: wait for all three lines.
  const std::string sent =
      "{\"command\":\"init\",\"name\":\"quillmar\",\"paths\":{\"data\":\"/data \\\"q\\\"\",\"state\":"
      "\"C:\\\\state\"},\"version\":\"0.1.0\"}\n"
      "{\"command\":\"echo\",\"x\":\"é\"}\n"
      "\n";
  EXPECT_TRUE(eventually([&] { return read_file(record).size() >= sent.size(); }));
  EXPECT_EQ(read_file(record), sent);
  EXPECT_TRUE(test_log::contains("engine: started, pid " + std::to_string(status(engine)["pid"].get<int>())));
}

TEST_F(EngineRelay, LinesAreCutTrimmedAndDecodedAndTheLastOneKeptAtExit) {
  start();
  // "a" CR CR LF, "b" CR "c" LF, bare LF, "d" 0xFF 0xC3 LF, " e " LF, "last" without LF.
  send(R"({"command":"raw","hex":"610d0d0a620d630a0a64ffc30a2065200a6c617374"})");
  send(R"({"command":"exit","code":3})");
  ASSERT_TRUE(eventually([&] { return ended(); }));
  take_all();
  const std::vector<std::string> want = {"a", "b\rc", "", "d\xEF\xBF\xBD\xEF\xBF\xBD", " e ", "last"};
  ASSERT_EQ(taken.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(taken.begin() + 1, taken.end()), want);
  const auto s = status(engine);
  EXPECT_EQ(s["exit"], "exit code: 3");
  EXPECT_NE(s["pid"], 0);
  EXPECT_TRUE(test_log::contains("engine: stopped on its own, exit code: 3"));
  EXPECT_EQ(engine_send(engine, "{}").error(), "the engine is not running");
}

TEST_F(EngineRelay, QueueKeepsTheNewestThousandAndCountsTheRest) {
  start();
  send(R"({"command":"emit","count":1500,"size":300})");
  send(R"({"command":"exit","code":0})");
  ASSERT_TRUE(eventually([&] { return ended(); }));
  auto t = *engine_take(engine);
  ASSERT_EQ(t["items"].size(), 1000u);
  // The ready line and lines 1..500 were dropped: 501 in all.
  EXPECT_EQ(t["dropped"], 501);
  EXPECT_EQ(t["items"][0].get<std::string>().substr(0, 4), "501x");
  EXPECT_EQ(t["items"][999].get<std::string>().size(), 300u);
  EXPECT_EQ((*engine_take(engine)).dump(), R"({"items":[],"dropped":0})");
}

TEST_F(EngineRelay, StandardErrorKeepsTheNewestHundred) {
  start();
  send(R"({"command":"stderr","count":150})");
  ASSERT_TRUE(eventually([&] {
    auto err = status(engine)["stderr"];
    return !err.empty() && err.back() == "err 150";
  }));
  auto err = status(engine)["stderr"];
  ASSERT_EQ(err.size(), 100u);
  EXPECT_EQ(err.front(), "err 51");
  // Reading the ring does not empty it.
  EXPECT_EQ(status(engine)["stderr"].size(), 100u);
}

TEST_F(EngineRelay, SendRefusesLineBreaksAndPassesNothingOn) {
  start();
  for (const char* bad : {"a\nb", "a\rb", "\n", "x\r"})
    EXPECT_EQ(engine_send(engine, bad).error(), "a line for the engine can't contain a line break");
  send(R"({"command":"echo"})");
  ASSERT_TRUE(eventually([&] { return take_all().size() >= 2; }));
  const auto got = read_file(record);
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 2) << got;
}

TEST_F(EngineRelay, StopSendsQuitAndLogsTheExitOnce) {
  start();
  engine_stop(engine);
  auto s = status(engine);
  EXPECT_FALSE(s["running"].get<bool>());
  EXPECT_EQ(s["exit"], "exit code: 0");
  EXPECT_TRUE(test_log::contains("engine: stopped, exit code: 0"));
  EXPECT_EQ(read_file(record).substr(read_file(record).size() - 19), "{\"command\":\"quit\"}\n");
  const auto logged = test_log::lines().size();
  engine_stop(engine);
  EXPECT_EQ(test_log::lines().size(), logged);
  EXPECT_EQ(engine_send(engine, "{}").error(), "the engine is not running");
}

TEST_F(EngineRelay, EngineThatIgnoresQuitIsKilledAfterTwoSeconds) {
  start();
  send(R"({"command":"ignore_quit"})");
  send(R"({"command":"echo"})");
  ASSERT_TRUE(eventually([&] { return take_all().size() >= 2; }));
  const auto pid = status(engine)["pid"].get<pid_t>();
  const auto t0 = std::chrono::steady_clock::now();
  engine_stop(engine);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(status(engine)["exit"], "killed, signal: 9");
  EXPECT_TRUE(test_log::contains("engine: stopped, killed, signal: 9"));
  // Reaped: the pid is no longer ours to wait for.
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(EngineRelay, EngineKilledBySignal) {
  start();
  send(R"({"command":"signal","signal":15})");
  ASSERT_TRUE(eventually([&] { return ended(); }));
  EXPECT_EQ(status(engine)["exit"], "signal: 15");
}

// An engine that closes its output runs on all the same: the status says so, and the stop still ends it,
// with the quit line or by force.
TEST_F(EngineRelay, StopEndsAnEngineThatClosedItsOutput) {
  const struct {
    bool ignores_quit;
    const char* exit;
  } cases[] = {{false, "exit code: 0"}, {true, "killed, signal: 9"}};
  for (const auto& c : cases) {
    Engine closing;
    engine_start_in(closing, std::string(QUILLMAR_BUILD_DIR), "/data", "/state");
    const auto pid = status(closing)["pid"].get<pid_t>();
    const auto output = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/1");
    if (c.ignores_quit) {
      ASSERT_TRUE(engine_send(closing, R"({"command":"ignore_quit"})"));
    }
    ASSERT_TRUE(engine_send(closing, R"({"command":"close_stdout"})"));
    // The reader has met the end of the output once this process holds no end of that pipe; the engine runs.
    ASSERT_TRUE(eventually([&] { return !holds(output); }));
    EXPECT_TRUE(status(closing)["running"].get<bool>());
    engine_stop(closing);
    const auto s = status(closing);
    EXPECT_FALSE(s["running"].get<bool>()) << c.exit;
    EXPECT_EQ(s["exit"], c.exit);
    EXPECT_TRUE(test_log::contains(std::string("engine: stopped, ") + c.exit));
    EXPECT_NE(::kill(pid, 0), 0) << "the engine outlived its stop";
  }
}

// A line longer than the bound, or nested deeper than the program reads JSON, is dropped and counted; the
// lines around it go through.
TEST_F(EngineRelay, LinesPastTheBoundsAreDroppedAndCounted) {
  start();
  ASSERT_TRUE(eventually([&] { return !take_all().empty(); }));  // the ready line
  const std::string deep = std::string(3000, '[') + std::string(3000, ']');
  send(R"({"command":"emit","count":1,"size":)" + std::to_string(kLineMax) + "}");
  send(R"({"command":"emit","count":2,"size":)" + std::to_string(kLineMax + 1) + "}");
  send(R"({"command":"echo","x":)" + deep + "}");
  send(R"({"command":"echo","x":"after"})");
  send(R"({"command":"exit","code":0})");
  ASSERT_TRUE(eventually([&] { return ended(); }));
  auto t = *engine_take(engine);
  ASSERT_EQ(t["items"].size(), 2u);
  EXPECT_EQ(t["items"][0].get<std::string>().size(), kLineMax);
  EXPECT_EQ(t["items"][1], R"({"command":"echo","x":"after"})");
  EXPECT_EQ(t["dropped"], 3);
}

TEST_F(EngineRelay, WriteToAnEngineThatStoppedReadingEndsOnlyTheWriter) {
  // SIGPIPE keeps its default action here: a write that raised it would end the test program.
  ASSERT_EQ(std::signal(SIGPIPE, SIG_DFL), SIG_DFL);
  start();
  send(R"({"command":"close_stdin"})");
  ASSERT_TRUE(eventually([&] { return read_file(record).find("close_stdin") != std::string::npos; }));
  // The writer meets a pipe without a reader, ends, and from then on sends are refused, although the engine
  // runs.
  EXPECT_TRUE(eventually([&] { return !engine_send(engine, "{}"); }));
  EXPECT_EQ(engine_send(engine, "{}").error(), "the engine is not running");
  EXPECT_TRUE(status(engine)["running"].get<bool>());
  engine_stop(engine);
  EXPECT_EQ(status(engine)["exit"], "killed, signal: 9");
}

TEST_F(EngineRelay, ChildHoldsOnlyItsThreeStreams) {
  ::unsetenv("QUILLMAR_STANDIN_RECORD");
  start();
  // The ready line comes from the engine's own code, after the spawn's work in the child is done.
  ASSERT_TRUE(eventually([&] { return !take_all().empty(); }));
  const auto pid = status(engine)["pid"].get<int>();
  std::vector<std::string> fds;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    fds.push_back(e.path().filename());
  std::sort(fds.begin(), fds.end());
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
}

TEST(EngineStart, FailuresAreRecordedNotRaised) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "folder" / "quillmar-engine" / "quillmar-engine");
  fs::create_directories(tmp.path() / "noexec" / "quillmar-engine");
  std::ofstream(tmp.path() / "noexec" / "quillmar-engine" / "quillmar-engine") << "#!/bin/sh\n";
  const std::string not_built =
      "the engine is not built; scripts/start builds a stand-in engine beside the program";
  const struct {
    std::expected<std::string, std::string> dir;
    std::string path, trouble;
  } cases[] = {
      {std::unexpected("gone"), "", "no resource directory: gone"},
      {tmp.path().string(), (tmp.path() / "quillmar-engine/quillmar-engine").string(), not_built},
      {(tmp.path() / "folder").string(), (tmp.path() / "folder/quillmar-engine/quillmar-engine").string(),
       not_built},
      {(tmp.path() / "noexec").string(), (tmp.path() / "noexec/quillmar-engine/quillmar-engine").string(),
       "could not start the engine: Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    test_log::clear();
    Engine engine;
    engine_start_in(engine, c.dir, "/d", "/s");
    const auto s = status(engine);
    EXPECT_EQ(s.dump(), shell::Json({{"path", c.path},
                                     {"running", false},
                                     {"pid", 0},
                                     {"exit", ""},
                                     {"trouble", c.trouble},
                                     {"stderr", shell::Json::array()}})
                            .dump());
    EXPECT_TRUE(test_log::contains("engine: not started, " + c.trouble));
    EXPECT_EQ(engine_send(engine, "{}").error(), "the engine is not running");
    engine_stop(engine);
    EXPECT_EQ(test_log::lines().size(), 1u);
  }
}

TEST(ExitText, CodesAndSignals) {
  EXPECT_EQ(exit_text({.exited = true, .code = 3}), "exit code: 3");
  EXPECT_EQ(exit_text({.exited = true, .code = static_cast<int>(0xC0000005u)}), "exit code: 0xc0000005");
  EXPECT_EQ(exit_text({.exited = false, .signal = 9}), "signal: 9");
}
