#include "platform/registry_store.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kestle/utf8.hpp"
#include "platform/registry_watch.hpp"
#include "tests/support/in_child.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace platform::registry;

namespace {

using quillmar_test::in_child;
using quillmar_test::read_file;
using quillmar_test::TempDir;

Value text(std::string_view t) {
  return {Type::sz, text_data(t)};
}
// A key path of `depth` names.
std::string deep_key(std::size_t depth) {
  std::string key = "k";
  for (std::size_t i = 1; i < depth; ++i) key += "\\k";
  return key;
}

Value dword(std::uint32_t v) {
  return {Type::dword, {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}};
}

}  // namespace

TEST(RegistryStore, KeysAndValuesMatchWithoutCaseAndKeepTheirCase) {
  TempDir dir;
  Store store(dir.path() / "sub" / "registry.json");
  EXPECT_EQ(store.get("Software\\App", "Name").error(), kNotFound);

  ASSERT_EQ(store.set("Software\\App\\Deep", "Name", text("été")), 0);
  ASSERT_EQ(store.set("SOFTWARE\\app\\", "", dword(7)), 0);
  EXPECT_EQ(store.get("software\\APP\\deep", "NAME").value(), text("été"));
  EXPECT_EQ(store.get("Software\\App", "").value(), dword(7));
  EXPECT_EQ(store.get("Software\\App", "Name").error(), kNotFound);
  // Letter case beyond ASCII folds too.
  ASSERT_EQ(store.set("Software\\ÉTÉ", "Ω", dword(1)), 0);
  EXPECT_EQ(store.get("software\\été", "ω").value(), dword(1));

  // The file keeps the case the names were made with, and a second store (another copy) reads the same tree.
  auto file = read_file(store.file());
  EXPECT_NE(file.find("\"Software\""), std::string::npos);
  EXPECT_NE(file.find("\"Deep\""), std::string::npos);
  Store other(store.file());
  EXPECT_EQ(other.get("SOFTWARE\\APP\\DEEP", "name").value(), text("été"));
  EXPECT_TRUE(other.has_key("software\\app").value());
  EXPECT_FALSE(other.has_key("software\\none").value());
}

TEST(RegistryStore, BadNamesAreRefusedAndChangeNothing) {
  TempDir dir;
  Store store(dir.path() / "registry.json");
  ASSERT_EQ(store.set("A", "v", dword(1)), 0);
  auto before = read_file(store.file());
  const struct {
    std::string key, name;
    int want;
  } cases[] = {
      {"A\\\\B", "v", kBadPathname},
      {"\\A", "v", kBadPathname},
      {std::string("A\0B", 3), "v", kInvalidParameter},
      {"A", std::string("v\0w", 3), kInvalidParameter},
      {"A\\" + std::string(256, 'k'), "v", kInvalidParameter},
      {"A", std::string(16384, 'n'), kInvalidParameter},
      // Deeper than the registry's trees go; the store would not read such a tree back.
      {deep_key(513), "v", kInvalidParameter},
      {deep_key(100'000), "v", kInvalidParameter},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store.set(c.key, c.name, dword(2)), c.want) << c.key.size() << " " << c.name.size();
    EXPECT_EQ(store.get(c.key, c.name).error(), c.want);
  }
  EXPECT_EQ(store.set("A", "big", Value{Type::binary, std::vector<std::uint8_t>((1 << 20) + 1)}),
            kInvalidParameter);
  EXPECT_EQ(store.set_if_different("A", "big", text(std::string(600000, 'x')), 2048).error(),
            kInvalidParameter);
  EXPECT_EQ(store.remove_tree(""), kInvalidParameter);
  EXPECT_EQ(store.remove_tree("\\"), kInvalidParameter);
  EXPECT_EQ(read_file(store.file()), before);
  // A key name of exactly 255 units is allowed, and so is a key 512 deep, which reads back.
  EXPECT_EQ(store.set("A\\" + std::string(255, 'k'), "v", dword(2)), 0);
  EXPECT_EQ(store.set(deep_key(512), "v", dword(3)), 0);
  EXPECT_EQ(Store(store.file()).get(deep_key(512), "v").value(), dword(3));
}

TEST(RegistryStore, AChangeThatWouldGrowTheFilePastItsBoundIsRefused) {
  TempDir dir;
  Store store(dir.path() / "registry.json");
  const Value mebibyte{Type::binary, std::vector<std::uint8_t>(1 << 20, 7)};
  int code = 0;
  int written = 0;
  while ((code = store.set("Big", "v" + std::to_string(written), mebibyte)) == 0) ++written;
  EXPECT_EQ(code, kNoResources);
  EXPECT_GE(written, 1);
  const auto full = read_file(store.file());
  EXPECT_LE(full.size(), 4u << 20);
  EXPECT_EQ(store.set("Big", "again", mebibyte), kNoResources);
  EXPECT_TRUE(read_file(store.file()) == full);
  // What it holds still reads, a small change still fits, and one that makes it smaller goes through.
  EXPECT_TRUE(Store(store.file()).get("Big", "v0").value() == mebibyte);
  EXPECT_EQ(store.set("Small", "v", text("x")), 0);
  EXPECT_EQ(store.remove_value("Big", "v0"), 0);
}

TEST(RegistryStore, RemovesValuesAndWholeTrees) {
  TempDir dir;
  Store store(dir.path() / "registry.json");
  ASSERT_EQ(store.set("Classes\\magnet\\shell\\open\\command", "", text("x")), 0);
  ASSERT_EQ(store.set("Classes\\magnet", "URL Protocol", text("")), 0);
  ASSERT_EQ(store.set("Classes\\keep", "v", text("y")), 0);

  EXPECT_EQ(store.remove_value("Classes\\magnet", "url protocol"), 0);
  EXPECT_EQ(store.remove_value("Classes\\magnet", "URL Protocol"), kNotFound);
  EXPECT_EQ(store.remove_value("Classes\\none", "v"), kNotFound);

  EXPECT_EQ(store.remove_tree("CLASSES\\Magnet"), 0);
  EXPECT_FALSE(store.has_key("Classes\\magnet\\shell").value());
  EXPECT_EQ(store.remove_tree("Classes\\magnet"), kNotFound);
  EXPECT_EQ(store.remove_tree("Nothing\\here"), kNotFound);
  EXPECT_EQ(store.get("Classes\\keep", "v").value(), text("y"));
}

TEST(RegistryStore, SetIfDifferentComparesDataOnlyAndKeepsTheType) {
  TempDir dir;
  Store store(dir.path() / "registry.json");
  Value expand{Type::expand_sz, text_data("%HOME%")};
  ASSERT_EQ(store.set("K", "v", expand), 0);
  EXPECT_FALSE(store.set_if_different("K", "v", text("%HOME%"), 2048).value());
  EXPECT_EQ(store.get("K", "v").value().type, Type::expand_sz);
  EXPECT_TRUE(store.set_if_different("K", "v", text("other"), 2048).value());
  EXPECT_EQ(store.get("K", "v").value(), text("other"));
  // Data past the compare limit is never found equal.
  std::string big(1100, 'b');
  EXPECT_TRUE(store.set_if_different("K", "big", text(big), 2048).value());
  EXPECT_TRUE(store.set_if_different("K", "big", text(big), 2048).value());
  EXPECT_TRUE(store.set_if_different("New\\Three\\Deep", "", text(""), 2048).value());
  EXPECT_EQ(store.get("new\\three\\deep", "").value().data.size(), 2u);
}

TEST(RegistryStore, TextsRoundTripThroughUtf16) {
  EXPECT_EQ(text_data("a€😀"), (std::vector<std::uint8_t>{'a', 0, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
  auto data = text_data("a€😀");
  EXPECT_EQ(kestle::utf8_from_utf16le(std::span(data).first(data.size() - 2)), "a€😀");
  std::uint8_t lone[] = {0x00, 0xD8, 'b', 0};
  EXPECT_EQ(kestle::utf8_from_utf16le(lone), "\uFFFDb");
}

TEST(RegistryStore, TwoCopiesWritingAtOnceLoseNothing) {
  TempDir dir;
  auto file = dir.path() / "registry.json";
  constexpr int kCopies = 4, kWrites = 40;
  std::vector<pid_t> children;
  for (int c = 0; c < kCopies; ++c) {
    pid_t pid = ::fork();
    if (pid == 0) {
      Store store(file);
      for (int i = 0; i < kWrites; ++i)
        if (store.set("Shared\\Copy" + std::to_string(c), "v" + std::to_string(i), dword(i)) != 0) ::_exit(1);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (auto pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Store store(file);
  for (int c = 0; c < kCopies; ++c)
    for (int i = 0; i < kWrites; ++i)
      EXPECT_EQ(store.get("shared\\copy" + std::to_string(c), "v" + std::to_string(i)).value(), dword(i));
}

// Files written one after the other may be given the inode the one before freed, and the clock that stamps
// them moves in ticks of milliseconds: a file of the same inode, size and time stamp is not always the same.
TEST(RegistryStore, AReaderNeverTakesAFileWrittenAnewForTheOneItRead) {
  TempDir dir;
  auto file = dir.path() / "registry.json";
  Store reader(file), writer(file);
  ASSERT_EQ(writer.set("Theme", "Light", dword(0)), 0);
  for (std::uint32_t round = 0; round < 20; ++round) {
    ASSERT_EQ(reader.get("Theme", "Light").value(), dword(2 * round));
    struct stat read_as {};
    ASSERT_EQ(::stat(file.c_str(), &read_as), 0);
    // Two writes of the same size within one tick: the second takes the time stamp of the file read.
    ASSERT_EQ(writer.set("Theme", "Light", dword(2 * round + 1)), 0);
    ASSERT_EQ(writer.set("Theme", "Light", dword(2 * round + 2)), 0);
    const timespec times[2] = {read_as.st_atim, read_as.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(reader.get("Theme", "Light").value(), dword(2 * round + 2)) << "round " << round;
  }
}

TEST(RegistryStore, AChangeWaitsForAStalledCopyOnlySoLong) {
  TempDir dir;
  auto file = dir.path() / "registry.json";
  Store store(file);
  ASSERT_EQ(store.set("Software\\Q", "kept", dword(1)), 0);
  // Another copy holds the store's lock and does not let go.
  auto lock_path = file;
  lock_path += ".lock";
  const int stalled = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(stalled, 0);
  ASSERT_EQ(::flock(stalled, LOCK_EX), 0);
  EXPECT_EQ(store.set("Software\\Q", "new", dword(2)), kTimeout);
  EXPECT_EQ(store.remove_tree("Software\\Q"), kTimeout);
  EXPECT_EQ(store.get("Software\\Q", "new").error(), kNotFound);
  ::close(stalled);
  EXPECT_EQ(store.set("Software\\Q", "new", dword(2)), 0);
  EXPECT_EQ(store.get("Software\\Q", "kept").value(), dword(1));
}

TEST(RegistryStore, ATornOrForeignFileIsReportedAndNeverReplaced) {
  TempDir dir;
  auto file = dir.path() / "registry.json";
  Store good(file);
  ASSERT_EQ(good.set("K", "v", dword(1)), 0);
  auto whole = read_file(file);
  const std::string contents[] = {
      whole.substr(0, whole.size() / 2),  // cut short
      "",                                 // emptied
      "{\"theme\": \"dark\"}",            // someone else's JSON
      R"({"format":"quillmar registry","version":2,"root":{"name":"","values":[],"keys":[]}})",
      R"({"format":"quillmar registry","version":1,"root":{"name":"","values":[{"name":"v","type":4,"data":"zz"}],"keys":[]}})",
      R"({"format":5,"version":"1","root":{}})",
      // Nested far deeper than any store this program writes.
      "{\"format\":" + std::string(80'000, '[') + std::string(80'000, ']') + "}",
  };
  for (const auto& bad : contents) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bad;
    Store store(file);
    EXPECT_EQ(store.get("K", "v").error(), kBadStore) << bad;
    EXPECT_EQ(store.set("K", "v", dword(2)), kBadStore);
    EXPECT_EQ(store.remove_tree("K"), kBadStore);
    EXPECT_EQ(read_file(file), bad);
  }
}

// The theme is read from the store on the main thread before any window: a store that is no file fails at
// once, in every copy, and is never written.
TEST(RegistryStore, AStoreThatIsNoFileFailsAtOnceAndStaysAsItWas) {
  TempDir dir;
  auto fifo = dir.path() / "registry.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto link = dir.path() / "link.json";
  fs::create_symlink(fifo, link);
  for (const auto& file : {fifo, link}) {
    const int code = in_child(
        [&] {
          Store store(file);
          if (store.get("Software\\Q", "v").error() != kIoFailed) return 1;
          return store.set("Software\\Q", "v", dword(1)) == kIoFailed ? 0 : 2;
        },
        5);
    EXPECT_EQ(code, 0) << file << (code == 128 + SIGALRM ? ": it waited" : "");
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST(RegistryStore, AWriteThatFailsPartWayLeavesThePreviousStore) {
  TempDir dir;
  auto file = dir.path() / "registry.json";
  Store store(file);
  ASSERT_EQ(store.set("K", "small", text("kept")), 0);
  auto before = read_file(file);

  // The child may write no file past a few bytes more than the store holds now, so its write stops part-way.
  int code = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{static_cast<rlim_t>(before.size() + 64), static_cast<rlim_t>(before.size() + 64)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Store copy(file);
    return copy.set("K", "big", text(std::string(100000, 'x'))) == kIoFailed ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(file), before);
  Store again(file);
  EXPECT_EQ(again.get("K", "small").value(), text("kept"));
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().extension(), entry.path().filename() == "registry.json" ? ".json" : ".lock")
        << entry.path();
}

TEST(RegistryStore, AWatchWakesOnItsKeysValuesFromAnyCopyOnly) {
  TempDir dir;
  auto file = dir.path() / "registry.json";
  Store store(file);
  auto watch = KeyWatch::open(store, "Software\\Themes\\Personalize");
  ASSERT_TRUE(watch);

  // The key does not exist yet: its making with a value, by another copy, is a change.
  auto waited = std::async(std::launch::async, [&] { return watch->wait(); });
  EXPECT_EQ(in_child([&] { return Store(file).set("software\\themes\\personalize", "Light", dword(1)); }), 0);
  EXPECT_EQ(waited.get(), KeyWatch::Wait::changed);

  // A change under a subkey, or elsewhere, is not; the wake ends the wait.
  waited = std::async(std::launch::async, [&] { return watch->wait(); });
  ASSERT_EQ(store.set("Software\\Themes\\Personalize\\Sub", "x", dword(1)), 0);
  ASSERT_EQ(store.set("Software\\Other", "x", dword(1)), 0);
  ASSERT_EQ(store.set("Software\\Themes\\Personalize", "Light", dword(1)), 0);  // same value again
  watch->wake();
  EXPECT_EQ(waited.get(), KeyWatch::Wait::woken);

  // A change made while nobody waited is seen by the next wait.
  ASSERT_EQ(store.set("Software\\Themes\\Personalize", "Light", dword(0)), 0);
  EXPECT_EQ(watch->wait(), KeyWatch::Wait::changed);
  ASSERT_EQ(store.remove_tree("Software\\Themes"), 0);
  EXPECT_EQ(watch->wait(), KeyWatch::Wait::changed);
}

TEST(RegistryStore, ReadUserDwordIsSilentOnAnyFailure) {
  TempDir dir;
  auto file = dir.path() / "user.json";
  ::setenv("QUILLMAR_REGISTRY", file.c_str(), 1);
  ASSERT_EQ(Store::user().file(), file);
  const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  EXPECT_EQ(read_user_dword(key, "SystemUsesLightTheme"), std::nullopt);
  ASSERT_EQ(Store::user().set(key, "SystemUsesLightTheme", dword(0x01020304)), 0);
  EXPECT_EQ(read_user_dword(key, "systemuseslighttheme"), 0x01020304u);
  ASSERT_EQ(Store::user().set(key, "AsText", text("1")), 0);
  EXPECT_EQ(read_user_dword(key, "AsText"), std::nullopt);
  ASSERT_EQ(Store::user().set(key, "Long", Value{Type::dword, {1, 0, 0, 0, 0}}), 0);
  EXPECT_EQ(read_user_dword(key, "Long"), std::nullopt);
  std::ofstream(file, std::ios::trunc) << "torn";
  EXPECT_EQ(read_user_dword(key, "SystemUsesLightTheme"), std::nullopt);
}
