/*
 * Runs the disk commands against a real temporary folder and checks each answer, a value or an
 * error text, together with what is left on disk afterwards. Most system errors read as the
 * system's message followed by its errno, while disk_space answers a hexadecimal result code
 * instead. Writes and copies go through numbered temporary files beside their target. Several
 * tests fork a child so that file-size limits, ignored signals or a call that blocks stay out of
 * the test process.
 */
#include "src/disk.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/eventually.hpp"
#include "tests/support/in_child.hpp"
#include "tests/support/temp_dir.hpp"

using namespace quillmar_lib::disk;
namespace fs = std::filesystem;
using shell::Json;

namespace {

using quillmar_test::read_file;

// Each test gets its own temporary folder through temp_, and the helpers below address everything
// relative to it.
class Disk : public ::testing::Test {
 protected:
  // A test may leave the folder read-only; the folder is removed all the same.
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps TearDown from throwing when a test has already changed or
    // removed the folder.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // Builds the full path of a name inside the test folder.
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  // Creates any missing parent folders first and writes in binary, so NUL and high bytes reach the
  // file unchanged.
  void put(const std::string& name, const std::string& text) const {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  // Sorted, so that comparisons do not depend on the order the directory iterator happens to use.
  std::vector<std::string> names(const fs::path& folder) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  quillmar_test::TempDir temp_;
  // Members initialise in declaration order, so temp_ must stay declared before dir_, which reads
  // its path.
  const fs::path dir_ = temp_.path();
};

// Turns text into the byte vector that disk_write takes.
std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Success maps to the empty string, so tests can compare any answer against an error text or
// against "".
template <typename T>
std::string error_of(const std::expected<T, std::string>& answer) {
  return answer ? "" : answer.error();
}

}  // namespace

// Every command except disk_space and disk_hide refuses a path with an embedded NUL with kNulPath
// before touching the disk.
TEST_F(Disk, EveryPathCommandRefusesANulButSpaceAndHide) {
  std::string nul = at("a") + std::string(1, '\0') + "b";
  EXPECT_EQ(error_of(disk_read(nul)), kNulPath);
  EXPECT_EQ(error_of(disk_stat(nul)), kNulPath);
  EXPECT_EQ(error_of(disk_readdir(nul)), kNulPath);
  EXPECT_EQ(error_of(disk_access(nul)), kNulPath);
  EXPECT_EQ(error_of(disk_write(nul, bytes("x"))), kNulPath);
  EXPECT_EQ(error_of(disk_copy(nul, at("b"))), kNulPath);
  EXPECT_EQ(error_of(disk_copy(at("b"), nul)), kNulPath);
  EXPECT_EQ(error_of(disk_mkdir(nul)), kNulPath);
  EXPECT_EQ(error_of(disk_rmtree(nul)), kNulPath);
  // None of the refused calls created anything, not even the part of the path before the NUL.
  EXPECT_TRUE(names(dir_).empty());
  // These two hand the system the text up to the NUL.
  EXPECT_TRUE(disk_space(dir_.string() + std::string(1, '\0') + "/nothing").has_value());
  // Cut at the NUL, the path names a missing "a", so reading its attributes fails, while the error
  // still quotes the whole given path.
  EXPECT_EQ(error_of(disk_hide(nul)), "could not read the attributes of " + nul);
}

TEST_F(Disk, ReadAnswersTheBytesOrTheSystemsError) {
  put("empty", "");
  // The explicit length of 7 keeps the leading NUL from ending the literal.
  put("data", std::string("\0\xff text", 7));
  EXPECT_EQ(disk_read(at("empty")).value().size(), 0u);
  EXPECT_EQ(disk_read(at("data")).value(), bytes(std::string("\0\xff text", 7)));
  // A missing file and a missing parent folder both give errno 2, a folder gives 21, and a link is
  // followed to its target.
  EXPECT_EQ(error_of(disk_read(at("missing"))), "No such file or directory (os error 2)");
  EXPECT_EQ(error_of(disk_read(at("missing/inner"))), "No such file or directory (os error 2)");
  EXPECT_EQ(error_of(disk_read(dir_.string())), "Is a directory (os error 21)");
  fs::create_symlink(at("data"), at("link"));
  EXPECT_EQ(disk_read(at("link")).value().size(), 7u);
}

// The page reads its settings file before the window shows: what is no file there answers an error at once.
TEST_F(Disk, ReadingCommandsNeverWaitOnWhatIsNoFile) {
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
  fs::create_symlink(at("fifo"), at("to-fifo"));
  fs::create_symlink("/dev/zero", at("to-zero"));
  fs::create_directory(at("downloads"));
  put("downloads/seen", "");
  ASSERT_EQ(::mkfifo(at("downloads/.hidden").c_str(), 0644), 0);
  // A well-formed hash, so in the case that uses it, only the file's type can be the reason for
  // refusal.
  const auto abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const struct {
    const char* what;
    std::function<std::string()> call;
    std::string want;
  } cases[] = {
      {"read a named pipe", [&] { return error_of(disk_read(at("fifo"))); },
       "not a regular file but a named pipe"},
      {"read through a link to one", [&] { return error_of(disk_read(at("to-fifo"))); },
       "not a regular file but a named pipe"},
      {"read an endless device", [&] { return error_of(disk_read("/dev/zero")); },
       "not a regular file but a character device"},
      {"read through a link to one", [&] { return error_of(disk_read(at("to-zero"))); },
       "not a regular file but a character device"},
      {"hide beside a list that is a named pipe", [&] { return error_of(disk_hide(at("downloads/seen"))); },
       "not a regular file but a named pipe"},
      {"allow a named pipe to run", [&] { return error_of(disk_allow_run(at("fifo"), abc)); },
       "not a regular file but a named pipe"},
      {"copy from a named pipe", [&] { return error_of(disk_copy(at("fifo"), at("copy"))); },
       "not a regular file but a named pipe"},
      // Bounded, so a copy that went ahead would end at once instead of filling the disk.
      {"copy from an endless device",
       [&] {
         ::signal(SIGXFSZ, SIG_IGN);
         // With SIGXFSZ ignored, writing past the 1 << 20 = 1048576-byte limit fails with an error
         // instead of killing the child.
         rlimit limit{};
         ::getrlimit(RLIMIT_FSIZE, &limit);
         limit.rlim_cur = 1 << 20;
         ::setrlimit(RLIMIT_FSIZE, &limit);
         return error_of(disk_copy(at("to-zero"), at("copy")));
       },
       "not a regular file but a character device"},
  };
  for (const auto& c : cases) {
    // Each case runs in a forked child with a 5-second limit, so a call that blocks ends the child
    // instead of hanging the suite. An exit of 128 + SIGALRM marks the one that waited.
    const int code = quillmar_test::in_child([&] { return c.call() == c.want ? 0 : 1; }, 5);
    EXPECT_EQ(code, 0) << c.what << (code == 128 + SIGALRM ? ": it waited" : "");
  }
  // The named pipe standing in for the hidden-names list was neither replaced nor removed.
  EXPECT_TRUE(fs::is_fifo(at("downloads/.hidden")));
}

TEST_F(Disk, StatTellsFilesFoldersAndLinksApart) {
  put("file", "12345");
  fs::create_directory(at("folder"));
  fs::create_directory_symlink(at("folder"), at("link"));
  auto file = disk_stat(at("file")).value();
  std::vector<std::string> order;
  // The order check holds only because this Json keeps object keys in insertion order.
  for (auto it = file.begin(); it != file.end(); ++it) order.push_back(it.key());
  EXPECT_EQ(order, (std::vector<std::string>{"is_file", "is_dir", "is_symlink", "size", "atime", "mtime",
                                             "ctime", "device"}));
  EXPECT_EQ(file["size"], 5);
  // The bound is in milliseconds since the epoch, so a time given in seconds would fail it.
  EXPECT_GT(file["mtime"].get<std::uint64_t>(), 1'600'000'000'000u);

  const struct {
    const char* name;
    bool is_file, is_dir, is_symlink;
  } cases[] = {{"file", true, false, false}, {"folder", false, true, false}, {"link", false, false, true}};
  for (const auto& c : cases) {
    auto st = disk_stat(at(c.name)).value();
    EXPECT_EQ(st["is_file"], c.is_file) << c.name;
    EXPECT_EQ(st["is_dir"], c.is_dir) << c.name;
    EXPECT_EQ(st["is_symlink"], c.is_symlink) << c.name;
    // device is 0 for each of the three kinds here.
    EXPECT_EQ(st["device"], 0) << c.name;
  }
  // A link's size is its own: the length of the path it holds.
  EXPECT_EQ(disk_stat(at("link")).value()["size"], at("folder").size());

  // The access time is set 1000 seconds and the modification time 5 seconds before the epoch. Both
  // are answered as 0, never as a negative number.
  timespec before_1970[2] = {{-1000, 0}, {-5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, at("file").c_str(), before_1970, 0), 0);
  auto old = disk_stat(at("file")).value();
  EXPECT_EQ(old["atime"], 0);
  EXPECT_EQ(old["mtime"], 0);
  EXPECT_EQ(error_of(disk_stat(at("missing"))), "No such file or directory (os error 2)");
}

TEST_F(Disk, ReaddirListsEntriesWithoutFollowingLinks) {
  fs::create_directory(at("empty"));
  EXPECT_EQ(disk_readdir(at("empty")).value(), Json::array());
  put("list/a.txt", "abc");
  fs::create_directory(at("list/sub"));
  put("elsewhere/x", "");
  fs::create_directory_symlink(at("elsewhere"), at("list/link"));
  auto entries = disk_readdir(at("list")).value();
  // Entries are keyed by name because readdir promises no order.
  std::map<std::string, Json> by_name;
  for (const auto& e : entries) by_name[e["name"]] = e;
  ASSERT_EQ(by_name.size(), 3u);
  EXPECT_EQ(by_name["a.txt"],
            Json::parse(R"({"name":"a.txt","is_file":true,"is_dir":false,"is_symlink":false,"size":3})"));
  EXPECT_EQ(by_name["sub"]["is_dir"], true);
  EXPECT_EQ(by_name["link"]["is_symlink"], true);
  // A link to a folder is reported as a link and not as a folder, since entries are not followed.
  EXPECT_EQ(by_name["link"]["is_dir"], false);

  // A name that is not UTF-8 is answered leniently.
  put(std::string("list2/bad\xff"), "");
  // The invalid byte becomes U+FFFD instead of failing the listing.
  EXPECT_EQ(disk_readdir(at("list2")).value()[0]["name"], "bad\uFFFD");

  // The empty path answers as a missing file, not as the current folder.
  EXPECT_EQ(error_of(disk_readdir("")), "No such file or directory (os error 2)");
  EXPECT_EQ(error_of(disk_readdir(at("missing"))), "No such file or directory (os error 2)");
  EXPECT_EQ(error_of(disk_readdir(at("list/a.txt"))), "Not a directory (os error 20)");
}

TEST_F(Disk, AccessSaysReadOnlyThroughLinks) {
  put("ro", "x");
  put("rw", "x");
  // The file becomes read-only for everyone, and the link below must answer the same flags as its
  // target.
  fs::permissions(at("ro"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_symlink(at("ro"), at("link"));
  auto want_ro = Json::parse(R"({"read":true,"write":false,"execute":true})");
  EXPECT_EQ(disk_access(at("ro")).value(), want_ro);
  EXPECT_EQ(disk_access(at("link")).value(), want_ro);
  EXPECT_EQ(disk_access(at("rw")).value()["write"], true);
  EXPECT_EQ(error_of(disk_access(at("missing"))), "No such file or directory (os error 2)");
}

TEST_F(Disk, SpaceAnswersFreeBytesOrAResultCode) {
  EXPECT_GT(disk_space(dir_.string()).value().get<std::uint64_t>(), 0u);
  // This command formats its failure as a hexadecimal result code rather than the errno form the
  // others use.
  EXPECT_EQ(error_of(disk_space(at("missing"))), "No such file or directory (0x80070002)");
}

TEST_F(Disk, WriteReplacesWholeAndLeavesNoTemporaryFile) {
  // Success answers JSON null.
  EXPECT_EQ(disk_write(at("new"), bytes("first")).value(), nullptr);
  EXPECT_EQ(read_file(at("new")), "first");
  ::chmod(at("new").c_str(), 0600);
  EXPECT_EQ(disk_write(at("new"), bytes("")).value(), nullptr);
  EXPECT_EQ(read_file(at("new")), "");
  // Rewriting keeps the mode the file already had, here 0600.
  EXPECT_EQ(fs::status(at("new")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Through a link the linked file changes and the link stays.
  put("real/target", "old");
  fs::create_symlink(at("real/target"), at("link"));
  EXPECT_EQ(disk_write(at("link"), bytes("through")).value(), nullptr);
  EXPECT_TRUE(fs::is_symlink(at("link")));
  EXPECT_EQ(read_file(at("real/target")), "through");
  // No temporary file is left in the target's folder.
  EXPECT_EQ(names(dir_ / "real"), std::vector<std::string>{"target"});

  // A missing parent gives errno 2 and a folder gives 21, and the folder's contents are untouched.
  EXPECT_EQ(error_of(disk_write(at("missing/file"), bytes("x"))), "No such file or directory (os error 2)");
  fs::create_directory(at("folder"));
  put("folder/inside", "kept");
  EXPECT_EQ(error_of(disk_write(at("folder"), bytes("x"))), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(at("folder/inside")), "kept");
  // Only the names made by the test remain, so a failed write leaves no temporary file behind.
  EXPECT_EQ(names(dir_), (std::vector<std::string>{"folder", "link", "new", "real"}));
}

// A settings file the user keeps elsewhere, behind a link, or made read-only stays what the user made it.
TEST_F(Disk, WriteGoesWhereTheLinksLeadAndRefusesWhatIsNoWritableFile) {
  fs::create_directory(at("elsewhere"));
  fs::create_symlink(at("elsewhere/settings"), at("not-made-yet"));
  // A dangling link makes the file it points to and stays a link.
  EXPECT_EQ(disk_write(at("not-made-yet"), bytes("made")).value(), nullptr);
  EXPECT_TRUE(fs::is_symlink(at("not-made-yet")));
  EXPECT_EQ(read_file(at("elsewhere/settings")), "made");

  put("read-only", "kept");
  ::chmod(at("read-only").c_str(), 0444);
  fs::create_symlink(at("read-only"), at("to-read-only"));
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
  // The system's null device made again here, so that a write that went ahead could spoil nothing.
  const bool device = ::mknod(at("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  fs::create_symlink(at("null"), at("to-null"));
  const struct {
    const char* given;
    std::string want;
  } cases[] = {
      {"read-only", "Permission denied (os error 13)"},
      {"to-read-only", "Permission denied (os error 13)"},
      {"fifo", "not a regular file but a named pipe"},
      {"to-null", "not a regular file but a character device"},
  };
  for (const auto& c : cases) {
    // Skipped when the device node could not be made.
    if (!device && std::string_view(c.given) == "to-null") continue;  // no device nodes may be made here
    EXPECT_EQ(error_of(disk_write(at(c.given), bytes("new"))), c.want) << c.given;
  }
  // After the refusals, the read-only file, the pipe, the device and the link are all as they
  // were.
  EXPECT_EQ(read_file(at("read-only")), "kept");
  EXPECT_TRUE(fs::is_fifo(at("fifo")));
  EXPECT_TRUE(!device || fs::is_character_file(at("null")));
  EXPECT_TRUE(fs::is_symlink(at("to-null")));
}

TEST_F(Disk, OverlappingWritesEachLandWhole) {
  // Two threads alternately write 200000 and 300000 bytes, 20 times each, to the same file.
  std::string a(200000, 'a'), b(300000, 'b');
  std::thread one([&] {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(disk_write(at("shared"), bytes(a)).has_value());
  });
  std::thread two([&] {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(disk_write(at("shared"), bytes(b)).has_value());
  });
  one.join();
  two.join();
  auto text = read_file(at("shared"));
  // The file ends as exactly one whole payload and never a mix, and no temporary file is left.
  EXPECT_TRUE(text == a || text == b);
  EXPECT_EQ(names(dir_), std::vector<std::string>{"shared"});
}

TEST_F(Disk, AWriteThatFailsPartWayLeavesTheOldFile) {
  put("settings", "old contents");
  pid_t pid = ::fork();
  // Only the child takes the 4096-byte file-size limit, with SIGXFSZ ignored so the write fails
  // with errno 27 instead of killing it.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The 100000 bytes are far past the limit, so the write fails part-way.
    auto answer = disk_write(at("settings"), std::vector<std::uint8_t>(100000, 'n'));
    ::_exit(!answer && answer.error() == "File too large (os error 27)" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The failed write left the old contents and cleaned up its temporary file.
  EXPECT_EQ(read_file(at("settings")), "old contents");
  EXPECT_EQ(names(dir_), std::vector<std::string>{"settings"});
}

TEST_F(Disk, CopyReplacesButNeverOntoItself) {
  put("source", "payload");
  ::chmod(at("source").c_str(), 0640);
  put("dest", "older and longer");
  EXPECT_EQ(disk_copy(at("source"), at("dest")).value(), nullptr);
  EXPECT_EQ(read_file(at("dest")), "payload");
  // The copy takes the source's mode, 0640, and its modification time along with the contents.
  EXPECT_EQ(fs::status(at("dest")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(fs::last_write_time(at("dest")), fs::last_write_time(at("source")));

  fs::create_symlink(at("source"), at("alias"));
  fs::create_hard_link(at("source"), at("hard"));
  // The same file reached through a symlink, a hard link or a path with ./ is refused with errno
  // 22, so sameness is judged by the file and not by the spelling.
  for (const auto& same : {at("source"), at("alias"), at("hard"), dir_.string() + "/./source"}) {
    EXPECT_EQ(error_of(disk_copy(at("source"), same)), "Invalid argument (os error 22)") << same;
    EXPECT_EQ(read_file(at("source")), "payload");
  }
  EXPECT_EQ(error_of(disk_copy(at("missing"), at("x"))), "No such file or directory (os error 2)");
  EXPECT_EQ(error_of(disk_copy(at("source"), at("missing/x"))), "No such file or directory (os error 2)");
  // A missing destination folder is not created.
  EXPECT_FALSE(fs::exists(at("missing")));
}

// Killed part-way through a copy over an existing file, the copy leaves the old file whole; the temporary
// file it left goes when the file is next written.
TEST_F(Disk, ACopyKilledPartWayLeavesTheOldFile) {
  put("dest", "old contents");
  // The source is longer than the limit set below, so the copy cannot finish.
  put("source", "new contents, longer than the limit");
  // The file size limit ends the copy's process at its seventh byte, as anything that ends it part-way.
  const pid_t pid = ::fork();
  if (pid == 0) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // With a limit of 6 bytes and SIGXFSZ left at its default, writing the seventh byte kills the
    // child. RLIMIT_CORE of 0 keeps it from leaving a core file.
    limit.rlim_cur = 6;
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)disk_copy(at("source"), at("dest"));
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  // Temporary names take the form target.pid-number.tmp, so the child's pid locates the one it
  // left.
  const std::string prefix = "dest." + std::to_string(pid) + "-";
  std::string left;
  for (const auto& name : names(dir_))
    if (name.starts_with(prefix) && name.ends_with(".tmp")) left = name;
  ASSERT_FALSE(left.empty());
  // The temporary file holds the first 6 bytes, while the target still holds its old contents.
  EXPECT_EQ(read_file(dir_ / left), "new co");
  EXPECT_EQ(read_file(at("dest")), "old contents");
  EXPECT_EQ(names(dir_), (std::vector<std::string>{"dest", left, "source"}));
  // The next write removes the temporary file, even though another process made it.
  EXPECT_EQ(disk_write(at("dest"), bytes("next")).value(), nullptr);
  EXPECT_EQ(names(dir_), (std::vector<std::string>{"dest", "source"}));
  EXPECT_EQ(read_file(at("dest")), "next");
}

TEST_F(Disk, MkdirMakesOneFolder) {
  EXPECT_EQ(disk_mkdir(at("one")).value(), nullptr);
  EXPECT_TRUE(fs::is_directory(at("one")));
  put("file", "");
  // An existing folder or file gives errno 17, and a missing parent gives 2 without any folder
  // being made.
  EXPECT_EQ(error_of(disk_mkdir(at("one"))), "File exists (os error 17)");
  EXPECT_EQ(error_of(disk_mkdir(at("file"))), "File exists (os error 17)");
  EXPECT_EQ(error_of(disk_mkdir(at("no/parent"))), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(at("no")));
}

TEST_F(Disk, RmtreeNeverFollowsALinkOutOfTheTree) {
  put("outside/keep", "safe");
  put("tree/a/b/c/file", "x");
  put("tree/readonly", "x");
  ::chmod(at("tree/readonly").c_str(), 0444);
  put("tree/locked/inner", "x");
  ::chmod(at("tree/locked").c_str(), 0555);
  // Links to a folder and to a file outside the tree are removed as links, and the outside file is
  // kept.
  fs::create_directory_symlink(at("outside"), at("tree/a/folder-link"));
  fs::create_symlink(at("outside/keep"), at("tree/file-link"));
  EXPECT_EQ(disk_rmtree(at("tree")).value(), nullptr);
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("tree"))));
  EXPECT_EQ(read_file(at("outside/keep")), "safe");

  // A link to a folder goes as itself, however its path is spelled.
  for (const char* spelling : {"link", "link/", "link/.", "link//", "link/./"}) {
    // The link is made again for each spelling, since the previous pass removed it.
    fs::create_directory_symlink(at("outside"), at("link"));
    EXPECT_EQ(error_of(disk_rmtree(at(spelling))), "") << spelling;
    EXPECT_FALSE(fs::exists(fs::symlink_status(at("link")))) << spelling;
    EXPECT_EQ(read_file(at("outside/keep")), "safe") << spelling;
  }

  fs::create_symlink(at("outside/keep"), at("file-link"));
  // A file, or a link to a file, is refused with errno 20 instead of being removed.
  EXPECT_EQ(error_of(disk_rmtree(at("outside/keep"))), "Not a directory (os error 20)");
  EXPECT_EQ(error_of(disk_rmtree(at("file-link"))), "Not a directory (os error 20)");
  EXPECT_TRUE(fs::exists(at("outside/keep")));
  EXPECT_EQ(error_of(disk_rmtree(at("missing"))), "No such file or directory (os error 2)");
}

TEST_F(Disk, HideListsTheNameBesideItAndKeepsThePath) {
  // A missing path fails on reading its attributes.
  EXPECT_EQ(error_of(disk_hide(at("missing"))), "could not read the attributes of " + at("missing"));
  fs::create_directory(at(".quillmar"));
  // A name that already begins with a dot needs no list, so no .hidden file is made in its folder.
  EXPECT_EQ(disk_hide(at(".quillmar")).value(), nullptr);
  EXPECT_FALSE(fs::exists(at(".hidden")));

  put("downloads/seen", "");
  // The list already exists without a final newline, so a newline is added before the first new
  // name.
  put("downloads/.hidden", "other");  // an unfinished last line stays as it was
  EXPECT_EQ(disk_hide(at("downloads/seen")).value(), nullptr);
  // Hiding the same name twice lists it once.
  EXPECT_EQ(disk_hide(at("downloads/seen")).value(), nullptr);
  fs::create_directory(at("downloads/folder"));
  // The trailing slash is dropped, so the folder is listed by its own name.
  EXPECT_EQ(disk_hide(at("downloads/folder/")).value(), nullptr);
  EXPECT_TRUE(fs::exists(at("downloads/seen")));
  // The hidden file itself is left where it is.
  EXPECT_EQ(read_file(at("downloads/.hidden")), "other\nseen\nfolder\n");
}

TEST_F(Disk, AllowRunMarksOnlyTheFileWhoseHashMatches) {
  // SHA-256 of "abc".
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  // Reads a file's permission bits, following links.
  auto mode = [&](const std::string& name) { return fs::status(at(name)).permissions(); };
  put("installer", "abc");
  put("other", "abd");
  fs::permissions(at("installer"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::set_uid);
  fs::permissions(at("other"), fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(at("installer"), at("link"));
  fs::create_directory(at("folder"));

  // Besides a different file, a hash of all zeros and the upper-case spelling of the right hash
  // are also refused.
  EXPECT_EQ(error_of(disk_allow_run(at("other"), abc)),
            "disk: " + at("other") + " is not the file whose SHA-256 is " + abc);
  EXPECT_EQ(error_of(disk_allow_run(at("installer"), std::string(64, '0'))),
            "disk: " + at("installer") + " is not the file whose SHA-256 is " + std::string(64, '0'));
  // Upper-case digits are another text, never the hash.
  EXPECT_NE(error_of(disk_allow_run(at("installer"),
                                    "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD")),
            "");
  // The link itself is refused with errno 40 instead of being followed, and a folder, a missing
  // file and a NUL path fail too.
  EXPECT_EQ(error_of(disk_allow_run(at("link"), abc)), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(error_of(disk_allow_run(at("folder"), abc)), "Is a directory (os error 21)");
  EXPECT_EQ(error_of(disk_allow_run(at("missing"), abc)), "No such file or directory (os error 2)");
  EXPECT_EQ(error_of(disk_allow_run(at("a") + std::string(1, '\0'), abc)), kNulPath);
  // None of the refusals changed any mode.
  EXPECT_EQ(mode("installer"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::set_uid);
  EXPECT_EQ(mode("other"), fs::perms::owner_read | fs::perms::owner_write);

  EXPECT_EQ(disk_allow_run(at("installer"), abc).value(), nullptr);
  // Success adds the owner's execute bit and drops set-user-ID, so 04600 becomes 0700.
  EXPECT_EQ(mode("installer"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
}

// Hides at once that write one list, in one folder or in folders whose lists are links to one file: each
// name is listed, and none is lost to another hide's rewrite.
TEST_F(Disk, HidesAtOnceIntoOneListAllTakeEffect) {
  constexpr int kHides = 16;
  put("lists/.hidden", "");
  // The .hidden files in one and two are links to the same list, so hides in either folder write
  // one file.
  for (const char* folder : {"one", "two"}) {
    fs::create_directory(at(folder));
    fs::create_symlink(at("lists/.hidden"), at(std::string(folder) + "/.hidden"));
  }
  const struct {
    const char* what;
    std::vector<std::string> folders;
    std::string list;
  } cases[] = {
      {"one folder", {"downloads", "downloads"}, "downloads/.hidden"},
      {"two folders, one list", {"one", "two"}, "lists/.hidden"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> paths, want;
    for (int i = 0; i < kHides; ++i) {
      const std::string name = "f" + std::to_string(i);
      // In the first case both folders are downloads. In the second, even indexes go to one and
      // odd ones to two.
      paths.push_back(c.folders[i % 2] + "/" + name);
      put(paths.back(), "");
      want.push_back(name);
    }
    std::vector<std::thread> hides;
    // Starting each answer as "not answered" makes a thread that never stored its result visible.
    std::vector<std::string> answers(kHides, "not answered");
    for (int i = 0; i < kHides; ++i)
      hides.emplace_back([&, i] { answers[i] = error_of(disk_hide(at(paths[i]))); });
    for (auto& t : hides) t.join();
    std::vector<std::string> listed;
    std::istringstream list(read_file(at(c.list)));
    for (std::string name; std::getline(list, name);) listed.push_back(name);
    std::sort(listed.begin(), listed.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(answers, std::vector<std::string>(kHides, "")) << c.what;
    // Comparing the sorted lists shows that each of the 16 names is listed exactly once.
    EXPECT_EQ(listed, want) << c.what;
  }
}

// A list of hidden names is a file a torrent can put there: one far too long is not read, and stays.
TEST_F(Disk, HideLeavesAListTooLongToBeOne) {
  put("downloads/seen", "");
  // One byte over the 1048576-byte bound.
  const std::string huge((1 << 20) + 1, 'x');
  put("downloads/.hidden", huge);
  EXPECT_EQ(
      error_of(disk_hide(at("downloads/seen"))),
      "disk: " + at("downloads/.hidden") + " is over 1048576 bytes, too long for a list of hidden names");
  // The oversized list is left byte for byte as it was.
  EXPECT_TRUE(read_file(at("downloads/.hidden")) == huge);
}

// The numbers of the temporary names count writes alone: a hide or a copy between two writes takes none.
TEST_F(Disk, OnlyWritesTakeTemporaryNumbers) {
  put("seen", "");
  // The names of the temporary files made in the folder, as the system reports them.
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir_.c_str(), IN_CREATE), 0);
  ASSERT_TRUE(disk_write(at("a"), bytes("1")));
  // The hide and the copy between the two writes also make temporary files, which gives four
  // creations in all.
  ASSERT_TRUE(disk_hide(at("seen")));
  ASSERT_TRUE(disk_copy(at("a"), at("c")));
  ASSERT_TRUE(disk_write(at("b"), bytes("2")));
  std::vector<std::string> made;
  // Aligned so the buffer can be read as inotify_event records.
  alignas(inotify_event) char buffer[8192];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
    for (char* at_event = buffer; at_event < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(at_event);
      if (event->len > 0 && std::string_view(event->name).ends_with(".tmp")) made.push_back(event->name);
      // Each event is its header followed by len bytes of name, so this moves on to the next
      // record.
      at_event += sizeof(inotify_event) + event->len;
    }
  ::close(watch);
  ASSERT_EQ(made.size(), 4u);
  // Parses the digits after the last dash, and stoull stops at ".tmp". For example, b.4242-8.tmp
  // gives 8.
  const auto number = [](const std::string& name) { return std::stoull(name.substr(name.rfind('-') + 1)); };
  EXPECT_EQ(made[0].rfind("a.", 0), 0u) << made[0];
  EXPECT_EQ(made[3].rfind("b.", 0), 0u) << made[3];
  // The two writes take consecutive numbers, so neither the hide nor the copy between them used
  // the counter.
  EXPECT_EQ(number(made[3]), number(made[0]) + 1) << made[0] << " " << made[3];
}
