/*
 * Tests path resolution: `resolve_paths` takes `Places` (home, the program's own path or an error,
 * and the local application data folder) and reports problems through a notes callback. A copy is
 * "portable" only when a `portable/quillmar.toml` file sits beside the program. Otherwise it is
 * "installed" and its data lives under the local folder, which resolution creates. Failures leave
 * the dependent texts empty rather than stopping. Also covered are `paths_status`'s JSON order,
 * `path_text`'s handling of bytes that are not UTF-8, and how `system_places` reads the
 * environment.
 */
#include "src/paths.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace qp = quillmar_lib::paths;

namespace {

using quillmar_test::TempDir;

// Pairs the resolved paths with every note the resolver emitted, so tests can check both.
struct Resolved {
  qp::Paths paths;
  std::vector<std::string> notes;
};

Resolved resolve(const qp::Places& places) {
  Resolved r;
  // The callback appends to `r.notes` by reference while `resolve_paths` runs; `r.paths` is
  // assigned only after it returns.
  r.paths = qp::resolve_paths(places, [&](std::string_view text) { r.notes.emplace_back(text); });
  return r;
}

TEST(Paths, InstalledCopyMakesOnlyItsDataFolder) {
  TempDir t;
  // The places are, in order: home, the program's path, and the local application data folder.
  const auto r = resolve({t.path() / "home", t.path() / "app" / "quillmar", t.path() / "local"});
  EXPECT_TRUE(r.notes.empty());
  EXPECT_EQ(r.paths.mode, "installed");
  // Location is the folder holding the program; installer is `quillmar` under the local folder.
  EXPECT_EQ(r.paths.location, (t.path() / "app").string());
  EXPECT_EQ(r.paths.executable, (t.path() / "app" / "quillmar").string());
  EXPECT_EQ(r.paths.installer, (t.path() / "local" / "quillmar").string());
  EXPECT_EQ(r.paths.home, (t.path() / "home").string());
  const fs::path data = t.path() / "local" / "org.quillmar.desktop";
  EXPECT_EQ(r.paths.data, data.string());
  EXPECT_EQ(r.paths.settings, (data / "quillmar.toml").string());
  EXPECT_EQ(r.paths.state, (data / "state").string());
  // Only the data folder is created; the settings file and state folder are named but left for
  // later.
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_FALSE(fs::exists(data / "quillmar.toml"));
  EXPECT_FALSE(fs::exists(data / "state"));
}

// Only a file of that name (links followed) makes the copy portable; a folder of that name does not.
TEST(Paths, PortableTest) {
  const struct {
    const char* name;
    void (*make)(const fs::path& toml);
    const char* mode;
  } cases[] = {
      {"file", [](const fs::path& p) { std::ofstream(p) << "x"; }, "portable"},
      {"folder", [](const fs::path& p) { fs::create_directories(p); }, "installed"},
      {"link to a file",
       [](const fs::path& p) {
         std::ofstream(p.parent_path() / "real.toml") << "x";
         // The link target is relative, so it resolves against the link's own folder, where
         // `real.toml` was written.
         fs::create_symlink("real.toml", p);
       },
       "portable"},
      {"dangling link", [](const fs::path& p) { fs::create_symlink("missing.toml", p); }, "installed"},
      {"nothing", [](const fs::path&) {}, "installed"},
  };
  for (const auto& c : cases) {
    TempDir t;
    const fs::path portable = t.path() / "app" / "portable";
    fs::create_directories(portable);
    c.make(portable / "quillmar.toml");
    // Each case gets a fresh temporary folder, so a link or file from one case cannot affect the
    // next.
    const auto r = resolve({t.path(), t.path() / "app" / "quillmar", t.path() / "local"});
    EXPECT_EQ(r.paths.mode, c.mode) << c.name;
    if (r.paths.mode == "portable") {
      EXPECT_EQ(r.paths.data, portable.string());
      EXPECT_EQ(r.paths.settings, (portable / "quillmar.toml").string());
      EXPECT_EQ(r.paths.state, (portable / "state").string());
    } else {
      EXPECT_EQ(r.paths.data, (t.path() / "local" / "org.quillmar.desktop").string()) << c.name;
    }
  }
}

TEST(Paths, FailuresLeaveTextsEmptyAndAreLogged) {
  TempDir t;
  const fs::path exe = t.path() / "app" / "quillmar";
  const fs::path file = t.path() / "a-file";
  std::ofstream(file) << "x";

  // The program's own path cannot be found.
  auto r = resolve({t.path(), std::unexpected("No such file or directory (os error 2)"), t.path() / "local"});
  EXPECT_EQ(r.notes,
            std::vector<std::string>{"could not find the program's own path: No such file or directory (os "
                                     "error 2)"});
  EXPECT_EQ(r.paths.executable, "");
  EXPECT_EQ(r.paths.mode, "");
  EXPECT_EQ(r.paths.location, "");
  EXPECT_EQ(r.paths.data, "");
  EXPECT_EQ(r.paths.home, t.path().string());
  EXPECT_EQ(r.paths.installer, (t.path() / "local" / "quillmar").string());

  // A path with no folder.
  r = resolve({t.path(), fs::path("quillmar"), t.path() / "local"});
  EXPECT_EQ(r.notes, std::vector<std::string>{"the program's path has no folder"});
  EXPECT_EQ(r.paths.executable, "quillmar");
  EXPECT_EQ(r.paths.mode, "");
  EXPECT_EQ(r.paths.location, "");
  EXPECT_EQ(r.paths.settings, "");

  // No home and no application data folder: an installed copy without data.
  r = resolve({std::nullopt, exe, std::nullopt});
  EXPECT_EQ(r.notes, std::vector<std::string>{"the platform gave no data folder: unknown path"});
  EXPECT_EQ(r.paths.mode, "installed");
  EXPECT_EQ(r.paths.location, (t.path() / "app").string());
  EXPECT_EQ(r.paths.home, "");
  EXPECT_EQ(r.paths.installer, "");
  EXPECT_EQ(r.paths.data, "");
  EXPECT_EQ(r.paths.state, "");

  // A data folder that cannot be made: logged, and the texts are filled in all the same.
  r = resolve({t.path(), exe, file});
  EXPECT_EQ(r.notes,
            std::vector<std::string>{"could not create the data folder: Not a directory (os error 20)"});
  EXPECT_EQ(r.paths.data, (file / "org.quillmar.desktop").string());
  EXPECT_EQ(r.paths.settings, (file / "org.quillmar.desktop" / "quillmar.toml").string());
}

TEST(Paths, StatusAnswersTheEightTextsInOrder) {
  // The aggregate fills fields positionally as mode, location, executable, installer, home, data,
  // settings and state, the same order as the JSON keys checked below.
  const qp::Paths p{
      "portable",         "/a", "/a/q", "/l/quillmar", "/h", "/a/portable", "/a/portable/quillmar.toml",
      "/a/portable/state"};
  EXPECT_EQ(qp::paths_status(p).value().dump(),
            R"({"mode":"portable","location":"/a","executable":"/a/q","installer":"/l/quillmar","home":"/h",)"
            R"("data":"/a/portable","settings":"/a/portable/quillmar.toml","state":"/a/portable/state"})");
}

TEST(Paths, PathTextIsLenientUtf8) {
  EXPECT_EQ(qp::path_text("/home/a/\xC3\xA9t\xC3\xA9"), "/home/a/\xC3\xA9t\xC3\xA9");
  // Valid multi-byte sequences pass through. The stray \xFF and the truncated trailing \xC3 are
  // each replaced by \xEF\xBF\xBD.
  EXPECT_EQ(qp::path_text("/home/a/\xFFx\xC3"), "/home/a/\xEF\xBF\xBDx\xEF\xBF\xBD");
  EXPECT_EQ(qp::path_text(""), "");
  // A data folder under a name that is not UTF-8 is still made; only its text is replaced.
  TempDir t;
  const auto r = resolve({t.path(), t.path() / "app" / "quillmar", t.path() / "bad\xFFname"});
  // The folder is made under the raw bytes; only the returned text uses the replacement.
  EXPECT_TRUE(fs::is_directory(t.path() / "bad\xFFname" / "org.quillmar.desktop"));
  EXPECT_EQ(r.paths.data, (t.path() / "bad\xEF\xBF\xBDname" / "org.quillmar.desktop").string());
}

// Puts the variables back as they were when the test ends.
class SavedEnvironment {
 public:
  // Values are copied into strings because a later `setenv` may invalidate the pointer `getenv`
  // returned. `nullopt` records an unset variable, distinct from an empty one. The names are kept
  // as pointers, so they must outlive this object.
  explicit SavedEnvironment(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~SavedEnvironment() {
    // Each variable is restored to its saved value, or unset if it had none.
    for (const auto& [name, value] : saved_) value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The system's places, with the environment set per case.
TEST(Paths, PlacesFromTheEnvironment) {
  // Per the case table, LOCALAPPDATA wins over XDG_DATA_HOME, and XDG_DATA_HOME is used only when
  // absolute. The fallback is `.local/share` under HOME.
  const SavedEnvironment saved{"HOME", "LOCALAPPDATA", "XDG_DATA_HOME"};
  const struct {
    const char *home, *local, *xdg;
    std::optional<std::string> want_local;
  } cases[] = {
      {"/h", nullptr, nullptr, "/h/.local/share"},
      {"/h", "/win/local", "/xdg", "/win/local"},
      {"/h", nullptr, "/xdg", "/xdg"},
      {"/h", nullptr, "relative/xdg", "/h/.local/share"},  // a relative XDG folder is ignored
      {"/h", "", "", "/h/.local/share"},                   // empty counts as unset
  };
  for (const auto& c : cases) {
    ::setenv("HOME", c.home, 1);
    c.local ? ::setenv("LOCALAPPDATA", c.local, 1) : ::unsetenv("LOCALAPPDATA");
    c.xdg ? ::setenv("XDG_DATA_HOME", c.xdg, 1) : ::unsetenv("XDG_DATA_HOME");
    const auto places = qp::system_places();
    EXPECT_EQ(places.home, fs::path(c.home));
    ASSERT_TRUE(places.executable);
    // The program's path comes from the running test binary itself.
    EXPECT_EQ(places.executable->filename(), "paths_test");
    EXPECT_EQ(places.local_app_data, c.want_local)
        << (c.local ? c.local : "-") << " " << (c.xdg ? c.xdg : "-");
  }
  // Without HOME the user database names the home folder.
  ::unsetenv("HOME");
  const auto places = qp::system_places();
  ASSERT_TRUE(places.home);
  EXPECT_TRUE(places.home->is_absolute());
}

}  // namespace
