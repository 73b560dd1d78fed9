/*
 * Checks the hash list built from an offload summary, first as text and then as a file on disk.
 * The text is pinned by a golden file and by literal XML, so the write tests need only compare the
 * stored file with what xml returns for the same summary. Those write tests cover the choice of a
 * free numbered name, the creation of folders and a path blocked by a file. Each of them works in
 * a temporary tree of its own.
 */
#include "engine/reports/mhl_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "engine/platform/error.h"
#include "engine/platform/files.h"
#include "tests/engine/reports/report_fixtures.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::at;
using testing::copiedFile;
using testing::summaryWith;

// Returned as a set because directory_iterator gives entries in no fixed order; comparing whole
// sets also shows up any extra file.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// The order and values here are tied to reports/card.mhl, so a change to one needs the same change
// in the other. The entries cover escaping, a size of 0, a missing modification date, names
// outside ASCII, a digest of 0, an unread file and a skipped one.
OffloadSummary goldenSummary() {
  const std::vector<fs::path> drives = {"/media/a/Show/card", "/media/b/Show/card"};
  // The size does not fit in 32 bits (the unsigned limit is 4294967295) and the hash has its top
  // bit set, so a narrowed size or a signed hash would change the text.
  FileResult skipped = copiedFile("DCIM/100MEDIA/DJI_0001.MP4", 9000000000, 0xfedcba9876543210,
                                  at("2024-05-01T09:30:00Z"));
  skipped.skipped = true;
  skipped.skippedOn = drives;
  return summaryWith({
      // Already-escaped text is escaped again: "&" goes first.
      copiedFile("PRIVATE/M4ROOT/CLIP/A&lt;1>.MP4", 123456789, 0x0123456789abcdef,
                 at("2024-04-30T23:59:59.750Z")),
      copiedFile("Sound \"take\" 'one'.wav", 0, 0xff, dates::distantPast()),
      // A computed digest of 0 is a hash like any other.
      copiedFile("\u00dcber/\u30d5\u30a1\u30a4\u30eb 01.MOV", 42, 0, at("2024-05-01T08:00:00Z")),
      // Never read, so it has no hash to list.
      testing::unreadableFile("PRIVATE/M4ROOT/CLIP/C0002.MP4", 5000, drives),
      skipped,
  });
}

TEST(MHLWriter, Xml_MatchesGoldenFileByteForByte) {
  std::string golden = files::readFile(testing::testDataRoot() / "reports/card.mhl");
  EXPECT_EQ(MHLWriter::xml(goldenSummary()), golden);
}

TEST(MHLWriter, Xml_WithoutFilesIsHeaderAndClosingLine) {
  // The two dates come from startedAt and finishedAt as summaryWith sets them, so nothing in the
  // header depends on when the test runs.
  EXPECT_EQ(MHLWriter::xml(summaryWith({})),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<hashlist version=\"1.1\">\n"
            "  <creatorinfo>\n"
            "    <name>Ardentwick</name>\n"
            "    <startdate>2024-05-01T14:03:07Z</startdate>\n"
            "    <finishdate>2024-05-01T14:25:59Z</finishdate>\n"
            "  </creatorinfo>\n"
            "</hashlist>\n");
}

// Names that are not UTF-8 are listed as the project record stores them, one name per file.
TEST(MHLWriter, Xml_NamesFilesThatAreNotUtf8AsTheRecordDoes) {
  // The bytes ff and fe cannot occur in UTF-8. Each is expected as U+FFFD followed by its two hex
  // digits, which keeps the two names apart; the replacement character alone would make both read
  // the same.
  std::string xml = MHLWriter::xml(
      summaryWith({copiedFile("MVI_\xff.MP4", 1, 1), copiedFile("MVI_\xfe.MP4", 1, 2)}));
  EXPECT_NE(xml.find("<file>MVI_\uFFFD"
                     "ff.MP4</file>"),
            std::string::npos);
  EXPECT_NE(xml.find("<file>MVI_\uFFFD"
                     "fe.MP4</file>"),
            std::string::npos);
}

TEST(MHLWriter, Write_TakesNextFreeNumberAndLeavesOthersUntouched) {
  testing::TempTree tree;
  fs::path folder = tree.makeFolder("00_Docs/Offload Reports");
  tree.writeFile(folder / "Day03_2024-05-01_A-Cam_Card02.mhl", "first");
  tree.writeFile(folder / "Day03_2024-05-01_A-Cam_Card02 (2).mhl", "second");

  OffloadSummary summary = goldenSummary();
  fs::path written = MHLWriter::write(summary, folder);

  // The plain name and number 2 are taken, so the third report gets (3).
  EXPECT_EQ(written, folder / "Day03_2024-05-01_A-Cam_Card02 (3).mhl");
  EXPECT_EQ(tree.readFile(written), MHLWriter::xml(summary));
  EXPECT_EQ(tree.readFile(folder / "Day03_2024-05-01_A-Cam_Card02.mhl"), "first");
  EXPECT_EQ(tree.readFile(folder / "Day03_2024-05-01_A-Cam_Card02 (2).mhl"), "second");
  // No temporary file stays behind.
  EXPECT_EQ(namesIn(folder), (std::set<std::string>{"Day03_2024-05-01_A-Cam_Card02.mhl",
                                                    "Day03_2024-05-01_A-Cam_Card02 (2).mhl",
                                                    "Day03_2024-05-01_A-Cam_Card02 (3).mhl"}));
}

TEST(MHLWriter, Write_CreatesMissingFoldersBelowTheProjectAndNamesFileFromSummary) {
  testing::TempTree tree;
  OffloadSummary summary = summaryWith({copiedFile("a.mov", 1, 1)});
  // The file name is built from day, group and card, so a suffix on the card appears at its end,
  // before the extension.
  summary.card += "_Photos";
  // Just the project folder exists beforehand; both levels below it are left for write to make.
  tree.makeFolder("Show");
  fs::path folder = tree.at("Show/00_Docs/Offload Reports");

  fs::path written = MHLWriter::write(summary, folder);

  EXPECT_EQ(written, folder / "Day03_2024-05-01_A-Cam_Card02_Photos.mhl");
  EXPECT_EQ(tree.readFile(written), MHLWriter::xml(summary));
}

TEST(MHLWriter, Write_FolderBlockedByFileThrowsAndWritesNothing) {
  testing::TempTree tree;
  tree.writeFile("Show/00_Docs", "not a folder");
  try {
    MHLWriter::write(summaryWith({}), tree.at("Show/00_Docs/Offload Reports"));
    // FAIL returns from the test, so the check after the try block is reached through the catch
    // alone.
    FAIL() << "expected an error";
  } catch (const PosixError& error) {
    // 00_Docs is a regular file in the middle of the path, which is what ENOTDIR stands for.
    EXPECT_EQ(error.code(), ENOTDIR);
  }
  EXPECT_EQ(tree.readFile("Show/00_Docs"), "not a folder");
}

}  // namespace
}  // namespace ardentwick
