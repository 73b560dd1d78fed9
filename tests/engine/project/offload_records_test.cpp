/*
 * Checks how OffloadRecords::records turns a card's copy result and its plan into file records:
 * which files get one, which drives it lists as holding a copy, and where its fields come from.
 * The fixture makes two project roots, standing for two drives, and a photo plan with a card
 * folder on each. result() builds one file's outcome with the failures and skips a test asks for.
 * A record's copies are the plan's destinations less those that failed or were skipped.
 */
#include "engine/project/offload_records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/project/layout.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;

// The parsed value is dereferenced unchecked, so pass only valid ISO 8601 text.
Date at(std::string_view iso) { return *dates::parseIso8601(iso); }

class OffloadRecordsTest : public ::testing::Test {
 protected:
  OffloadRecordsTest()
      : m_rootA(m_tree.makeFolder("A/Show")),
        m_rootB(m_tree.makeFolder("B/Show")),
        m_plan(Layout::DayFolder{3, "2024-05-01"}, "A-Cam", "Card07",
               {cardFolder(m_rootA), cardFolder(m_rootB)}, MediaKind::photo) {}

  // Static, so the constructor can call it while m_plan is being built. The day, group and card
  // written here must match those given to m_plan, because location() is compared with this path.
  static fs::path cardFolder(const fs::path& root) {
    return Layout::capturedRoot(root, MediaKind::photo) / "Day03_2024-05-01" / "A-Cam" / "Card07";
  }

  FileResult result(std::string path, std::vector<fs::path> failed = {},
                    std::vector<fs::path> skippedOn = {}, bool skipped = false) {
    FileResult file;
    // The extra 321 microseconds are there to be dropped: the record's modified time is expected
    // in whole milliseconds.
    file.file = SourceFile{std::move(path), 4096,
                           at("2024-05-01T09:30:15.250Z") + std::chrono::microseconds{321}};
    file.xxh64 = 0xfeedULL;
    file.skipped = skipped;
    // Must come before the move below, which empties `failed`.
    for (const fs::path& folder : failed) file.problems[folder] = FileProblem::writeFailed;
    file.failedDestinations = std::move(failed);
    file.skippedOn = std::move(skippedOn);
    return file;
  }

  // Members are initialized in declaration order: the roots are made in m_tree, and m_plan is
  // built from the roots.
  testing::TempTree m_tree;
  fs::path m_rootA;
  fs::path m_rootB;
  CardPlan m_plan;
};

TEST_F(OffloadRecordsTest, CopiesListTheDrivesThatNowHoldAVerifiedCopy) {
  const std::string idA = DestinationIdentity::of(m_rootA);
  const std::string idB = DestinationIdentity::of(m_rootB);
  // With equal identities the expected lists could not tell one drive from the other.
  ASSERT_NE(idA, idB);
  const fs::path folderA = cardFolder(m_rootA), folderB = cardFolder(m_rootB);

  CardCopyResult copy;
  copy.files = {
      result("DCIM/everywhere.jpg"),
      result("DCIM/failed-on-b.jpg", {folderB}),
      result("DCIM/failed-everywhere.jpg", {folderA, folderB}),
      // A new-clips-only job: the copy on B was already there and left alone.
      result("DCIM/already-on-b.jpg", {}, {folderB}),
      result("DCIM/everywhere-before.jpg", {}, {folderA, folderB}, /*skipped=*/true),
      // The same folders spelled with a trailing slash and a "." still match.
      result("DCIM/spelled.jpg", {folderB.string() + "/"}, {fs::path(folderA) / "."}),
  };
  struct Expected {
    std::string path;
    bool verified;
    std::vector<std::string> copies;
  };
  // Five records for six files: the one skipped everywhere gets none. One failed destination is
  // enough to clear `verified`, while a skip does not, so already-on-b.jpg is verified though it
  // lists drive A alone. For spelled.jpg both folders are recognized, B as failed and A as
  // skipped, which leaves no copies.
  const std::vector<Expected> expected = {
      {"DCIM/everywhere.jpg", true, {idA, idB}}, {"DCIM/failed-on-b.jpg", false, {idA}},
      {"DCIM/failed-everywhere.jpg", false, {}}, {"DCIM/already-on-b.jpg", true, {idA}},
      {"DCIM/spelled.jpg", false, {}},
  };

  std::vector<FileRecord> records = OffloadRecords::records(copy, m_plan);
  ASSERT_EQ(records.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(records[i].relativePath, expected[i].path);
    EXPECT_EQ(records[i].verified, expected[i].verified);
    EXPECT_EQ(records[i].copies, expected[i].copies);
  }
}

TEST_F(OffloadRecordsTest, FieldsComeFromTheFileAndThePlan) {
  CardCopyResult copy;
  copy.files = {result("DCIM/100/IMG_0001.JPG")};
  copy.files[0].xxh64 = 0xabULL;
  std::vector<FileRecord> records = OffloadRecords::records(copy, m_plan);
  ASSERT_EQ(records.size(), 1u);
  const FileRecord& record = records[0];
  EXPECT_EQ(record.relativePath, "DCIM/100/IMG_0001.JPG");
  EXPECT_EQ(record.size, 4096);
  EXPECT_EQ(record.modified, at("2024-05-01T09:30:15.250Z"));
  // The hash is written as 16 hex digits with leading zeros.
  EXPECT_EQ(record.xxh64, "00000000000000ab");
  EXPECT_EQ(record.day, "Day03_2024-05-01");
  EXPECT_EQ(record.camera, "A-Cam");
  EXPECT_EQ(record.card, "Card07");
  EXPECT_EQ(record.kind, MediaKind::photo);
  EXPECT_EQ(record.location(m_rootA), cardFolder(m_rootA) / "DCIM/100/IMG_0001.JPG");

  EXPECT_TRUE(OffloadRecords::records(CardCopyResult{}, m_plan).empty());
}

}  // namespace
}  // namespace ardentwick
