#include "engine/offload/unfinished_cards.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/copy/xxh64.h"
#include "engine/platform/date.h"
#include "engine/project/layout.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempTree;

Date at(double secondsSince1970) { return *dates::fromSecondsSince1970(secondsSince1970); }

SourceFile file(std::string path, std::int64_t size, double modified) {
  return SourceFile{std::move(path), size, at(modified)};
}

std::string hashText(std::string_view bytes) {
  XXH64 hash;
  hash.update(bytes.data(), bytes.size());
  return XXH64::hex(hash.digest());
}

TEST(UnfinishedCardsFingerprint, HashesOneLinePerFileInPathOrder) {
  EXPECT_EQ(UnfinishedCards::fingerprint({}), hashText(""));
  EXPECT_EQ(UnfinishedCards::fingerprint({}), "ef46db3751d8e999");

  // Whole seconds get ".0"; a fraction keeps its shortest digits; no exponent.
  std::vector<SourceFile> files = {file("CLIP/B.MOV", 2048, 1700000000.25),
                                   file("CLIP/A.MOV", 10, 1700000000)};
  EXPECT_EQ(UnfinishedCards::fingerprint(files),
            hashText("CLIP/A.MOV\t10\t1700000000.0\nCLIP/B.MOV\t2048\t1700000000.25\n"));
  EXPECT_EQ(UnfinishedCards::fingerprint({file("x", 0, 0)}), hashText("x\t0\t0.0\n"));
  EXPECT_EQ(UnfinishedCards::fingerprint({file("x", 1, 1.5e-3)}), hashText("x\t1\t0.0015\n"));
  EXPECT_EQ(UnfinishedCards::fingerprint({SourceFile{"x", 1, dates::distantPast()}}),
            hashText("x\t1\t-62135596800.0\n"));
}

TEST(UnfinishedCardsFingerprint, DependsOnEveryFileButNotOnTheirOrder) {
  const std::vector<SourceFile> base = {file("A001.MOV", 100, 1700000000),
                                        file("A002.MOV", 200, 1700000001.5),
                                        file("SUB/A003.MOV", 300, 1700000002)};
  const std::string original = UnfinishedCards::fingerprint(base);
  EXPECT_EQ(original.size(), 16u);

  std::vector<SourceFile> shuffled = {base[2], base[0], base[1]};
  EXPECT_EQ(UnfinishedCards::fingerprint(shuffled), original);
  std::reverse(shuffled.begin(), shuffled.end());
  EXPECT_EQ(UnfinishedCards::fingerprint(shuffled), original);

  struct Change {
    const char* name;
    std::vector<SourceFile> files;
  };
  std::vector<Change> changes = {
      {"size", {file("A001.MOV", 101, 1700000000), base[1], base[2]}},
      {"time", {file("A001.MOV", 100, 1700000000.000001), base[1], base[2]}},
      {"path", {file("A001.mov", 100, 1700000000), base[1], base[2]}},
      {"added", {base[0], base[1], base[2], file("A004.MOV", 1, 1)}},
      {"removed", {base[0], base[1]}},
  };
  for (const Change& change : changes) {
    EXPECT_NE(UnfinishedCards::fingerprint(change.files), original) << change.name;
  }

  // Canonically equal names in both spellings still give one order.
  std::vector<SourceFile> spellings = {file("caf\u00e9", 1, 1), file("cafe\u0301", 2, 1)};
  std::vector<SourceFile> swapped = {spellings[1], spellings[0]};
  EXPECT_EQ(UnfinishedCards::fingerprint(spellings), UnfinishedCards::fingerprint(swapped));
}

TEST(UnfinishedCardsMarkerUrl, NamesKindDayGroupAndCardUnderTheProjectRoot) {
  struct Case {
    fs::path cardFolder;
    MediaKind kind;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"/d/P/01_Footage/01_Captured/Day01_2024-05-01/A-Cam/Card03", MediaKind::video,
       "/d/P/00_Docs/.qova-offload/unfinished/video_Day01_2024-05-01_A-Cam_Card03.json"},
      {"/d/P/03_GFX/02_Photos/Day01_2024-05-01/A-Cam/Card03/", MediaKind::photo,
       "/d/P/00_Docs/.qova-offload/unfinished/photo_Day01_2024-05-01_A-Cam_Card03.json"},
      {"/d/P/02_Audio/01_Captured/./Day02_2024-05-02/x/../Audio-F8n/Card01", MediaKind::audio,
       "/d/P/00_Docs/.qova-offload/unfinished/audio_Day02_2024-05-02_Audio-F8n_Card01.json"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnfinishedCards::markerURL(c.cardFolder, c.kind), c.expected) << c.cardFolder;
  }
}

// A project root with card folders planned for one day and group.
class UnfinishedCardsOnDisk : public ::testing::Test {
 protected:
  static constexpr const char* kFingerprint = "0123456789abcdef";

  fs::path root(int index) const { return m_tree.at("Drive" + std::to_string(index) + "/P"); }

  CardPlan plan(const std::string& card, MediaKind kind = MediaKind::video,
                std::vector<int> drives = {1}) const {
    std::vector<fs::path> destinations;
    for (int drive : drives) {
      destinations.push_back(Layout::capturedRoot(root(drive), kind) / "Day01_2024-05-01" /
                             "A-Cam" / card);
    }
    return CardPlan({1, "2024-05-01"}, "A-Cam", card, destinations, kind);
  }

  // Writes a marker by hand, as a drive may hold it.
  void writeMarker(int drive, const std::string& name, const json& value) {
    m_tree.writeFile(root(drive) / UnfinishedCards::kFolder / name, value.dump());
  }

  json markerJson(const std::string& card, const std::string& fingerprint, double startedAt,
                  const std::string& kind = "video") const {
    return json{{"fingerprint", fingerprint}, {"kind", kind},     {"dayIndex", 1},
                {"dateString", "2024-05-01"}, {"group", "A-Cam"}, {"card", card},
                {"startedAt", startedAt}};
  }

  // A card folder that an interrupted copy left, with its marker written at `startedAt`.
  void leaveCard(int drive, const std::string& card, const std::string& fingerprint,
                 double startedAt) {
    fs::path folder = plan(card, MediaKind::video, {drive}).destinations[0];
    m_tree.makeFolder(folder);
    m_tree.writeFile(folder / "A001.MOV", "partial");
    writeMarker(drive, "video_Day01_2024-05-01_A-Cam_" + card + ".json",
                markerJson(card, fingerprint, startedAt));
  }

  TempTree m_tree;
};

TEST_F(UnfinishedCardsOnDisk, MarkWritesARecordThatListingReadsBack) {
  m_tree.makeFolder(root(1));
  const CardPlan video = plan("Card03");
  const CardPlan photo = plan("Card03", MediaKind::photo);
  const Date before = dates::now();
  UnfinishedCards::mark(video.destinations[0], kFingerprint, video);
  UnfinishedCards::mark(photo.destinations[0], "fedcba9876543210", photo);
  const Date after = dates::now();

  const fs::path videoMarker = UnfinishedCards::markerURL(video.destinations[0], MediaKind::video);
  ASSERT_TRUE(fs::is_regular_file(videoMarker));
  EXPECT_EQ(videoMarker.filename(), "video_Day01_2024-05-01_A-Cam_Card03.json");
  EXPECT_TRUE(
      fs::is_regular_file(UnfinishedCards::markerURL(photo.destinations[0], MediaKind::photo)));

  json written = json::parse(m_tree.readFile(videoMarker));
  EXPECT_EQ(written.size(), 7u);
  EXPECT_EQ(written["fingerprint"], kFingerprint);
  EXPECT_EQ(written["kind"], "video");
  EXPECT_EQ(written["dayIndex"], 1);
  EXPECT_EQ(written["dateString"], "2024-05-01");
  EXPECT_EQ(written["group"], "A-Cam");
  EXPECT_EQ(written["card"], "Card03");
  ASSERT_TRUE(written["startedAt"].is_number());

  std::vector<UnfinishedCard> listed = UnfinishedCards::markers(root(1));
  ASSERT_EQ(listed.size(), 2u);
  auto videoRecord = std::find_if(listed.begin(), listed.end(), [](const UnfinishedCard& m) {
    return m.kind == MediaKind::video;
  });
  ASSERT_NE(videoRecord, listed.end());
  EXPECT_EQ(*videoRecord, UnfinishedCard(kFingerprint, video, videoRecord->startedAt));
  EXPECT_GE(videoRecord->startedAt, before - std::chrono::milliseconds(1));
  EXPECT_LE(videoRecord->startedAt, after + std::chrono::milliseconds(1));

  // A later mark replaces the file and nothing else is left in the folder.
  UnfinishedCards::mark(video.destinations[0], "1111111111111111", video);
  listed = UnfinishedCards::markers(root(1));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(
      std::count_if(listed.begin(), listed.end(),
                    [](const UnfinishedCard& m) { return m.fingerprint == "1111111111111111"; }),
      1);
  EXPECT_EQ(std::distance(fs::directory_iterator(root(1) / UnfinishedCards::kFolder),
                          fs::directory_iterator()),
            2);
}

TEST_F(UnfinishedCardsOnDisk, MarkWithoutItsProjectFolderWritesNothing) {
  // The drive went away and left its mount folder: nothing may appear there.
  m_tree.makeFolder("Drive1");
  const CardPlan video = plan("Card01");
  UnfinishedCards::mark(video.destinations[0], kFingerprint, video);
  EXPECT_FALSE(fs::exists(root(1)));

  // A file where the marker folder should be: ignored, no throw.
  m_tree.writeFile(root(1) / "00_Docs", "not a folder");
  UnfinishedCards::mark(video.destinations[0], kFingerprint, video);
  EXPECT_TRUE(UnfinishedCards::markers(root(1)).empty());
}

TEST_F(UnfinishedCardsOnDisk, ListingSkipsWhatIsNotAWholeSafeMarker) {
  EXPECT_TRUE(UnfinishedCards::markers(root(1)).empty());  // no folder at all

  const json good = markerJson("Card01", kFingerprint, 700000000.5);
  writeMarker(1, "video_Day01_2024-05-01_A-Cam_Card01.json", good);
  json extra = markerJson("Card02", kFingerprint, 1);
  extra["note"] = "ignored";
  writeMarker(1, "extra.json", extra);
  json wholeDay = markerJson("Card05", kFingerprint, 1);
  wholeDay["dayIndex"] = 1.0;
  writeMarker(1, "whole.json", wholeDay);

  struct Broken {
    const char* key;
    json value;
  };
  const std::vector<Broken> broken = {
      {"group", "../x"},      {"group", "a/b"},           {"group", ""},
      {"card", "../x"},       {"card", "Card3x"},         {"card", "Card3"},
      {"dateString", "../x"}, {"dateString", "2024-5-1"}, {"dayIndex", -1},
      {"dayIndex", 1.5},      {"dayIndex", "1"},          {"kind", "movie"},
      {"fingerprint", 17},    {"startedAt", "yesterday"}, {"card", nullptr},
  };
  int index = 0;
  for (const Broken& b : broken) {
    json value = markerJson("Card09", kFingerprint, 1);
    if (b.value.is_null()) {
      value.erase(b.key);
    } else {
      value[b.key] = b.value;
    }
    writeMarker(1, "broken" + std::to_string(index++) + ".json", value);
  }
  writeMarker(1, "upper.JSON", markerJson("Card07", kFingerprint, 1));
  m_tree.writeFile(root(1) / UnfinishedCards::kFolder / ".hidden.json", "{not json");
  m_tree.writeFile(root(1) / UnfinishedCards::kFolder / "list.json", "[1, 2]");
  m_tree.makeFolder(root(1) / UnfinishedCards::kFolder / "folder.json");
  m_tree.makeFifo(root(1) / UnfinishedCards::kFolder / "pipe.json");

  std::vector<UnfinishedCard> listed = UnfinishedCards::markers(root(1));
  std::vector<std::string> cards;
  for (const UnfinishedCard& marker : listed) cards.push_back(marker.card);
  std::sort(cards.begin(), cards.end());
  EXPECT_EQ(cards, (std::vector<std::string>{"Card01", "Card02", "Card05"}));
  auto first = std::find_if(listed.begin(), listed.end(),
                            [](const UnfinishedCard& m) { return m.card == "Card01"; });
  ASSERT_NE(first, listed.end());
  EXPECT_EQ(first->startedAt, *dates::fromSecondsSinceReferenceDate(700000000.5));
}

TEST_F(UnfinishedCardsOnDisk, ResumeTakesTheNewestMarkerWhoseFoldersAreStillTheCards) {
  // Interrupted on both drives: both markers are candidates and lead to one plan.
  leaveCard(1, "Card02", kFingerprint, 100);
  leaveCard(2, "Card02", kFingerprint, 200);
  auto answer =
      UnfinishedCards::resume(kFingerprint, MediaKind::video, "A-Cam", {root(1), root(2)}, {}, {});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->plan, plan("Card02", MediaKind::video, {1, 2}));
  EXPECT_EQ(answer->ownFolders,
            (std::set<std::string>{plan("Card02", MediaKind::video, {1, 2}).destinations[0],
                                   plan("Card02", MediaKind::video, {1, 2}).destinations[1]}));

  // A third root without the folder is still planned, but is not owned.
  answer =
      UnfinishedCards::resume(kFingerprint, MediaKind::video, "A-Cam", {root(1), root(3)}, {}, {});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->plan, plan("Card02", MediaKind::video, {1, 3}));
  EXPECT_EQ(answer->ownFolders, std::set<std::string>{plan("Card02").destinations[0].string()});

  // Nothing for another fingerprint, kind or group, or without roots.
  EXPECT_FALSE(
      UnfinishedCards::resume("ffffffffffffffff", MediaKind::video, "A-Cam", {root(1)}, {}, {}));
  EXPECT_FALSE(UnfinishedCards::resume(kFingerprint, MediaKind::photo, "A-Cam", {root(1)}, {}, {}));
  EXPECT_FALSE(UnfinishedCards::resume(kFingerprint, MediaKind::video, "B-Cam", {root(1)}, {}, {}));
  EXPECT_FALSE(UnfinishedCards::resume(kFingerprint, MediaKind::video, "A-Cam", {}, {}, {}));
}

TEST_F(UnfinishedCardsOnDisk, ResumeRejectsRecordedReservedForeignAndVanishedCards) {
  // Newest first: Card03 is tried before Card02 and each rejection falls back to Card02.
  leaveCard(1, "Card02", kFingerprint, 100);
  leaveCard(1, "Card03", kFingerprint, 300);
  const std::vector<fs::path> roots = {root(1), root(2)};
  auto resumedCard = [&](const std::vector<FileRecord>& records,
                         const std::set<fs::path>& reserved) -> std::string {
    auto answer =
        UnfinishedCards::resume(kFingerprint, MediaKind::video, "A-Cam", roots, records, reserved);
    return answer ? answer->plan.cardFolderName : "none";
  };
  EXPECT_EQ(resumedCard({}, {}), "Card03");

  FileRecord finished("A001.MOV", 7, at(1), "0000000000000000", "Day01_2024-05-01", "A-Cam",
                      "Card03", true, MediaKind::video, std::nullopt);
  EXPECT_EQ(resumedCard({finished}, {}), "Card02");
  FileRecord withoutKind = finished;
  withoutKind.kind = std::nullopt;
  EXPECT_EQ(resumedCard({withoutKind}, {}), "Card03");
  FileRecord photoRecord = finished;
  photoRecord.kind = MediaKind::photo;
  EXPECT_EQ(resumedCard({photoRecord}, {}), "Card03");

  // Reserved on the drive where the folder does not even exist, in another letter case.
  fs::path reservedFolder = root(2) / "01_footage/01_captured/day01_2024-05-01/a-cam/card03";
  EXPECT_EQ(resumedCard({}, {reservedFolder}), "Card02");

  // Card03 exists on drive 2 with another card's marker: foreign, whatever drive 1 says.
  leaveCard(2, "Card03", "ffffffffffffffff", 50);
  EXPECT_EQ(resumedCard({}, {}), "Card02");

  // Card02 exists on drive 2 without a marker at all, holding something.
  m_tree.writeFile(plan("Card02", MediaKind::video, {2}).destinations[0] / "OTHER.MOV", "x");
  EXPECT_EQ(resumedCard({}, {}), "none");

  // A marker whose folders are gone everywhere leads nowhere.
  fs::remove_all(root(2));
  fs::remove_all(plan("Card02").destinations[0]);
  fs::remove_all(plan("Card03").destinations[0]);
  EXPECT_EQ(UnfinishedCards::markers(root(1)).size(), 2u);
  EXPECT_EQ(resumedCard({}, {}), "none");
}

// The program killed while the first half's markers were written: drive 1 has its marker and
// a part file in Card01, drive 2 an empty Card01 and the temporary file of its marker's write.
// The card resumes into Card01 on both drives; before it runs, the part file and the temporary
// file go, and an unreadable marker or a folder holding something still keeps a card out.
TEST_F(UnfinishedCardsOnDisk, AMarkerOnSomeDrivesOnlyResumesIntoTheSameFolderEverywhere) {
  const CardPlan both = plan("Card01", MediaKind::video, {1, 2});
  m_tree.makeFolder(both.destinations[0]);
  m_tree.writeFile(both.destinations[0] / "CLIP/.A001.MOV.qovapart", "partial");
  writeMarker(1, "video_Day01_2024-05-01_A-Cam_Card01.json",
              markerJson("Card01", kFingerprint, 100));
  m_tree.makeFolder(both.destinations[1]);
  const fs::path temporary =
      root(2) / UnfinishedCards::kFolder / ".video_Day01_2024-05-01_A-Cam_Card01.json.k3j2.tmp";
  m_tree.writeFile(temporary, "{\"fingerp");
  const fs::path otherTemporary =
      root(2) / UnfinishedCards::kFolder / ".video_Day01_2024-05-01_A-Cam_Card02.json.k3j2.tmp";
  m_tree.writeFile(otherTemporary, "{");

  auto answer =
      UnfinishedCards::resume(kFingerprint, MediaKind::video, "A-Cam", {root(1), root(2)}, {}, {});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->plan, both);
  EXPECT_EQ(answer->ownFolders,
            (std::set<std::string>{both.destinations[0].string(), both.destinations[1].string()}));

  for (const fs::path& folder : both.destinations) UnfinishedCards::sweep(folder, MediaKind::video);
  EXPECT_TRUE(testing::treeOf(both.destinations[0]) == std::vector<std::string>{"CLIP"});
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_TRUE(fs::exists(otherTemporary)) << "another card folder's write is not this card's";
  EXPECT_TRUE(fs::exists(UnfinishedCards::markerURL(both.destinations[0], MediaKind::video)));

  // A marker there that cannot be read may be another card's: no resume.
  writeMarker(2, "video_Day01_2024-05-01_A-Cam_Card01.json", json{{"fingerprint", 1}});
  EXPECT_FALSE(
      UnfinishedCards::resume(kFingerprint, MediaKind::video, "A-Cam", {root(1), root(2)}, {}, {}));
  fs::remove(UnfinishedCards::markerURL(both.destinations[1], MediaKind::video));
  // Nor does a folder without any marker that holds something.
  m_tree.writeFile(both.destinations[1] / ".A001.MOV.qovapart", "partial");
  EXPECT_FALSE(
      UnfinishedCards::resume(kFingerprint, MediaKind::video, "A-Cam", {root(1), root(2)}, {}, {}));
}

// The program killed after the record was saved and before the reports: the marker stays while
// the record holds the card. Such a card is no resume but an interrupted finish.
TEST_F(UnfinishedCardsOnDisk, ARecordedCardWhoseMarkersStayedIsAnInterruptedFinish) {
  leaveCard(1, "Card01", kFingerprint, 100);
  leaveCard(2, "Card01", kFingerprint, 200);
  leaveCard(1, "Card02", kFingerprint, 300);
  const std::vector<fs::path> roots = {root(1), root(2)};
  const FileRecord recorded("A001.MOV", 7, at(1), "0000000000000000", "Day01_2024-05-01", "A-Cam",
                            "Card01", true, MediaKind::video, std::nullopt);
  EXPECT_TRUE(
      UnfinishedCards::interrupted(kFingerprint, MediaKind::video, "A-Cam", roots, {}).empty());
  std::vector<UnfinishedCard> found =
      UnfinishedCards::interrupted(kFingerprint, MediaKind::video, "A-Cam", roots, {recorded});
  ASSERT_EQ(found.size(), 1u) << "one card folder, whatever drives carry its marker";
  EXPECT_EQ(found[0].card, "Card01");
  EXPECT_EQ(found[0].startedAt, *dates::fromSecondsSinceReferenceDate(200));
  EXPECT_EQ(UnfinishedCards::cardFolder(root(2), found[0]),
            plan("Card01", MediaKind::video, {2}).destinations[0]);
  EXPECT_TRUE(
      UnfinishedCards::interrupted(kFingerprint, MediaKind::photo, "A-Cam", roots, {recorded})
          .empty());
  EXPECT_TRUE(
      UnfinishedCards::interrupted("ffffffffffffffff", MediaKind::video, "A-Cam", roots, {recorded})
          .empty());
}

// The read calls this process has made (every read, pread and the like), from /proc/self/io.
std::uint64_t readCalls() {
  std::ifstream io("/proc/self/io");
  std::string field;
  std::uint64_t value = 0;
  while (io >> field >> value) {
    if (field == "syscr:") return value;
  }
  ADD_FAILURE() << "no read count in /proc/self/io";
  return 0;
}

// A drive holding 2,000 markers of other cards, even of this card's fingerprint: of other kinds
// and groups, of this group whose folders are gone, of a card the record holds. From a cold
// drive every marker read is a disk read (20,000 took 5 to 6 s): the card's resume and its
// interrupted finish read only the markers that may be its own, and answer as they did when
// they read them all. Listing the markers still reads every one.
TEST_F(UnfinishedCardsOnDisk, ResumeReadsOnlyTheMarkersThatMayBeTheCards) {
  leaveCard(1, "Card02", kFingerprint, 100);
  leaveCard(1, "Card03", kFingerprint, 300);
  const char* kinds[] = {"photo", "video", "audio", "video"};
  const char* groups[] = {"A-Cam", "B-Cam", "Audio-F8n", "A-Cam"};
  for (int i = 0; i < 2000; ++i) {
    const int day = 2 + i / 100;
    const std::string card = "Card" + std::to_string(10 + i % 90);
    json marker = markerJson(card, kFingerprint, 1000 + i, kinds[i % 4]);
    marker["dayIndex"] = day;
    marker["group"] = groups[i % 4];
    writeMarker(1,
                std::string(kinds[i % 4]) + "_Day" + std::to_string(day / 10) +
                    std::to_string(day % 10) + "_2024-05-01_" + groups[i % 4] + "_" + card +
                    ".json",
                marker);
  }
  ASSERT_EQ(UnfinishedCards::markers(root(1)).size(), 2002u);
  const FileRecord finished("A001.MOV", 7, at(1), "0000000000000000", "Day01_2024-05-01", "A-Cam",
                            "Card03", true, MediaKind::video, std::nullopt);

  const std::uint64_t before = readCalls();
  auto answer =
      UnfinishedCards::resume(kFingerprint, MediaKind::video, "A-Cam", {root(1)}, {finished}, {});
  std::vector<UnfinishedCard> interrupted =
      UnfinishedCards::interrupted(kFingerprint, MediaKind::video, "A-Cam", {root(1)}, {finished});
  const std::uint64_t reads = readCalls() - before;

  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->plan, plan("Card02"));
  ASSERT_EQ(interrupted.size(), 1u);
  EXPECT_EQ(interrupted[0].card, "Card03");
  EXPECT_LT(reads, 50u) << "read calls for the markers of 2 cards among 2,002";
}

// What a resumed card has on a drive already: whole files under their own names only.
TEST_F(UnfinishedCardsOnDisk, CopiedBytesCountWholeCopiesOnly) {
  const fs::path folder = plan("Card01").destinations[0];
  m_tree.writeFileOfSize(folder / "CLIP/A001.MOV", 1000);
  m_tree.writeFileOfSize(folder / "CLIP/A002.MOV", 10);
  m_tree.writeFileOfSize(folder / "CLIP/.A003.MOV.qovapart", 300);
  m_tree.makeSymlink(folder / "CLIP/A004.MOV", folder / "CLIP/A001.MOV");
  const std::vector<SourceFile> files = {
      file("CLIP/A001.MOV", 1000, 1), file("CLIP/A002.MOV", 20, 1), file("CLIP/A003.MOV", 300, 1),
      file("CLIP/A004.MOV", 1000, 1)};
  EXPECT_EQ(UnfinishedCards::copiedBytes(folder, files), 1000);
  EXPECT_EQ(UnfinishedCards::copiedBytes(plan("Card09").destinations[0], files), 0);
}

TEST_F(UnfinishedCardsOnDisk, ResumeIgnoresAMarkerNamingFoldersOutsideTheLayout) {
  // The recorded card name would lead the copy out of the group folder.
  m_tree.makeFolder(Layout::capturedRoot(root(1), MediaKind::video) / "Day01_2024-05-01/A-Cam");
  m_tree.makeFolder(Layout::capturedRoot(root(1), MediaKind::video) / "Day01_2024-05-01/x");
  writeMarker(1, "evil.json", markerJson("../x", kFingerprint, 100));
  EXPECT_TRUE(UnfinishedCards::markers(root(1)).empty());
  EXPECT_FALSE(UnfinishedCards::resume(kFingerprint, MediaKind::video, "A-Cam", {root(1)}, {}, {}));
}

// A FIFO under a marker's name would block a plain open until a writer came; a link could
// name a file anywhere. Neither is read, and neither ever hangs the listing or the resume.
TEST_F(UnfinishedCardsOnDisk, FifoAndLinkMarkersAreSkippedAtOnce) {
  leaveCard(1, "Card02", kFingerprint, 100);
  const fs::path card03 = plan("Card03").destinations[0];
  m_tree.makeFolder(card03);
  const fs::path fifoMarker = UnfinishedCards::markerURL(card03, MediaKind::video);
  m_tree.makeFifo(fifoMarker);
  const fs::path elsewhere =
      m_tree.writeFile("elsewhere.json", markerJson("Card04", kFingerprint, 500).dump());
  m_tree.makeFolder(plan("Card04").destinations[0]);
  m_tree.makeSymlink(UnfinishedCards::markerURL(plan("Card04").destinations[0], MediaKind::video),
                     elsewhere);

  std::optional<int> code = testing::runInChild(
      [&] {
        std::vector<UnfinishedCard> listed = UnfinishedCards::markers(root(1));
        if (listed.size() != 1 || listed[0].card != "Card02") return 1;
        // Card03's folder exists with an unreadable marker: it holds something else.
        auto answer =
            UnfinishedCards::resume(kFingerprint, MediaKind::video, "A-Cam", {root(1)}, {}, {});
        if (!answer || answer->plan.cardFolderName != "Card02") return 2;
        UnfinishedCards::clear(card03, kFingerprint, MediaKind::video);
        return 0;
      },
      std::chrono::seconds(20));
  ASSERT_TRUE(code.has_value()) << "a FIFO marker hung the reader";
  EXPECT_EQ(*code, 0);
}

// A card folder named by a marker that is a link (at the card or day folder) could lead the
// resumed copy off the drive: it is never resumed into.
TEST_F(UnfinishedCardsOnDisk, ResumeNeverTakesACardFolderReachedThroughALink) {
  struct Case {
    const char* name;
    std::string link;  // below the captured-media folder
  };
  const Case cases[] = {{"card folder", "Day01_2024-05-01/A-Cam/Card02"},
                        {"day folder", "Day01_2024-05-01"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(m_tree.at("Drive1"));
    fs::remove_all(m_tree.at("outside"));
    // The place the link leads to holds what a real card folder would.
    fs::path outside = m_tree.makeFolder("outside");
    fs::path outsideCard =
        m_tree.makeFolder(c.link == "Day01_2024-05-01" ? outside / "A-Cam/Card02" : outside);
    m_tree.writeFile(outsideCard / "A001.MOV", "partial");
    fs::path link = Layout::capturedRoot(root(1), MediaKind::video) / c.link;
    m_tree.makeFolder(link.parent_path());
    m_tree.makeSymlink(link, outside);
    writeMarker(1, "video_Day01_2024-05-01_A-Cam_Card02.json",
                markerJson("Card02", kFingerprint, 100));

    EXPECT_FALSE(
        UnfinishedCards::resume(kFingerprint, MediaKind::video, "A-Cam", {root(1)}, {}, {}));
  }
}

// The marker folder is made below the project root without following a link.
TEST_F(UnfinishedCardsOnDisk, MarkNeverWritesThroughALink) {
  fs::path outside = m_tree.makeFolder("outside");
  m_tree.makeFolder(root(1) / "00_Docs");
  m_tree.makeSymlink(root(1) / "00_Docs/.qova-offload", outside);
  const CardPlan video = plan("Card01");
  UnfinishedCards::mark(video.destinations[0], kFingerprint, video);
  EXPECT_TRUE(testing::namesIn(outside).empty());
}

TEST_F(UnfinishedCardsOnDisk, ClearRemovesOnlyAMarkerOfTheSameFingerprint) {
  leaveCard(1, "Card02", kFingerprint, 100);
  const fs::path folder = plan("Card02").destinations[0];
  const fs::path marker = UnfinishedCards::markerURL(folder, MediaKind::video);

  UnfinishedCards::clear(folder, "ffffffffffffffff", MediaKind::video);
  EXPECT_TRUE(fs::exists(marker));
  UnfinishedCards::clear(folder, kFingerprint, MediaKind::photo);
  EXPECT_TRUE(fs::exists(marker));
  UnfinishedCards::clear(folder, kFingerprint, MediaKind::video);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(fs::exists(folder / "A001.MOV"));
  UnfinishedCards::clear(folder, kFingerprint, MediaKind::video);  // already gone: no-op
  UnfinishedCards::clear(root(5) / "x/y/z/w/Card01", kFingerprint, MediaKind::video);
}

}  // namespace
}  // namespace ardentwick
