#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/in_child.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using quillmar_test::read_file;
using quillmar_test::TempDir;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

std::size_t entries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// A Unix socket bound at the path, which leaves its node there.
platform::unique_fd socket_at(const fs::path& path) {
  platform::unique_fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{.sun_family = AF_UNIX};
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd.reset();
  return fd;
}

// Runs `write` under a file size limit of `bytes`: a write past it fails with EFBIG, without the signal.
template <typename Write>
auto with_size_limit(rlim_t bytes, Write write) {
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto result = write();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  return result;
}

}  // namespace

TEST(ReplaceFile, ContentsModesAndLinks) {
  const mode_t saved = ::umask(022);
  const struct {
    const char* what;
    const char* existing;  // contents of the file before, or nothing
    mode_t existing_mode;
    const char* link;  // where "given" points, or nothing: "given" is the file itself
    mode_t mode;
    mode_t want_mode;
  } cases[] = {
      {"a new file takes the mode less the umask", nullptr, 0, nullptr, 0666, 0644},
      {"a new private file", nullptr, 0, nullptr, 0600, 0600},
      {"an existing file keeps its own mode", "old", 0640, nullptr, 0600, 0640},
      {"through a link the linked file changes", "old", 0600, "real", 0644, 0600},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path given = dir.path() / "given";
    const fs::path file = c.link ? dir.path() / c.link : given;
    if (c.existing) {
      std::ofstream(file) << c.existing;
      ::chmod(file.c_str(), c.existing_mode);
    }
    if (c.link) fs::create_symlink(c.link, given);

    ASSERT_TRUE(platform::replace_file(given, "new contents", c.mode)) << c.what;
    EXPECT_EQ(read_file(file), "new contents") << c.what;
    EXPECT_EQ(mode_of(file), c.want_mode) << c.what;
    EXPECT_EQ(fs::is_symlink(given), c.link != nullptr) << c.what;
    EXPECT_EQ(entries(dir.path()), c.link ? 2u : 1u) << c.what;
  }
  ::umask(saved);
}

// Links lead to the file the user meant: a name not made yet is made there, and the links stay.
TEST(ReplaceFile, ALinkToANameNotMadeYetMakesTheFileThere) {
  const struct {
    const char* what;
    std::vector<std::pair<const char*, const char*>> links;  // link, where it points
    const char* made;
  } cases[] = {
      {"a link", {{"given", "nowhere"}}, "nowhere"},
      {"a link into another folder", {{"given", "sub/file"}}, "sub/file"},
      {"a chain of links", {{"given", "middle"}, {"middle", "sub/last"}}, "sub/last"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::create_directory(dir.path() / "sub");
    for (const auto& [link, to] : c.links) fs::create_symlink(to, dir.path() / link);
    ASSERT_TRUE(platform::replace_file(dir / "given", "text", 0644)) << c.what;
    EXPECT_EQ(read_file(dir.path() / c.made), "text") << c.what;
    for (const auto& [link, to] : c.links) EXPECT_EQ(fs::read_symlink(dir.path() / link), to) << c.what;
  }
  TempDir dir;
  fs::create_symlink("no-folder/file", dir.path() / "given");
  EXPECT_EQ(platform::replace_file(dir / "given", "text", 0644).error().code, ENOENT);
  EXPECT_EQ(fs::read_symlink(dir.path() / "given"), "no-folder/file");
  EXPECT_EQ(entries(dir.path()), 1u);
}

// What is not a regular file the user may write is refused and left as it was: the text says what is there.
TEST(ReplaceFile, RefusesWhatIsNoWritableFileAndLeavesItAsItWas) {
  TempDir dir;
  const auto at = [&](const char* name) { return dir.path() / name; };
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
  fs::create_directories(at("folder") / "inside");
  const platform::unique_fd listening = socket_at(at("socket"));
  ASSERT_TRUE(listening);
  // The system's null device made again here, so that a replace that went ahead could spoil nothing.
  const bool device = ::mknod(at("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  std::ofstream(at("read-only")) << "kept";
  ::chmod(at("read-only").c_str(), 0444);
  std::ofstream(at("owner-read-only")) << "kept";
  ::chmod(at("owner-read-only").c_str(), 0466);
  fs::create_symlink("null", at("to-null"));
  fs::create_symlink("fifo", at("to-fifo"));
  fs::create_symlink("read-only", at("to-read-only"));
  fs::create_symlink("loop-b", at("loop-a"));
  fs::create_symlink("loop-a", at("loop-b"));

  const struct {
    const char* given;
    std::string want;
  } cases[] = {
      {"fifo", "not a regular file but a named pipe"},
      {"to-fifo", "not a regular file but a named pipe"},
      {"socket", "not a regular file but a socket"},
      {"null", "not a regular file but a character device"},
      {"to-null", "not a regular file but a character device"},
      {"folder", "Is a directory (os error 21)"},
      {"read-only", "Permission denied (os error 13)"},
      {"owner-read-only", "Permission denied (os error 13)"},
      {"to-read-only", "Permission denied (os error 13)"},
      {"loop-a", "Too many levels of symbolic links (os error 40)"},
  };
  const auto before = entries(dir.path());
  for (const auto& c : cases) {
    if (!device && std::string_view(c.given).ends_with("null")) continue;  // no device nodes may be made here
    const auto written = platform::replace_file(at(c.given), "text", 0644);
    ASSERT_FALSE(written) << c.given;
    EXPECT_EQ(platform::file_error_text(written.error()), c.want) << c.given;
  }
  EXPECT_TRUE(fs::is_fifo(at("fifo")));
  EXPECT_TRUE(fs::is_socket(at("socket")));
  EXPECT_TRUE(!device || fs::is_character_file(at("null")));
  EXPECT_TRUE(fs::exists(at("folder") / "inside"));
  EXPECT_EQ(read_file(at("read-only")), "kept");
  EXPECT_EQ(mode_of(at("read-only")), 0444u);
  EXPECT_EQ(read_file(at("owner-read-only")), "kept");
  EXPECT_TRUE(fs::is_symlink(at("to-null")));
  EXPECT_EQ(entries(dir.path()), before);
}

// A temporary name the caller gives is used while nothing has it. Whatever has it (a folder, another
// replace's file, a link, the file itself) is passed over for a numbered name, and is neither written nor
// removed, whether the replace works or fails.
TEST(ReplaceFile, AGivenTemporaryNameIsUsedOnlyWhileNothingHasIt) {
  TempDir dir;
  const auto target = dir / "a.txt";
  ASSERT_TRUE(platform::replace_file(target, "one", 0644, "a.mine.tmp"));
  EXPECT_EQ(read_file(target), "one");
  EXPECT_EQ(entries(dir.path()), 1u);

  fs::create_directories(dir.path() / "folder" / "inside");
  std::ofstream(dir.path() / "another.tmp") << "another replace's";
  std::ofstream(dir.path() / "elsewhere") << "elsewhere";
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "link.tmp");
  for (const char* taken : {"folder", "another.tmp", "link.tmp", "a.txt"}) {
    ASSERT_TRUE(platform::replace_file(target, taken, 0644, taken)) << taken;
    EXPECT_EQ(read_file(target), taken);
  }
  EXPECT_TRUE(fs::exists(dir.path() / "folder" / "inside"));
  EXPECT_EQ(read_file(dir.path() / "another.tmp"), "another replace's");
  EXPECT_EQ(read_file(dir.path() / "elsewhere"), "elsewhere");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.tmp"));
  EXPECT_EQ(entries(dir.path()), 5u);

  // A write cut short by the file size limit, under the file's own name.
  const auto written = with_size_limit(
      1000, [&] { return platform::replace_file(target, std::string(4000, 'x'), 0644, "a.txt"); });
  EXPECT_EQ(written.error().code, EFBIG);
  EXPECT_EQ(read_file(target), "a.txt");
  EXPECT_EQ(entries(dir.path()), 5u);
}

// Numbered temporary names come from more than one counter (disk writes keep their own), so a name may be
// taken already: by another write of the same file under way, or by a file left behind.
TEST(ReplaceFile, ANumberedTemporaryNameNeverTakesAFileThatIsThere) {
  TempDir dir;
  const auto target = dir / "settings.toml";
  const auto taken = target + "." + std::to_string(::getpid()) + "-0.tmp";
  std::ofstream(taken) << "another write's";
  platform::TempSerial serial{0};
  const std::string text = "mine";
  ASSERT_TRUE(platform::replace_file(
      target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0644, serial));
  EXPECT_EQ(read_file(target), "mine");
  EXPECT_EQ(read_file(taken), "another write's");
  EXPECT_EQ(serial.load(), 2u);

  // Two writers of one file whose counters run level, as files held for exit and a late disk write may.
  const std::string longer(300000, 'l'), shorter(100000, 's');
  platform::TempSerial one{0}, two{0};
  auto write_many = [&](platform::TempSerial& counter, const std::string& contents) {
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size());
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(platform::replace_file(target, bytes, 0644, counter));
  };
  std::thread a([&] { write_many(one, longer); });
  std::thread b([&] { write_many(two, shorter); });
  a.join();
  b.join();
  const auto now = read_file(target);
  EXPECT_TRUE(now == longer || now == shorter) << now.size() << " bytes";
}

TEST(ReplaceFile, AFailureKeepsTheOldFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  // A folder in the file's place cannot be renamed over.
  fs::create_directories(dir.path() / "folder" / "inside");
  EXPECT_EQ(platform::replace_file(dir / "folder", "text", 0644).error().code, EISDIR);
  EXPECT_TRUE(fs::exists(dir.path() / "folder" / "inside"));
  EXPECT_EQ(entries(dir.path()), 1u);

  // A write cut short by the file size limit.
  std::ofstream(dir.path() / "kept") << "old";
  const auto written = with_size_limit(
      1000, [&] { return platform::replace_file(dir / "kept", std::string(4000, 'x'), 0644); });
  EXPECT_EQ(written.error().code, EFBIG);
  EXPECT_EQ(read_file(dir.path() / "kept"), "old");
  EXPECT_EQ(entries(dir.path()), 2u);

  EXPECT_EQ(platform::replace_file(std::string("a\0b", 3), "text", 0644).error().code, EINVAL);
}

// A document is read only from a regular file: opening never waits on a named pipe, and a device, a socket or
// a folder is refused before any read.
TEST(OpenDocument, OpensRegularFilesOnlyAndNeverWaits) {
  TempDir dir;
  const auto at = [&](const char* name) { return (dir.path() / name).string(); };
  std::ofstream(at("file")) << "text";
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
  const platform::unique_fd listening = socket_at(at("socket"));
  ASSERT_TRUE(listening);
  fs::create_symlink("file", at("to-file"));
  fs::create_symlink("fifo", at("to-fifo"));
  fs::create_symlink("/dev/zero", at("to-zero"));
  fs::create_symlink("nowhere", at("dangling"));

  const struct {
    std::string path;
    bool follow_link;
    std::string want;  // the error's text, or the file's contents
  } cases[] = {
      {at("file"), true, "text"},
      {at("to-file"), true, "text"},
      {at("to-file"), false, "Too many levels of symbolic links (os error 40)"},
      {at("fifo"), true, "not a regular file but a named pipe"},
      {at("fifo"), false, "not a regular file but a named pipe"},
      {at("to-fifo"), true, "not a regular file but a named pipe"},
      {"/dev/zero", true, "not a regular file but a character device"},
      {at("to-zero"), true, "not a regular file but a character device"},
      {at("socket"), true, "not a regular file but a socket"},
      {dir.path(), true, "Is a directory (os error 21)"},
      {at("missing"), true, "No such file or directory (os error 2)"},
      {at("dangling"), true, "No such file or directory (os error 2)"},
      {at("file") + std::string(1, '\0'), true, "Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    // In a child of its own, so that an open that waits fails the case instead of hanging the test.
    const int code = quillmar_test::in_child(
        [&] {
          auto fd = platform::open_document(c.path, c.follow_link);
          if (!fd) return platform::file_error_text(fd.error()) == c.want ? 0 : 1;
          std::string text;
          if (!platform::read_all(fd->get(), text) || text != c.want) return 2;
          // Reads wait as they always do, and no child inherits the file.
          return (::fcntl(fd->get(), F_GETFL) & O_NONBLOCK) == 0 && (::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC)
                     ? 0
                     : 3;
        },
        5);
    EXPECT_EQ(code, 0) << c.path << " " << c.follow_link;
  }
}

TEST(WriteAndReadAll, MoreThanAPipeHoldsArrivesWhole) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  platform::unique_fd in(fds[0]), out(fds[1]);
  std::string sent(1 << 20, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7);
  std::thread writer([&] {
    EXPECT_TRUE(platform::write_all(out.get(), sent));
    out.reset();
  });
  std::string got = "kept ";
  EXPECT_TRUE(platform::read_all(in.get(), got));
  writer.join();
  EXPECT_EQ(got, "kept " + sent);
  EXPECT_EQ(platform::read_all(-1, got).error(), EBADF);
}

TEST(WriteAll, ASocketWhosePeerHasGoneAnswersEpipeWithoutTheSignal) {
  // The signal's default action would end this test program.
  const auto previous = ::signal(SIGPIPE, SIG_DFL);
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  platform::unique_fd mine(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(platform::write_all(mine.get(), "to no one").error(), EPIPE);
  ::signal(SIGPIPE, previous);
}

TEST(DupCloexec, TheCopyIsClosedOnExecFromTheStart) {
  platform::unique_fd original(::open("/dev/null", O_RDONLY));  // inherited by children
  ASSERT_TRUE(original);
  auto copy = platform::dup_cloexec(original.get(), 100);
  ASSERT_TRUE(copy);
  EXPECT_GE(copy->get(), 100);
  EXPECT_EQ(::fcntl(copy->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(platform::dup_cloexec(-1).error(), EBADF);
}
