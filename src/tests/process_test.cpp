/*
 * Exercises the process commands against real child programs: process_id, process_run,
 * process_output, process_start and process_open. Each command answers a std::expected of Json or
 * a message, and error_of flattens that to a string so failures are compared word for word. Tests
 * that need a child to finish first poll the file system through wait_until, which has no timeout,
 * so a stuck child hangs the test instead of failing it. The open test points the XDG variables at
 * a temporary folder so that the default-program lookup finds a recording script.
 */
#include "src/process.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

using namespace quillmar_lib::process;
namespace fs = std::filesystem;
using shell::Json;

namespace {

using quillmar_test::read_file;
using quillmar_test::TempDir;

// Waits, with no limit of its own, until `done` holds.
template <typename Done>
void wait_until(Done done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// An empty string on success makes a comparison against an expected message fail visibly when the
// call unexpectedly worked.
std::string error_of(const std::expected<Json, std::string>& answer) {
  return answer ? "" : answer.error();
}

}  // namespace

TEST(Process, IdIsThisProcesssAndStable) {
  // The id is the pid of the test process itself, cast to 32 bits unsigned.
  EXPECT_EQ(process_id().value(), static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(process_id().value(), process_id().value());
}

TEST(Process, RunAnswersTheExitCode) {
  const struct {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"-c", "exit 0"}, 0},
      {{"-c", "exit 3"}, 3},
      {{"-c", "kill -SEGV $$"}, -11},
      // Every argument reaches the child whole, whatever it holds; nothing is read by a shell on the way.
      {{"-c", "test \"$1\" = 'a b\"c\\ $HOME;*' && test $# = 1", "_", "a b\"c\\ $HOME;*"}, 0},
      {{"-c", "test -t 0 || read x; test -z \"$x\""}, 0},  // standard input is the null device
  };
  // A child killed by a signal is answered as the negated signal number: kill -SEGV is expected to
  // give -11. On a mismatch, args[1], the script, names the case.
  for (const auto& c : cases) EXPECT_EQ(process_run("/bin/sh", c.args).value(), c.code) << c.args[1];
  EXPECT_EQ(process_run("true", {}).value(), 0);  // a bare name is looked for in PATH
}

// Every message starts with "could not run" or "could not start", then the program as given, then
// the system's text and its errno in parentheses.
TEST(Process, FailuresNameTheProgramFirst) {
  EXPECT_EQ(error_of(process_run("/nonexistent/tool", {})),
            "could not run /nonexistent/tool: No such file or directory (os error 2)");
  EXPECT_EQ(error_of(process_output("/nonexistent/tool", {"x"})),
            "could not run /nonexistent/tool: No such file or directory (os error 2)");
  EXPECT_EQ(error_of(process_start("/nonexistent/tool", {})),
            "could not start /nonexistent/tool: No such file or directory (os error 2)");
  // An empty program name is still reported, leaving nothing between "run " and the colon.
  EXPECT_EQ(error_of(process_run("", {})), "could not run : No such file or directory (os error 2)");
  // The name is 9 bytes with a NUL inside; the whole 9 bytes are echoed in the message, and the
  // refusal is errno 22.
  std::string nul("/bin/sh\0x", 9);
  EXPECT_EQ(error_of(process_run(nul, {})), "could not run " + nul + ": Invalid argument (os error 22)");
  EXPECT_EQ(error_of(process_start("/bin/true", {std::string("a\0b", 3)})),
            "could not start /bin/true: Invalid argument (os error 22)");
  // 4 << 20 is 4194304 bytes in one argument, expected to exceed the system's limit on argument
  // size and give errno 7.
  EXPECT_EQ(error_of(process_run("/bin/true", {std::string(4 << 20, 'x')})),
            "could not run /bin/true: Argument list too long (os error 7)");
}

TEST(Process, OutputKeepsBothStreamsWhole) {
  EXPECT_EQ(process_output("/bin/true", {}).value(), Json::parse(R"({"code":0,"out":"","err":""})"));
  // The byte 0xFF is not valid UTF-8, so it comes back as U+FFFD; stderr stays apart from stdout
  // and the exit code 4 is kept.
  EXPECT_EQ(process_output("/bin/sh", {"-c", "printf 'a\\377b'; printf 'e' >&2; exit 4"}).value(),
            Json::parse(R"({"code":4,"out":"a\uFFFDb","err":"e"})"));

  // A child that fills both pipes is read from both at once.
  auto big = process_output("/bin/sh", {"-c",
                                        "head -c 3000000 /dev/zero | tr '\\0' o & head -c 2000000 /dev/zero "
                                        "| tr '\\0' e >&2; wait"})
                 .value();
  // The exact sizes show neither stream was cut short.
  EXPECT_EQ(big["out"].get<std::string>().size(), 3000000u);
  EXPECT_EQ(big["err"].get<std::string>().size(), 2000000u);

  // A descendant that still holds the pipe is waited for.
  EXPECT_EQ(process_output("/bin/sh", {"-c", "(sleep 0.3; echo late) & echo early"}).value()["out"],
            "early\nlate\n");
}

// process_start answers null as soon as the child is running. The gate is a FIFO, so the child's
// read blocks until this test opens it for writing.
TEST(Process, StartAnswersWhileTheChildRunsAndReapsIt) {
  TempDir temp;
  const fs::path dir = temp.path();
  auto gate = dir / "gate", done = dir / "done";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  // The child waits on the gate, which this test opens only after the answer.
  // It writes its pid and its session's id.
  EXPECT_EQ(
      process_start("/bin/sh", {"-c",
                                "read x < \"$1\"; echo $$ $(cut -d' ' -f6 /proc/$$/stat) > \"$2.part\"; "
                                "mv \"$2.part\" \"$2\"",
                                "_", gate.string(), done.string()})
          .value(),
      nullptr);
  // No done file yet shows the answer came back while the child was still blocked on the gate.
  EXPECT_FALSE(fs::exists(done));
  // Opening the FIFO for writing and writing a line releases the child's read.
  std::ofstream(gate) << "go\n";
  // The child writes to .part and renames it, so once done exists its whole contents are there.
  wait_until([&] { return fs::exists(done); });
  std::istringstream written(read_file(done));
  pid_t pid = 0, session = 0;
  // Field 6 of /proc/<pid>/stat is the session id.
  written >> pid >> session;
  // Detached: the leader of a session of its own, which a hang-up or an interrupt of ours never reaches.
  EXPECT_EQ(session, pid);
  // Reaped, not left a zombie.
  wait_until([&] { return !fs::exists("/proc/" + std::to_string(pid)); });
}

// Default programs are resolved through XDG desktop entries and mimeapps.list, all redirected into
// the temporary folder.
TEST(Process, OpenHandsTargetsToTheDefaultProgram) {
  TempDir temp;
  const fs::path dir = temp.path();
  auto log = dir / "opened.log";
  fs::create_directories(dir / "data/applications");
  fs::create_directories(dir / "config");
  {
    std::ofstream script(dir / "recorder");
    // The recorder appends its first argument to the log, one line per open, so the order of lines
    // follows the order of opens.
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
  }
  // owner_all makes the script executable for its owner.
  fs::permissions(dir / "recorder", fs::perms::owner_all);
  // The entry claims text files, directories and the test scheme, and %u passes the target to the
  // recorder.
  std::ofstream(dir / "data/applications/recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << (dir / "recorder").string()
      << " %u\nMimeType=text/plain;inode/directory;x-scheme-handler/quillmar-test;\n";
  // Makes the recorder the default for all three kinds of target used below.
  std::ofstream(dir / "config/mimeapps.list") << "[Default Applications]\ntext/plain=recorder.desktop\n"
                                                 "inode/directory=recorder.desktop\n"
                                                 "x-scheme-handler/quillmar-test=recorder.desktop\n";
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (dir / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (dir / "config").c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  std::ofstream(dir / "notes.txt") << "text";

  // Re-reads the whole log on each call, so polling sees lines as they are added.
  auto lines = [&] {
    std::vector<std::string> out;
    std::istringstream in(read_file(log));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  // Each open answers null before the launch lands, so the test waits for the log to grow before
  // the next open.
  EXPECT_EQ(process_open((dir / "notes.txt").string()).value(), nullptr);
  wait_until([&] { return lines().size() == 1; });
  EXPECT_EQ(process_open(dir.string()).value(), nullptr);
  wait_until([&] { return lines().size() == 2; });
  // A target with a space and a query reaches the program unchanged as a single argument.
  EXPECT_EQ(process_open("quillmar-test:page?x=1 2").value(), nullptr);
  wait_until([&] { return lines().size() == 3; });
  auto got = lines();
  // A local file reaches the program as its path.
  EXPECT_EQ(got[0], (dir / "notes.txt").string());
  EXPECT_EQ(got[1], dir.string());
  EXPECT_EQ(got[2], "quillmar-test:page?x=1 2");

  // A local path that does not exist is refused with errno 2 rather than handed on.
  EXPECT_EQ(error_of(process_open((dir / "missing.txt").string())),
            "could not open " + (dir / "missing.txt").string() + ": No such file or directory (os error 2)");
  // Only the prefix is checked, since the rest of the message depends on how the system's lookup
  // fails.
  EXPECT_TRUE(error_of(process_open("ms-settings:startupapps"))
                  .starts_with("could not open ms-settings:startupapps: "));
}
