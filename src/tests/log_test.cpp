/*
 * Tests the log: how `format_line` lays out each line, how `tick_of` clamps clock readings, and
 * how a `Sink` buffers lines until `start` opens a file. The file is named from the time and the
 * process id, and writes stop at a line ceiling. A `Stick` keeps only its latest text and writes
 * it through `write_atomically` once a path is known. A failed `start` drops the buffered lines
 * but lets `start` be called again, while a successful or empty-folder start makes every later
 * start fail. The last test drives the process-wide log, which can be started only once per
 * process.
 */
#include "src/log.hpp"

#include "kestle/tick.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace lg = quillmar_lib::log;

namespace {

using quillmar_test::read_file;
using quillmar_test::TempDir;

// The last newline ends a line rather than starting one, so a file ending in "\n" yields no
// trailing empty string.
std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(p));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The process id appears in every formatted line and in log file names, so expected texts are
// built from it.
const std::string kPid = std::to_string(::getpid());

// Each '9' in the shape stands for any digit; every other character must match as it stands.
bool has_shape(std::string_view text, std::string_view shape) {
  // A length mismatch fails at once, so the loop below can index both views by the same position.
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i])
      return false;
  return true;
}

// A tag shorter than five characters is padded to five, then one space follows. For example, "ab"
// becomes "ab" plus four spaces. "toolong" keeps its full length with a single space. Empty text
// leaves only the padding. An embedded newline is copied as is, with no prefix on the second line.
TEST(LogLine, Format) {
  const std::uint64_t tick = 951829509087;  // 2000-02-29T13:05:09.087Z
  const struct {
    const char* tag;
    const char* text;
    std::string want;
  } cases[] = {
      {"core", "hello", "13:05:09.087 " + kPid + " core  hello\n"},  // padding and separator
      {"page", "", "13:05:09.087 " + kPid + " page  \n"},
      {"ab", "x", "13:05:09.087 " + kPid + " ab    x\n"},
      {"toolong", "x", "13:05:09.087 " + kPid + " toolong x\n"},  // never cut
      {"core", "two\nlines", "13:05:09.087 " + kPid + " core  two\nlines\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(lg::format_line(tick, c.tag, c.text), c.want) << c.tag;
  // The native tag has four characters, so it fills the padded column the same way "core" does.
  EXPECT_EQ(lg::kNativeTag.size(), 4u);
}

// `tick_of(seconds, nanoseconds)` gives milliseconds, and sub-millisecond parts are dropped:
// 951829509 s with 87654321 ns gives 951829509087. Negative seconds read as 0. So does any second
// count from 253402300800 upward, including INT64_MAX, whose multiplication by 1000 would
// overflow. The last second accepted is 253402300799 with 999999999 ns, which gives
// 253402300799999.
TEST(LogLine, ClockOutsideTheValidRangeReadsAsZero) {
  EXPECT_EQ(lg::tick_of(951829509, 87'654'321), 951829509087u);
  EXPECT_EQ(lg::tick_of(-1, 999'000'000), 0u);
  EXPECT_EQ(lg::tick_of(253402300799, 999'999'999), 253402300799999u);
  EXPECT_EQ(lg::tick_of(253402300800, 0), 0u);
  EXPECT_EQ(lg::tick_of(INT64_MAX, 0), 0u);
  // A zero tick formats as a midnight time of day.
  EXPECT_EQ(lg::format_line(lg::tick_of(-5, 0), "core", "t").substr(0, 13), "00:00:00.000 ");
}

TEST(LogSink, HeldLinesComeFirstThenLaterOnes) {
  TempDir dir;
  lg::Sink sink;
  sink.write("one\n");
  sink.write("two\n");
  const fs::path folder = dir.path() / "a" / "b";  // made with its parents
  // The folder and its missing parent are created by `start`.
  auto path = sink.start(folder.string());
  ASSERT_TRUE(path) << path.error();
  sink.write("three\n");

  EXPECT_EQ(fs::path(*path).parent_path(), folder);
  // The file name is groups of four, two, two and six digits, then the process id.
  EXPECT_TRUE(has_shape(fs::path(*path).filename().string(), "9999-99-99-999999-" + kPid + ".log")) << *path;
  EXPECT_EQ(read_file(*path), "one\ntwo\nthree\n");
  // A successful start cannot be repeated, even with the same folder.
  EXPECT_EQ(sink.start(folder.string()).error(), "log: already started");
}

TEST(LogSink, StartAnswersThePathWithOneSeparator) {
  TempDir dir;
  lg::Sink sink;
  // The trailing slash must not produce a doubled separator in the answered path.
  auto path = sink.start(dir.path().string() + "/");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->find("//"), std::string::npos) << *path;
  EXPECT_TRUE(fs::exists(*path));
}

TEST(LogSink, EmptyFolderTurnsTheLogOff) {
  lg::Sink sink;
  sink.write("held\n");
  // An empty folder is a successful start that answers an empty path. Held lines and every later
  // write are discarded, and the sink counts as started.
  EXPECT_EQ(sink.start("").value(), "");
  sink.write("dropped\n");
  EXPECT_EQ(sink.start("/tmp").error(), "log: already started");
}

TEST(LogSink, FailedStartsDropHeldLinesAndAllowAnotherTry) {
  TempDir dir;
  const fs::path blocker = dir.path() / "file";
  std::ofstream(blocker) << "x";
  lg::Sink sink;

  sink.write("lost at the failed make\n");
  const std::string under_file = (blocker / "logs").string();
  // Making a folder under a regular file fails with error 20. The message names the folder, and
  // the held line is dropped.
  EXPECT_EQ(sink.start(under_file).error(),
            "log: could not make " + under_file + ", Not a directory (os error 20)");

  // A folder that stands where the log file would go: the folder is made, the file cannot be opened.
  sink.write("lost at the failed open\n");
  const fs::path taken = dir.path() / "taken";
  // The file's name depends on the second `start` runs in, so folders are made under the names for
  // the next ten seconds. Ticks are milliseconds, hence the steps of 1000. Whichever second
  // `start` lands in, its file name is already a folder.
  for (int s = 0; s < 10; ++s)
    fs::create_directories(
        taken / (kestle::say_tick(lg::now_tick() + 1000 * s, "YYYY-MM-DD-hh24mmss") + "-" + kPid + ".log"));
  const auto refused = sink.start(taken.string());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("log: could not open " + taken.string() + "/")) << refused.error();
  EXPECT_TRUE(refused.error().ends_with(".log, Is a directory (os error 21)")) << refused.error();

  // A folder name with a NUL in it names no folder at all.
  const std::string with_nul = (dir.path() / "cut").string() + std::string(1, '\0') + "rest";
  EXPECT_EQ(sink.start(with_nul).error(),
            "log: could not make " + with_nul + ", Invalid argument (os error 22)");
  EXPECT_FALSE(fs::exists(dir.path() / "cut"));

  sink.write("kept\n");
  auto path = sink.start((dir.path() / "good").string());
  ASSERT_TRUE(path) << path.error();
  // Only the line written after the last failure survives; the earlier held lines were dropped by
  // the failed starts.
  EXPECT_EQ(read_file(*path), "kept\n");
}

}  // namespace

namespace {

TEST(LogSink, CeilingLineThenNothing) {
  TempDir dir;
  lg::Sink sink;
  auto path = sink.start(dir.path().string());
  ASSERT_TRUE(path);
  for (std::uint64_t i = 1; i <= lg::kCeiling + 50; ++i) sink.write("line " + std::to_string(i) + "\n");
  const auto lines = lines_of(*path);
  ASSERT_EQ(lines.size(), lg::kCeiling + 1);
  EXPECT_EQ(lines[lg::kCeiling - 1], "line 100000");
  EXPECT_EQ(lines[lg::kCeiling] + "\n", lg::kCeilingLine);
  // The notice is 52 bytes including its newline.
  EXPECT_EQ(lg::kCeilingLine.size(), 52u);
}

TEST(LogSink, HeldLinesPastTheCeilingAreAllWrittenAndNothingFollows) {
  TempDir dir;
  lg::Sink sink;
  for (std::uint64_t i = 1; i <= lg::kCeiling + 2; ++i) sink.write("held " + std::to_string(i) + "\n");
  auto path = sink.start(dir.path().string());
  ASSERT_TRUE(path);
  sink.write("after\n");
  const auto lines = lines_of(*path);
  // All `kCeiling + 2` held lines are flushed at start with no notice between them. After that the
  // sink is past the ceiling, so "after" is dropped and no notice is appended.
  ASSERT_EQ(lines.size(), lg::kCeiling + 2);
  EXPECT_EQ(lines.back(), "held 100002");
}

TEST(LogSink, HeldLinesCountTowardTheCeiling) {
  TempDir dir;
  lg::Sink sink;
  // `kCeiling - 1` held lines plus "last" reach the ceiling exactly. The first "over" becomes the
  // notice, and the second is dropped.
  for (std::uint64_t i = 0; i < lg::kCeiling - 1; ++i) sink.write("held\n");
  auto path = sink.start(dir.path().string());
  ASSERT_TRUE(path);
  sink.write("last\n");
  sink.write("over\n");
  sink.write("over\n");
  const auto lines = lines_of(*path);
  ASSERT_EQ(lines.size(), lg::kCeiling + 1);
  EXPECT_EQ(lines[lg::kCeiling - 1], "last");
  EXPECT_EQ(lines[lg::kCeiling] + "\n", lg::kCeilingLine);
}

// Writers on many threads, before and after the start: every line whole, once, in each thread's order.
TEST(LogSink, ManyThreadsLoseAndInterleaveNothing) {
  TempDir dir;
  lg::Sink sink;
  // 8 threads × 4000 lines = 32000 lines, all under the ceiling, so every one must reach the file.
  constexpr int kThreads = 8, kLines = 4000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&sink, t] {
      for (int i = 0; i < kLines; ++i)
        sink.write(lg::format_line(
            lg::now_tick(), "core",
            "thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(40, 'x')));
    });
  std::expected<std::string, std::string> path;
  // `start` runs while the writers are busy, so some lines are held and flushed and others are
  // written directly.
  std::thread starter([&] { path = sink.start(dir.path().string()); });
  for (auto& th : threads) th.join();
  starter.join();
  ASSERT_TRUE(path);

  // `next[t]` is the index expected next from thread t. Matching it on every line, with the total
  // checked at the end, rules out loss, duplication and reordering within a thread.
  std::vector<int> next(kThreads, 0);
  int total = 0;
  const std::string head_shape = "99:99:99.999 " + kPid + " core  thread ";
  const std::string tail = " " + std::string(40, 'x');
  for (const auto& line : lines_of(*path)) {
    ASSERT_TRUE(has_shape(line.substr(0, head_shape.size()), head_shape)) << line;
    ASSERT_TRUE(line.ends_with(tail)) << line;
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + head_shape.size(), "%d line %d", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(i, next[t]++) << line;
    ++total;
  }
  EXPECT_EQ(total, kThreads * kLines);
}

// Before a path is set only the latest text is pending. `set_path` makes the missing folder and
// writes that text, and each later `stick` replaces the file's content.
TEST(Stick, PendingTextIsWrittenWhenThePathIsSet) {
  TempDir dir;
  const fs::path path = dir.path() / "quillmar-logs" / "stick.txt";
  lg::Stick stick;
  stick.stick("first");
  stick.stick("second");
  EXPECT_FALSE(fs::exists(path));
  stick.set_path(path);
  EXPECT_EQ(read_file(path), "second");
  stick.stick("third");
  EXPECT_EQ(read_file(path), "third");
  // A single entry in the folder shows no temporary file was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST(Stick, Content) {
  // Stick content is a full timestamp, the process id and the "page" tag, then a newline, the text
  // and a final newline.
  EXPECT_EQ(lg::stick_content(951829509087, "hello"), "2000-02-29T13:05:09.087Z " + kPid + " page\nhello\n");
}

TEST(WriteAtomically, TemporaryNameAndFailedRename) {
  TempDir dir;
  // A folder in the target's place cannot be renamed over: the temporary file goes, the folder stays.
  const fs::path target = dir.path() / "stick.txt";
  fs::create_directories(target / "inside");
  lg::write_atomically(target, "text");
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_FALSE(fs::exists(dir.path() / ("stick." + kPid + ".tmp")));

  // A name without an extension gets one. What has that name already is left as it is, and the text still
  // lands, through a temporary file of its own.
  const fs::path bare = dir.path() / "bare";
  const fs::path taken = dir.path() / ("bare." + kPid + ".tmp");
  fs::create_directories(taken / "inside");
  // The temporary name here is "bare.<pid>.tmp". A folder already holds that name, so another
  // temporary file is used and the folder is left untouched.
  lg::write_atomically(bare, "text");
  EXPECT_EQ(read_file(bare), "text");
  EXPECT_TRUE(fs::exists(taken / "inside"));

  const fs::path fresh = dir.path() / "new" / "deep" / "file.txt";
  // Missing parent folders are made, and a second write replaces the content.
  lg::write_atomically(fresh, "made with its folders");
  EXPECT_EQ(read_file(fresh), "made with its folders");
  lg::write_atomically(fresh, "replaced");
  EXPECT_EQ(read_file(fresh), "replaced");
}

// The process-wide log, through the page's commands.
TEST(LogCommands, WriteBeforeStartThenStartOnce) {
  TempDir dir;
  lg::log_write(lg::kNativeTag, "before the start");
  // `log_line` writes under the "page" tag and answers null.
  EXPECT_EQ(lg::log_line("from the page").value(), nullptr);
  const auto path = lg::log_start(dir.path().string());
  ASSERT_TRUE(path) << path.error();
  lg::log_write("core", "after");
  const auto lines = lines_of(path->get<std::string>());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with(" core  before the start"));
  EXPECT_TRUE(lines[1].ends_with(" page  from the page"));
  EXPECT_TRUE(lines[2].ends_with(" core  after"));
  // Once started, even an empty folder is refused.
  EXPECT_EQ(lg::log_start("").error(), "log: already started");

  // The stick text is pending until a usable path arrives. The empty-home call leaves it pending,
  // and the next call writes it.
  lg::log_stick("early");
  lg::log_stick_path("", "quillmar");  // no home: nothing is ever written
  lg::log_stick_path(dir.path().string(), "quillmar");
  const fs::path stick = dir.path() / "quillmar-logs" / "stick.txt";
  EXPECT_TRUE(read_file(stick).ends_with(" " + kPid + " page\nearly\n")) << read_file(stick);
  EXPECT_EQ(lg::log_stick("late").value(), nullptr);
  EXPECT_TRUE(read_file(stick).ends_with(" page\nlate\n"));
}

}  // namespace
