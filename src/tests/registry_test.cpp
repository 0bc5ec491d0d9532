/*
 * Tests the registry commands against the file-backed platform::registry store, whose file
 * QUILLMAR_REGISTRY names inside a fresh mkdtemp folder that is set up once. Values are seeded
 * directly through the store's set and then read, changed or deleted through the registry_*
 * commands, whose answers and "windows error" messages are compared exactly. All tests share the
 * one store file, so each works under keys of its own. Key and value names match regardless of
 * case, while roots, edge blanks and doubled separators are taken exactly.
 */
#include "src/registry.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry_store.hpp"

using namespace quillmar_lib::registry;
namespace store = platform::registry;
using shell::Json;

namespace {

// Every test of this program works in one throw-away store, each under keys of its own.
const std::string& store_folder() {
  // A static local is built once, on first use; mkdtemp fills in the XXXXXX in the buffer, and the
  // variable is set before any store is opened, so the store reads its path from it.
  static const std::string folder = [] {
    char name[] = "/tmp/registry-commands-XXXXXX";
    std::string made = ::mkdtemp(name);
    ::setenv("QUILLMAR_REGISTRY", (made + "/registry.json").c_str(), 1);
    return made;
  }();
  return folder;
}

// Set before any test runs, since each test may be the first to reach the store.
const bool kStoreReady = !store_folder().empty();

// Calls store_folder first so the variable is in place before Store::user() first runs.
store::Store& user() {
  store_folder();
  return store::Store::user();
}

std::string error_of(const std::expected<Json, std::string>& answer) {
  return answer ? "" : answer.error();
}

}  // namespace

// Only the lowercase words classes and user name a root; other casings, the full hive name, an
// empty string and a trailing blank all get the same message from both readers.
TEST(RegistryCommands, RootsAreExactWords) {
  ASSERT_EQ(user().set("Software\\Classes\\.r", "", {store::Type::sz, store::text_data("r.file")}), 0);
  for (std::string root : {"User", "HKEY_CURRENT_USER", "", "classes "}) {
    EXPECT_EQ(error_of(registry_get(root, "Software", "x")),
              "registry: no root named " + root + "; it's classes or user");
    EXPECT_EQ(error_of(registry_get_binary(root, "", "")),
              "registry: no root named " + root + "; it's classes or user");
  }
  // The classes root reads under Software\Classes of the user store.
  EXPECT_EQ(registry_get("classes", ".r", "").value(), "r.file");
  // Key names match regardless of case: .R finds the key stored as .r.
  EXPECT_EQ(registry_get("user", "Software\\Classes\\.R", "").value(), "r.file");
}

TEST(RegistryCommands, ReadsTextAndBytesWithTheirLimits) {
  auto& s = user();
  const std::string key = "Software\\Read";
  // A dword is four bytes; registry_get refuses it below with error 1630 instead of converting it.
  ASSERT_EQ(s.set(key, "dword", {store::Type::dword, {1, 0, 0, 0}}), 0);
  ASSERT_EQ(s.set(key, "expand", {store::Type::expand_sz, store::text_data("%SystemRoot%\\x")}), 0);
  // A text of 2047 units still reads back; the one of 2048 units set next fails with error 234.
  ASSERT_EQ(s.set(key, "units2047", {store::Type::sz, store::text_data(std::string(2047, 'a'))}), 0);
  ASSERT_EQ(s.set(key, "units2048", {store::Type::sz, store::text_data(std::string(2048, 'a'))}), 0);
  ASSERT_EQ(s.set(key, "bin", {store::Type::binary, {1, 2, 255}}), 0);
  ASSERT_EQ(s.set(key, "bin0", {store::Type::binary, {}}), 0);
  // Binary data reads up to 2048 bytes; 2049 fails with error 234.
  ASSERT_EQ(s.set(key, "bin2048", {store::Type::binary, std::vector<std::uint8_t>(2048, 7)}), 0);
  ASSERT_EQ(s.set(key, "bin2049", {store::Type::binary, std::vector<std::uint8_t>(2049, 7)}), 0);
  ASSERT_EQ(s.set(key, "", {store::Type::sz, store::text_data("default")}), 0);
  // Two 16-bit units with no terminating zero unit still read as "hi".
  ASSERT_EQ(s.set(key, "unterminated", {store::Type::sz, {'h', 0, 'i', 0}}), 0);

  // expand_sz text comes back as stored, with %SystemRoot% left unexpanded.
  EXPECT_EQ(registry_get("user", key, "expand").value(), "%SystemRoot%\\x");
  EXPECT_EQ(registry_get("user", key, "units2047").value(), std::string(2047, 'a'));
  EXPECT_EQ(registry_get("user", key, "").value(), "default");
  EXPECT_EQ(registry_get("user", key, "unterminated").value(), "hi");
  EXPECT_EQ(registry_get_binary("user", key, "bin").value(), Json::parse("[1,2,255]"));
  EXPECT_EQ(registry_get_binary("user", key, "bin0").value(), Json::array());
  EXPECT_EQ(registry_get_binary("user", key, "bin2048").value().size(), 2048u);

  const struct {
    bool binary;
    const char* name;
    const char* want;
  } failures[] = {
      {false, "dword", "registry: could not read Software\\Read, windows error 1630"},
      {false, "bin", "registry: could not read Software\\Read, windows error 1630"},
      {false, "units2048", "registry: could not read Software\\Read, windows error 234"},
      {true, "expand", "registry: could not read Software\\Read, windows error 1630"},
      {true, "bin2049", "registry: could not read Software\\Read, windows error 234"},
  };
  // registry_get refuses dword and binary values, and registry_get_binary refuses expand_sz, each
  // with error 1630.
  for (const auto& f : failures)
    EXPECT_EQ(
        error_of(f.binary ? registry_get_binary("user", key, f.name) : registry_get("user", key, f.name)),
        f.want)
        << f.name;

  // A missing value and a missing key both answer null rather than an error.
  for (auto [k, n] : {std::pair{key, "none"}, std::pair{key + "\\Absent", "x"}}) {
    EXPECT_EQ(registry_get("user", k, n).value(), nullptr);
    EXPECT_EQ(registry_get_binary("user", k, n).value(), nullptr);
  }
}

// registry_set answers true only when the stored data changes.
TEST(RegistryCommands, SetWritesOnlyWhatChanged) {
  const std::string key = "Software\\Set\\Three\\Deep";
  EXPECT_EQ(registry_set(key, "v", "one").value(), true);
  // A differently cased key and value name find the same value, so writing the same text again
  // answers false.
  EXPECT_EQ(registry_set("software\\set\\three\\deep", "V", "one").value(), false);
  EXPECT_EQ(registry_set(key, "v", "two").value(), true);
  EXPECT_EQ(registry_get("user", key, "v").value(), "two");

  EXPECT_EQ(registry_set(key, "", "").value(), true);
  // An empty text is stored as one zero 16-bit unit, two zero bytes.
  EXPECT_EQ(user().get(key, "").value().data, (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(registry_set(key, "", "").value(), false);

  ASSERT_EQ(user().set(key, "expand", {store::Type::expand_sz, store::text_data("%HOME%")}), 0);
  // The same text over an expand_sz value counts as unchanged, and the value keeps its expand_sz
  // type.
  EXPECT_EQ(registry_set(key, "expand", "%HOME%").value(), false);
  EXPECT_EQ(user().get(key, "expand").value().type, store::Type::expand_sz);

  // A doubled backslash, an empty step in the path, is refused when the key is opened, with error
  // 161.
  EXPECT_EQ(error_of(registry_set("Software\\\\Set", "v", "x")),
            "registry: could not open Software\\\\Set, windows error 161");
}

TEST(RegistryCommands, DeletesValuesAndKeys) {
  const std::string key = "Software\\Delete";
  ASSERT_TRUE(registry_set(key, "", "default").value());
  ASSERT_TRUE(registry_set(key + "\\Sub\\Deeper", "v", "x").value());
  // Deleting a value answers true once and false when there is nothing left to delete.
  EXPECT_EQ(registry_delete(key, "").value(), true);
  EXPECT_EQ(registry_get("user", key, "").value(), nullptr);
  EXPECT_EQ(registry_delete(key, "").value(), false);
  // A missing key is reported as nothing deleted, not as an error.
  EXPECT_EQ(registry_delete(key + "\\Absent", "v").value(), false);

  const std::string blank =
      "registry: a blank key would be all of HKEY_CURRENT_USER, which is never quillmar's to delete";
  // Pins the message length at 92 bytes, so any change to its wording is noticed here as well.
  ASSERT_EQ(blank.size(), 92u);
  // Keys made only of blanks and backslashes are refused, covering ASCII space, tab, CR and LF as
  // well as the Unicode ideographic space, no-break space and line separator.
  for (std::string k : {"", " ", "\\", " \t\\\\ \r\n", "\u3000\u3000\u3000", "\u00A0\\\u2028"})
    EXPECT_EQ(error_of(registry_delete_key(k)), blank) << k;
  // The refusals removed nothing from the store.
  EXPECT_TRUE(user().has_key(key + "\\Sub\\Deeper").value());

  EXPECT_EQ(registry_delete_key(" Software\\Delete").value(), false);  // a leading blank names another key
  // Deletion ignores case and takes the subkeys with it, while the parent Software is left in
  // place.
  EXPECT_EQ(registry_delete_key("SOFTWARE\\delete").value(), true);
  EXPECT_FALSE(user().has_key(key).value());
  EXPECT_EQ(registry_delete_key(key).value(), false);
  EXPECT_TRUE(user().has_key("Software").value());
}

// registry_opens reads under Software\Classes: a name starting with a dot is a file type, any
// other name is a scheme.
TEST(RegistryCommands, OpensResolvesTypesAndSchemesFromTheClassesKeys) {
  const std::string classes = "Software\\Classes\\";
  // A type that names its ProgID, whose command runs a quoted path with a blank.
  ASSERT_TRUE(registry_set(classes + ".opens1", "", "prog.opens1").value());
  ASSERT_TRUE(
      registry_set(classes + "prog.opens1\\shell\\open\\command", "", "\"/opt/my app/run\" \"%1\"").value());
  // A type with its own command and no ProgID.
  ASSERT_TRUE(registry_set(classes + ".opens2\\shell\\open\\command", "", "/usr/bin/viewer %1").value());
  // A type naming a ProgID that has no command.
  ASSERT_TRUE(registry_set(classes + ".opens3", "", "prog.none").value());
  // A scheme.
  ASSERT_TRUE(registry_set(classes + "opensscheme", "URL Protocol", "").value());
  ASSERT_TRUE(registry_set(classes + "opensscheme\\shell\\open\\command", "", "\"/bin/q\" \"%1\"").value());

  // program is the ProgID the type names, and executable is the first word of the open command
  // with its quotes removed, blanks inside them kept.
  EXPECT_EQ(registry_opens(".opens1").value(),
            Json::parse(R"({"program":"prog.opens1","executable":"/opt/my app/run"})"));
  // With a command directly under the type, program is empty; the type name is matched regardless
  // of case.
  EXPECT_EQ(registry_opens(".OPENS2").value(),
            Json::parse(R"({"program":"","executable":"/usr/bin/viewer"})"));
  // A ProgID with no command answers null, the same as an unknown type.
  EXPECT_EQ(registry_opens(".opens3").value(), nullptr);
  EXPECT_EQ(registry_opens(".absent").value(), nullptr);
  EXPECT_EQ(registry_opens("opensscheme").value(), Json::parse(R"({"program":"","executable":"/bin/q"})"));
  // Without a dot the name is a scheme, so the type's keys are not asked.
  EXPECT_EQ(registry_opens("opens1").value(), nullptr);
  EXPECT_EQ(registry_opens("").error(), "registry: could not ask what opens , windows error 0x80070057");
  // The answer lists program before executable.
  EXPECT_EQ(registry_opens(".opens1").value().begin().key(), "program");

  // ask_what_opens is the lower-level lookup and answers nullopt when the type names no ProgID.
  EXPECT_EQ(ask_what_opens(0, kAssocProgId, ".opens2").value(), std::nullopt);
  EXPECT_EQ(ask_what_opens(0, kAssocExecutable, ".opens1").value(), "/opt/my app/run");
  // A command of 2048 characters makes the executable lookup fail with 0x80004003.
  ASSERT_TRUE(registry_set(classes + ".long\\shell\\open\\command", "", std::string(2048, 'x')).value());
  EXPECT_EQ(ask_what_opens(0, kAssocExecutable, ".long").error(),
            "registry: could not ask what opens .long, windows error 0x80004003");
  EXPECT_EQ(registry_notify().value(), nullptr);
}

// A store file that cannot be parsed makes each command fail with error 1009 (0x800703F1 for
// registry_opens) rather than answer as if the key were absent.
TEST(RegistryCommands, AnUnreadableStoreIsAnErrorNeverAbsence) {
  auto& s = user();
  ASSERT_TRUE(registry_set("Software\\Kept", "v", "x").value());
  std::filesystem::path file = s.file();
  auto saved = file;
  saved += ".saved";
  std::filesystem::copy_file(file, saved);
  // Truncating the file to a lone "{" leaves JSON that cannot be parsed.
  std::ofstream(file, std::ios::trunc) << "{";
  EXPECT_EQ(error_of(registry_get("user", "Software\\Kept", "v")),
            "registry: could not read Software\\Kept, windows error 1009");
  EXPECT_EQ(error_of(registry_set("Software\\Kept", "v", "y")),
            "registry: could not open Software\\Kept, windows error 1009");
  EXPECT_EQ(error_of(registry_delete("Software\\Kept", "v")),
            "registry: could not delete from Software\\Kept, windows error 1009");
  EXPECT_EQ(error_of(registry_delete_key("Software\\Kept")),
            "registry: could not delete Software\\Kept, windows error 1009");
  EXPECT_EQ(error_of(registry_opens(".x")),
            "registry: could not ask what opens .x, windows error 0x800703F1");
  // Putting the saved file back restores the store that later tests share.
  std::filesystem::rename(saved, file);
  EXPECT_EQ(registry_get("user", "Software\\Kept", "v").value(), "x");
}
