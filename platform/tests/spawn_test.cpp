/*
 * Tests for platform::spawn and its wait helpers. Most tests start /bin/sh -c through sh(), read
 * the piped output to the end with read_all, then reap the child with wait_child. Between them
 * they check the three pipes, exit codes and signals, the PATH search, which descriptors the child
 * inherits, its signal state, the working folder and null input. They also check that a wait reaps
 * only the pid it names.
 */
#include "platform/spawn.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include <gtest/gtest.h>

namespace {

// Reads until end of file or an error, and both end the loop the same way, so an error gives a
// short string and not a failure. It blocks until every write end of the pipe is closed.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// On a failed spawn this records a test failure and returns an empty Child, so the caller's checks
// fail instead of touching a missing value.
platform::Child sh(const std::string& script, platform::Stdio in = platform::Stdio::null) {
  auto child = platform::spawn({.program = "/bin/sh",
                                .args = {"-c", script},
                                .in = in,
                                .out = platform::Stdio::pipe,
                                .err = platform::Stdio::pipe});
  EXPECT_TRUE(child.has_value()) << (child ? 0 : child.error());
  return child ? std::move(*child) : platform::Child{};
}

}  // namespace

TEST(Spawn, PipesAllThreeStreams) {
  auto c = sh("cat; echo oops >&2", platform::Stdio::pipe);
  ASSERT_TRUE(c.in && c.out && c.err);
  // Closing stdin with c.in.reset() gives cat its end of file; without that cat keeps waiting and
  // read_all on stdout never returns.
  ASSERT_EQ(::write(c.in.get(), "abc\n", 4), 4);
  c.in.reset();
  EXPECT_EQ(read_all(c.out.get()), "abc\n");
  EXPECT_EQ(read_all(c.err.get()), "oops\n");
  auto st = platform::wait_child(c.pid);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->success());
}

TEST(Spawn, ExitCodesAndSignals) {
  auto code = sh("exit 7");
  auto s = platform::wait_child(code.pid);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->exited);
  EXPECT_EQ(s->code, 7);

  // exec makes the pid sleep itself, so SIGKILL reaches it directly and no shell is left to report
  // a different status.
  auto sleeper = sh("exec sleep 30");
  // The outer result holds the wait error; an empty inner optional means the child is still
  // running.
  auto running = platform::try_wait_child(sleeper.pid);
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE(platform::kill_child(sleeper.pid));
  auto killed = platform::wait_child(sleeper.pid);
  ASSERT_TRUE(killed);
  EXPECT_FALSE(killed->exited);
  EXPECT_EQ(killed->signal, SIGKILL);
}

TEST(Spawn, MissingProgramIsAnError) {
  for (const char* program : {"/nonexistent/prog", "quillmar-no-such-program-anywhere"}) {
    auto c = platform::spawn({.program = program});
    ASSERT_FALSE(c) << program;
    EXPECT_EQ(c.error(), ENOENT) << program;
  }
}

TEST(Spawn, BareNameIsSearchedInPath) {
  auto c = platform::spawn({.program = "echo", .args = {"hi"}, .out = platform::Stdio::pipe});
  ASSERT_TRUE(c);
  EXPECT_EQ(read_all(c->out.get()), "hi\n");
  EXPECT_TRUE(platform::wait_child(c->pid)->success());
}

TEST(Spawn, ChildGetsNoOtherDescriptors) {
  // A descriptor some library opened without close-on-exec, numbered where the child could find it.
  const int leaky = ::fcntl(0, F_DUPFD, 57);
  ASSERT_EQ(leaky, 57);
  // $$ is the shell's own pid, so the script lists the descriptors the child itself holds: 3 to 6
  // and 57.
  auto c = sh("for n in 3 4 5 6 57; do [ -e /proc/$$/fd/$n ] && echo leaked $n; done; echo done");
  EXPECT_EQ(read_all(c.out.get()), "done\n");
  platform::wait_child(c.pid);
  ::close(leaky);
}

TEST(Spawn, ChildHasDefaultSigpipeAndEmptyMask) {
  // The parent ignores SIGPIPE and blocks SIGTERM only around the spawn, then restores both, so
  // the child has to reset them itself.
  auto old = std::signal(SIGPIPE, SIG_IGN);
  sigset_t block, saved;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &saved);
  // grep reads its own status: a shell waiting for a child blocks every signal while it does.
  auto c = sh("exec grep -E '^(SigIgn|SigBlk)' /proc/self/status");
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  std::signal(SIGPIPE, old);
  const std::string out = read_all(c.out.get());
  platform::wait_child(c.pid);
  // SIGPIPE is bit 13 of SigIgn, SIGTERM bit 15 of SigBlk.
  const auto mask_of = [&](const std::string& key) {
    const auto at = out.find(key + ":");
    return at == std::string::npos ? ~0ULL : std::stoull(out.substr(at + key.size() + 1), nullptr, 16);
  };
  // With SIGPIPE 13 the tested bit is 1 << 12, which is 0x1000; with SIGTERM 15 it is 1 << 14,
  // which is 0x4000.
  EXPECT_EQ(mask_of("SigIgn") & (1ULL << (SIGPIPE - 1)), 0u) << out;
  EXPECT_EQ(mask_of("SigBlk") & (1ULL << (SIGTERM - 1)), 0u) << out;
}

TEST(Spawn, WorkingFolder) {
  auto c = platform::spawn({.program = "/bin/pwd", .out = platform::Stdio::pipe, .cwd = "/usr"});
  ASSERT_TRUE(c);
  EXPECT_EQ(read_all(c->out.get()), "/usr\n");
  platform::wait_child(c->pid);
}

TEST(Spawn, NullStandardInputReadsEmpty) {
  // With the default Stdio::null input, cat sees end of file at once, so only "end" is printed.
  auto c = sh("cat; echo end");
  EXPECT_EQ(read_all(c.out.get()), "end\n");
  platform::wait_child(c.pid);
}

// The slow child starts first, so a wait that reaped any child could take it in place of the fast
// one.
TEST(Spawn, WaitsOnlyForItsOwnChild) {
  auto slow = sh("exec sleep 30");
  auto fast = sh("exit 3");
  auto s = platform::wait_child(fast.pid);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->code, 3);
  // The slow child was not reaped by the wait for the fast one.
  auto still = platform::try_wait_child(slow.pid);
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->has_value());
  platform::kill_child(slow.pid);
  platform::wait_child(slow.pid);
}
