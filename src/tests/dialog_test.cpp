/*
 * Checks how dialog_request turns the save, folder, either and multiple flags, a kind label and an
 * extension list into a box kind with filters, start folder and file name. It also checks how the
 * shell helpers and chosen_texts treat what the user picks. Every request here is built without a
 * window.
 */
#include "src/dialog.hpp"

#include <gtest/gtest.h>

using namespace quillmar_lib::dialog;
using shell::BoxKind;

// Each row holds save, folder, either and multiple, then the box expected and whether one filter
// comes with it. Save picks the save box, and folder picks a folder box with no filter. The last
// row shows that either outranks folder: multiple still picks open_files, but no filter is
// attached.
TEST(DialogRequest, ChoosesTheBoxAndItsFilter) {
  const std::vector<std::string> torrent = {"torrent"};
  const struct {
    bool save, folder, either, multiple;
    BoxKind kind;
    bool filtered;
  } rows[] = {
      {true, false, false, false, BoxKind::save_file, true},
      {false, false, false, false, BoxKind::open_file, true},
      {false, false, false, true, BoxKind::open_files, true},
      {false, true, false, false, BoxKind::open_folder, false},
      {false, true, false, true, BoxKind::open_folders, false},
      {false, false, true, false, BoxKind::open_file, false},
      {false, true, true, true, BoxKind::open_files, false},  // "either" is a plain file box
  };
  for (const auto& r : rows) {
    auto request = dialog_request(r.folder, r.either, r.multiple, "", "", "Torrent files", torrent, r.save);
    EXPECT_EQ(request.kind, r.kind) << r.save << r.folder << r.either << r.multiple;
    EXPECT_EQ(request.filters.size(), r.filtered ? 1u : 0u) << r.save << r.folder << r.either << r.multiple;
    // dialog_request never fills title or owner, whichever flags are set.
    EXPECT_FALSE(request.title);
    EXPECT_FALSE(request.owner);
  }
  // An empty extension list yields no filter at all, not a filter with an empty pattern.
  EXPECT_TRUE(dialog_request(false, false, true, "", "", "Torrent files", {}, false).filters.empty());
}

TEST(DialogRequest, FilterLabelsStartFolderAndName) {
  auto one = dialog_request(false, false, true, "", "", "Torrent files", {"torrent"}, false);
  EXPECT_EQ(one.filters[0].label, "Torrent files (*.torrent)");
  EXPECT_EQ(one.filters[0].extensions, std::vector<std::string>{"torrent"});
  // An empty kind still gets its pattern list, so the label begins with a space.
  EXPECT_EQ(dialog_request(false, false, false, "", "", "", {"torrent"}, false).filters[0].label,
            " (*.torrent)");
  // Several extensions share a single filter, joined by semicolons inside the label.
  EXPECT_EQ(dialog_request(false, false, false, "", "", "Both", {"torrent", "txt"}, false).filters[0].label,
            "Both (*.torrent;*.txt)");

  // Empty start folder and file name come back absent rather than as empty strings.
  auto plain = dialog_request(false, false, false, "", "", "k", {}, false);
  EXPECT_FALSE(plain.start_folder);
  EXPECT_FALSE(plain.file_name);
  auto save = dialog_request(false, false, false, "/home/u/Public", "new.torrent", "k", {}, true);
  EXPECT_EQ(save.start_folder, "/home/u/Public");
  EXPECT_EQ(save.file_name, "new.torrent");
}

TEST(DialogRequest, DefaultExtensionAndCaseBlindPatterns) {
  auto request = dialog_request(false, false, false, "", "", "T", {"torrent", "txt"}, true);
  // The first listed extension is added only when the last path part has no dot. A dot in a folder
  // name, as in /d.x, does not count.
  EXPECT_EQ(shell::with_default_extension("/d/seed", request), "/d/seed.torrent");
  EXPECT_EQ(shell::with_default_extension("/d/seed.txt", request), "/d/seed.txt");
  EXPECT_EQ(shell::with_default_extension("/d.x/seed", request), "/d.x/seed.torrent");
  EXPECT_EQ(
      shell::with_default_extension("/d/seed", dialog_request(false, false, false, "", "", "", {}, true)),
      "/d/seed");
  // Each letter becomes a bracket of its lower and upper case, and digits are kept as they are.
  EXPECT_EQ(shell::extension_pattern("Tor2"), "*.[tT][oO][rR]2");
}

TEST(DialogRequest, APathThatIsNotTextFailsTheWholeCall) {
  EXPECT_EQ(chosen_texts({"/a/é", "/b"}).value(), (std::vector<std::string>{"/a/é", "/b"}));
  EXPECT_EQ(chosen_texts({}).value(), std::vector<std::string>{});
  EXPECT_EQ(chosen_texts({"/ok", "/d/\"q\"\\x\xff\x01é"}).error(),
            R"(the path chosen is not text: "/d/\"q\"\\x\x{ff}\u{1}é")");
}
