/*
 * Checks how a project's file records are folded back into one summary per card and kind, and how
 * such a summary gives its id, title and folder. The tests build records in memory with record(),
 * wrap them with stateWith() and compare what OffloadHistory::cards() returns with summaries made
 * directly by card(). The id test also writes files and runs md5sum, so it needs that program on
 * the machine. The last two tests skip the records and ask a summary for its folder under a root,
 * including for recorded places that must give none.
 */
#include "engine/offload/offload_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/recorded_cards.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// Gives every record the same date and the same sixteen-digit text, so a test can't rely on those
// to tell files apart. Path, size, kind, place and the verified flag are what vary.
FileRecord record(std::string path, std::int64_t size, std::optional<MediaKind> kind,
                  std::string day, std::string camera, std::string card, bool verified = true) {
  return FileRecord(std::move(path), size, Date{}, "0123456789abcdef", std::move(day),
                    std::move(camera), std::move(card), verified, kind, std::nullopt);
}

// The records keep the order given here, so a test decides the order in which cards() meets them.
ProjectState stateWith(std::vector<FileRecord> records) {
  return ProjectState("Shoot", Date{}, Date{}, BackupScope::wholeProject, {}, std::move(records));
}

// Some loops below name a variable card, which hides this function inside their bodies.
OffloadedCard card(MediaKind kind, std::string day, std::string camera, std::string name,
                   std::int64_t fileCount, std::int64_t bytes, bool verified) {
  return testing::offloadedCard(kind, std::move(day), std::move(camera), std::move(name), fileCount,
                                bytes, verified);
}

std::string hexOf(const Uuid& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : id.bytes()) {
    // High half first and in lower case, to match what md5sum prints: 0xA7 gives kDigits[10], 'a',
    // then kDigits[7], '7'.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

constexpr const char* kDay = "Day01_2024-05-01";

// A card is split by kind, so its video and photo files give two summaries. Records without a kind
// are left out altogether, which is why the 7 bytes of old.mov are missing from 100 + 200 = 300.
// One unverified record makes the whole half unverified.
TEST(OffloadHistory, GroupsRecordsIntoCardHalves) {
  struct Case {
    const char* name;
    std::vector<FileRecord> records;
    std::vector<OffloadedCard> expected;
  };
  // The sizes 1, 2, 4 and 8 in the last case add up differently for every combination, so a wrong
  // merge shows which records were joined: a total of 5 would mean the first and the third. The
  // expected order counts too, since whole vectors are compared.
  const Case cases[] = {
      {"no records", {}, {}},
      {"records without a kind",
       {record("A.MOV", 10, std::nullopt, kDay, "A-Cam", "Card01"),
        record("B.MOV", 10, std::nullopt, kDay, "A-Cam", "Card02")},
       {}},
      {"one card",
       {record("A.MOV", 100, MediaKind::video, kDay, "A-Cam", "Card01"),
        record("B.MOV", 200, MediaKind::video, kDay, "A-Cam", "Card01"),
        record("old.mov", 7, std::nullopt, kDay, "A-Cam", "Card01")},
       {card(MediaKind::video, kDay, "A-Cam", "Card01", 2, 300, true)}},
      {"a path recorded twice counts once for files and twice for bytes",
       {record("A.MOV", 100, MediaKind::video, kDay, "A-Cam", "Card01"),
        record("A.MOV", 50, MediaKind::video, kDay, "A-Cam", "Card01")},
       {card(MediaKind::video, kDay, "A-Cam", "Card01", 1, 150, true)}},
      {"one unverified record",
       {record("X.WAV", 5, MediaKind::audio, kDay, "Audio-F8n", "Card01"),
        record("Y.WAV", 5, MediaKind::audio, kDay, "Audio-F8n", "Card01", false),
        record("Z.WAV", 5, MediaKind::audio, kDay, "Audio-F8n", "Card01")},
       {card(MediaKind::audio, kDay, "Audio-F8n", "Card01", 3, 15, false)}},
      {"video and photo halves of one card",
       {record("C0001.MP4", 1000, MediaKind::video, kDay, "A-Cam", "Card01"),
        record("IMG_0001.JPG", 20, MediaKind::photo, kDay, "A-Cam", "Card01"),
        record("C0002.MP4", 1000, MediaKind::video, kDay, "A-Cam", "Card01")},
       {card(MediaKind::video, kDay, "A-Cam", "Card01", 2, 2000, true),
        card(MediaKind::photo, kDay, "A-Cam", "Card01", 1, 20, true)}},
      {"any field tells cards apart",
       {record("A", 1, MediaKind::video, kDay, "A-Cam", "Card01"),
        record("A", 2, MediaKind::video, kDay, "A-Cam", "Card02"),
        record("A", 4, MediaKind::video, kDay, "B-Cam", "Card01"),
        record("A", 8, MediaKind::video, "Day02_2024-05-02", "A-Cam", "Card01")},
       {card(MediaKind::video, kDay, "A-Cam", "Card01", 1, 1, true),
        card(MediaKind::video, kDay, "A-Cam", "Card02", 1, 2, true),
        card(MediaKind::video, kDay, "B-Cam", "Card01", 1, 4, true),
        card(MediaKind::video, "Day02_2024-05-02", "A-Cam", "Card01", 1, 8, true)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OffloadHistory::cards(stateWith(c.records)), c.expected);
  }
}

// Numbers in names are compared as characters, not as values: Day100 comes before Day99 and
// Card100 before Card99, because '1' sorts before '9'. A-Cam comes before Audio-F8n because '-'
// sorts before 'u'.
TEST(OffloadHistory, SortsByDayCameraAndCardAsText) {
  const std::vector<std::vector<std::string>> places = {
      {"Day99_2024-05-01", "A-Cam", "Card01"},      {"Day100_2024-08-09", "B-Cam", "Card01"},
      {"Day100_2024-08-09", "A-Cam", "Card99"},     {"Day100_2024-08-09", "A-Cam", "Card100"},
      {"Day100_2024-08-09", "Audio-F8n", "Card01"}, {"Day02_2024-04-01", "A-Cam", "Card01"},
  };
  std::vector<FileRecord> records;
  for (const auto& place : places) {
    // Each place is different, so six records must come back as six cards, and the titles then
    // show the order alone.
    records.push_back(record("A.MOV", 1, MediaKind::video, place[0], place[1], place[2]));
  }
  std::vector<std::string> titles;
  for (const OffloadedCard& card : OffloadHistory::cards(stateWith(records))) {
    titles.push_back(card.title());
  }
  EXPECT_EQ(titles, (std::vector<std::string>{
                        "Day02_2024-04-01 \u203A A-Cam \u203A Card01",
                        "Day100_2024-08-09 \u203A A-Cam \u203A Card100",
                        "Day100_2024-08-09 \u203A A-Cam \u203A Card99",
                        "Day100_2024-08-09 \u203A Audio-F8n \u203A Card01",
                        "Day100_2024-08-09 \u203A B-Cam \u203A Card01",
                        "Day99_2024-05-01 \u203A A-Cam \u203A Card01",
                    }));
}

// The id is the MD5 of kind, day, camera and card joined by the unit separator.
TEST(OffloadHistory, IdsAreTheMd5OfTheCardsPlace) {
  struct Case {
    MediaKind kind;
    const char* day;
    const char* camera;
    const char* card;
  };
  // The first two cases differ in kind only, which the last check of this test relies on. The
  // fourth has a letter outside ASCII, so the digest has to cover the bytes of the text as stored.
  const Case cases[] = {
      {MediaKind::video, kDay, "A-Cam", "Card03"},
      {MediaKind::photo, kDay, "A-Cam", "Card03"},
      {MediaKind::audio, "Day12_2025-01-31", "Audio-F8n", "Card01"},
      {MediaKind::video, kDay, "\u00C9-Cam", "Card100"},
  };
  TempTree tree;
  std::vector<FileRecord> records;
  for (const Case& c : cases) {
    // Starting from a std::string makes each + a concatenation; two plain character pointers can't
    // be added.
    const std::string text = std::string(MediaKinds::toRaw(c.kind)) + "\x1f" + c.day + "\x1f" +
                             c.camera + "\x1f" + c.card;
    SCOPED_TRACE(text);
    const fs::path file = tree.writeFile("text", text);
    // md5sum prints 32 hex digits and then the file name, so the first 32 characters are the
    // digest.
    const std::string sum = testing::runCommandOrThrow({"md5sum", file.string()}).substr(0, 32);
    EXPECT_EQ(hexOf(OffloadedCard::stableId(c.kind, c.day, c.camera, c.card)), sum);
    records.push_back(record("A.MOV", 1, c.kind, c.day, c.camera, c.card));
  }

  // The ids stay when the records come back in another order, from another drive.
  std::vector<OffloadedCard> cards = OffloadHistory::cards(stateWith(records));
  // The first list was made before this reversal, so the two results come from opposite record
  // orders.
  std::reverse(records.begin(), records.end());
  std::vector<OffloadedCard> reloaded = OffloadHistory::cards(stateWith(records));
  // Must hold before cards[0] and cards[1] are read below, hence an assertion that ends the test.
  ASSERT_EQ(cards.size(), std::size(cases));
  for (const OffloadedCard& card : cards) {
    SCOPED_TRACE(card.title());
    EXPECT_EQ(card.id, OffloadedCard::stableId(card.kind, card.day, card.camera, card.card));
    // This looks for an equal card, not just an equal id, so the other compared fields have to
    // survive the new order as well.
    EXPECT_NE(std::find(reloaded.begin(), reloaded.end(), card), reloaded.end());
  }
  // Sorting puts the two Day01, A-Cam, Card03 halves first, ahead of the other camera and of
  // Day12, so these are ids of places that differ in kind alone.
  EXPECT_NE(cards[0].id, cards[1].id);
}

// The kind picks the captured-media folder, and day, camera and card are appended in that order.
// The title leaves the kind out, so it is the same for all three cases.
TEST(OffloadedCard, FoldersFollowTheKind) {
  const fs::path root = "/media/crew/Drive/Shoot";
  struct Case {
    MediaKind kind;
    const char* folder;
  };
  const Case cases[] = {
      {MediaKind::video,
       "/media/crew/Drive/Shoot/01_Footage/01_Captured/Day01_2024-05-01/A-Cam/"
       "Card03"},
      {MediaKind::audio,
       "/media/crew/Drive/Shoot/02_Audio/01_Captured/Day01_2024-05-01/A-Cam/"
       "Card03"},
      {MediaKind::photo, "/media/crew/Drive/Shoot/03_GFX/02_Photos/Day01_2024-05-01/A-Cam/Card03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(MediaKinds::toRaw(c.kind));
    const OffloadedCard offloaded = card(c.kind, kDay, "A-Cam", "Card03", 1, 1, true);
    // folder() gives an optional, so this check also fails when no folder is returned.
    EXPECT_EQ(offloaded.folder(root), fs::path(c.folder));
    EXPECT_EQ(offloaded.title(), "Day01_2024-05-01 \u203A A-Cam \u203A Card03");
  }
}

// Both answers must agree for every listed place: a caller that doesn't ask hasSafeLocation()
// first still gets no path it could open or delete.
TEST(OffloadedCard, UnsafeRecordedNamesGiveNoFolder) {
  const fs::path root = "/media/crew/Drive/Shoot";
  for (const testing::RecordedPlace& c : testing::unsafeRecordedPlaces(kDay)) {
    SCOPED_TRACE(c.day + "|" + c.camera + "|" + c.card);
    const OffloadedCard offloaded = card(MediaKind::video, c.day, c.camera, c.card, 1, 1, true);
    EXPECT_FALSE(offloaded.hasSafeLocation());
    EXPECT_EQ(offloaded.folder(root), std::nullopt);
  }
}

}  // namespace
}  // namespace ardentwick
