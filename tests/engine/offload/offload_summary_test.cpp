/*
 * Checks the summary that describes one finished card copy for its reports. The summary is built
 * either from a fresh copy result with `of` or from stored file records with `ofRecords`. Both
 * take day, group and card from the same kind of plan, so one test holds a file rebuilt from its
 * record against the same file as copied. The base file name and the hash question are then asked
 * of the built data.
 */
#include "engine/offload/offload_summary.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/engine/reports/report_fixtures.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::at;
using testing::copiedFile;

// The plan always has two destinations, the second under /media/b, so a failure on one drive can
// be told from a failure on both. Only the day index varies between tests.
CardPlan planFor(std::int64_t dayIndex) {
  return CardPlan(
      Layout::DayFolder{dayIndex, "2024-05-01"}, "A-Cam", "Card02",
      {"/media/a/Show/01_Footage/01_Captured/x", "/media/b/Show/01_Footage/01_Captured/x"},
      MediaKind::video);
}

TEST(OffloadSummary, Of_DerivesNamesFromPlanAndKeepsResultInOrder) {
  const fs::path backup = "/media/b/Show/card";
  // The names are out of alphabetical order on purpose: a summary that sorted its files would no
  // longer equal this result.
  CardCopyResult result{{copiedFile("b.mov", 2, 0x2),
                         testing::mismatchedFile("a.mov", 1, 0x1, backup),
                         copiedFile("c.mov", 3, 0x3)}};

  OffloadSummary summary = OffloadSummary::of(
      "Northern Lights", planFor(3), CardType::canonRaw, "EOS_DIGITAL", result,
      {"Main", "Offline drive"}, at("2024-05-01T10:00:00Z"), at("2024-05-01T09:00:00Z"));

  EXPECT_EQ(summary.projectName, "Northern Lights");
  // The day index is padded to two digits and joined to the date, so 3 with 2024-05-01 gives
  // Day03_2024-05-01.
  EXPECT_EQ(summary.day, "Day03_2024-05-01");
  EXPECT_EQ(summary.group, "A-Cam");
  EXPECT_EQ(summary.card, "Card02");
  EXPECT_EQ(summary.cardType, CardType::canonRaw);
  EXPECT_EQ(summary.sourceVolumeName, "EOS_DIGITAL");
  EXPECT_EQ(summary.destinations, (std::vector<std::string>{"Main", "Offline drive"}));
  // The start lies an hour after the finish here, so this also shows that both times are carried
  // over as given, neither swapped nor clamped.
  EXPECT_EQ(summary.startedAt, at("2024-05-01T10:00:00Z"));
  EXPECT_EQ(summary.finishedAt, at("2024-05-01T09:00:00Z"));
  // One file failed on one of two drives: not verified, and its result is kept unchanged.
  EXPECT_EQ(summary.files, result.files);
  EXPECT_FALSE(summary.verified);
  EXPECT_EQ(summary.baseFileName(), "Day03_2024-05-01_A-Cam_Card02");
}

// The reports of a card whose finish step was interrupted are rebuilt from its records: the
// same files, sizes, dates and hashes a report of the copy would list.
TEST(OffloadSummary, OfRecords_ListsTheRecordedFilesAsTheCopyDid) {
  const CardPlan plan = planFor(3);
  const Date modified = at("2024-05-01T08:00:00Z");
  // Every record gets size 10 and the same modified date, because the first one must later equal a
  // copied file built with those values.
  auto record = [&](std::string path, std::string hash, bool verified,
                    std::vector<std::string> copies) {
    return FileRecord(std::move(path), 10, modified, std::move(hash), "Day03_2024-05-01", "A-Cam",
                      "Card02", verified, MediaKind::video, std::move(copies));
  };
  const std::vector<FileRecord> records = {
      record("a.mov", "0000000000000abc", true, {"U1:/show", "U2:/show"}),
      record("b.mov", "00000000000000ff", false, {"U1:/show"}),
      record("c.mov", "not a hash", false, {"U1:/show", "U2:/show"}),
  };
  // The drive keys stand in the same order as the plan's destinations. The record of b.mov lacks
  // U2:/show, the key at index 1, so its failure is reported as plan.destinations[1].
  OffloadSummary summary = OffloadSummary::ofRecords(
      "P", plan, CardType::sony, "Untitled", records, {"U1:/show", "U2:/show"}, {"Main", "Backup"},
      at("2024-05-01T09:00:00Z"), at("2024-05-01T10:00:00Z"));

  OffloadSummary copied = OffloadSummary::of(
      "P", plan, CardType::sony, "Untitled",
      CardCopyResult{{copiedFile("a.mov", 10, 0xabc, modified)}}, {"Main", "Backup"},
      at("2024-05-01T09:00:00Z"), at("2024-05-01T10:00:00Z"));
  ASSERT_EQ(summary.files.size(), 3u);
  EXPECT_EQ(summary.files[0], copied.files[0]);
  // The recorded hash is text in hexadecimal: 00000000000000ff is read back as the number 255.
  EXPECT_EQ(summary.files[1].xxh64, 0xffu);
  EXPECT_EQ(summary.files[1].failedDestinations, std::vector<fs::path>{plan.destinations[1]});
  EXPECT_TRUE(OffloadSummary::hasHash(summary.files[1]));
  // A record not verified whose copies name every drive: which one failed is not known.
  EXPECT_EQ(summary.files[2].failedDestinations, plan.destinations);
  // Text that cannot be read as a digest leaves the file without a hash, while b.mov above keeps
  // its hash although a copy is missing.
  EXPECT_FALSE(OffloadSummary::hasHash(summary.files[2]));
  EXPECT_FALSE(summary.verified);
  EXPECT_EQ(summary.destinations, (std::vector<std::string>{"Main", "Backup"}));
  EXPECT_EQ(summary.baseFileName(), "Day03_2024-05-01_A-Cam_Card02");
}

TEST(OffloadSummary, Of_EmptyResultIsVerifiedAndLongDayIndexKeepsDigits) {
  // With no files there is none that failed, so the summary counts as verified. Two digits are a
  // minimum width for the day: index 100 is written in full.
  OffloadSummary summary = OffloadSummary::of("P", planFor(100), CardType::unknown, "Folder",
                                              CardCopyResult{}, {}, Date{}, Date{});
  EXPECT_TRUE(summary.files.empty());
  EXPECT_TRUE(summary.verified);
  EXPECT_EQ(summary.day, "Day100_2024-05-01");
}

TEST(OffloadSummary, BaseFileName_FollowsChangedCard) {
  OffloadSummary summary = OffloadSummary::of("P", planFor(3), CardType::sony, "Card",
                                              CardCopyResult{}, {"Main"}, Date{}, Date{});
  OffloadSummary photos = summary;
  // The base name is put together from the current fields on each call, so a copy with another
  // card name needs no further update. Restoring the card makes both summaries equal again.
  photos.card += "_Photos";
  EXPECT_EQ(photos.baseFileName(), "Day03_2024-05-01_A-Cam_Card02_Photos");
  photos.card = summary.card;
  EXPECT_EQ(photos, summary);
}

TEST(OffloadSummary, HasHash_DecidedByUnreadableProblemNotByDigest) {
  const fs::path drive = "/media/a/Show/card";
  // Zero is a possible xxh64 value, so it cannot serve as a sign for a missing hash.
  FileResult zeroDigest = copiedFile("zero.mov", 1, 0);
  FileResult mismatch = testing::mismatchedFile("m.mov", 1, 0x5, drive);
  FileResult unreadable = testing::unreadableFile("u.mov", 1, {drive});
  FileResult unreadableWithDigest = unreadable;
  // A digest left on an unreadable file must not bring its hash back: the recorded problem
  // decides, not the number.
  unreadableWithDigest.xxh64 = 0x1234;
  EXPECT_TRUE(OffloadSummary::hasHash(zeroDigest));
  EXPECT_TRUE(OffloadSummary::hasHash(mismatch));
  EXPECT_FALSE(OffloadSummary::hasHash(unreadable));
  EXPECT_FALSE(OffloadSummary::hasHash(unreadableWithDigest));
}

}  // namespace
}  // namespace ardentwick
