/*
 * Checks the decisions behind the transfers tab: which sources get a row, which cards of the
 * project are listed as earlier ones, how the day's path is shortened to fit, and what the tab
 * says when it has little to show. Helpers build file records, a project around them, sources and
 * queued halves, all in memory. A queued half is tied to a source through its id, which appears
 * both in the source's halves and as the key of the map handed to earlierCards.
 */
#include "app/views/transfers/transfers_tab_presenter.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/platform/date.h"

namespace ardentwick::TransfersTab {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PathPart; elsewhere a failed comparison would not print readable widths.
void PrintTo(const PathPart& part, std::ostream* out) {
  // Indexed by the number of the enum value, so the order here must follow the order of Shortened,
  // and a new value there needs its own text here.
  const char* sides[] = {"", " at its end", " at its start", " in its middle"};
  *out << part.width << sides[static_cast<int>(part.shortened)];
}

}  // namespace ardentwick::TransfersTab

namespace ardentwick {
namespace {

// The defaults put each file in the same day folder with 1000 bytes, so two such files add up to
// "2 KB". Cards are later formed from the day, camera, card and kind, which makes those the fields
// that matter for grouping.
FileRecord record(const std::string& path, MediaKind kind, const std::string& camera,
                  const std::string& card, bool verified = true,
                  const std::string& day = "Day01_2024-05-01", std::int64_t size = 1000) {
  return FileRecord(path, size, dates::now(), "0123456789abcdef", day, camera, card, verified, kind,
                    std::nullopt);
}

// The name "Shoot" is also the first part of the path that dayPath returns.
OpenProject project(std::vector<FileRecord> records) {
  OpenProject open;
  open.name = "Shoot";
  open.state = ProjectState("Shoot", dates::now(), dates::now(), BackupScope::wholeProject, {},
                            std::move(records));
  return open;
}

DetectedSource source(const std::string& name,
                      DetectedSource::Role role = DetectedSource::Role::card) {
  return DetectedSource(Uuid::random(), VolumeInfo("/media/" + name, name, "U", false, false, true),
                        "/media/" + name, CardType::sony, {}, MediaKind::video, role);
}

// The plan's day, number 1 on 2024-05-01, stands for the folder "Day01_2024-05-01" that record
// uses by default, so a queued card can match the recorded one.
QueuedCard queued(const Uuid& id, MediaKind kind, const std::string& camera,
                  const std::string& card) {
  QueuedCard result;
  result.id = id;
  result.plan = CardPlan(Layout::DayFolder{1, "2024-05-01"}, camera, card, {}, kind);
  return result;
}

// A connected drive that is not a card is left out, and so is a card that was removed before it
// started. "PULLED" is disconnected too but has a half, so its row stays. The rows keep the order
// of the sources.
TEST(TransfersTabPresenterTest, RowsAreCardsThatAreConnectedOrHaveStarted) {
  std::vector<DetectedSource> sources = {source("A"),
                                         source("DRIVE", DetectedSource::Role::otherDrive),
                                         source("GONE"), source("PULLED"), source("B")};
  sources[2].isConnected = false;
  sources[3].isConnected = false;
  sources[3].halves = {Uuid::random()};
  std::vector<std::string> names;
  for (const DetectedSource* row : TransfersTab::rows(sources)) names.push_back(row->name());
  EXPECT_EQ(names, (std::vector<std::string>{"A", "PULLED", "B"}));
}

// Without either the project or the day there is no path at all, not a partial one. The day number
// is padded to two digits, 3 giving "Day03".
TEST(TransfersTabPresenterTest, DayPathNeedsAProjectAndADay) {
  const Layout::DayFolder day{3, "2024-05-01"};
  EXPECT_FALSE(TransfersTab::dayPath(std::nullopt, day));
  EXPECT_FALSE(TransfersTab::dayPath(project({}), std::nullopt));
  EXPECT_EQ(TransfersTab::dayPath(project({}), day),
            (std::vector<std::string>{"Shoot", "01_Footage", "01_Captured", "Day03_2024-05-01"}));
}

// The path line's project, two middle folders and day folder, whole at 300, 70, 80 and 120
// pixels (570 in all), an ellipsis 10: where they do not fit, the line is cut in its middle
// (at 285, inside the project's name), the cut widening until the line fits; it slides towards
// the start rather than reach the day folder, which is shortened last. A short project name
// puts the middle in the folders.
TEST(TransfersTabPresenterTest, PathPartsAreCutInTheMiddleOfThePath) {
  using S = TransfersTab::Shortened;
  using Parts = std::vector<TransfersTab::PathPart>;
  struct Case {
    const char* name;
    std::vector<int> whole;
    int available;
    Parts expected;
  };
  // For 440 pixels the cut runs from 210 to 360, 75 to each side of 285. The project keeps 210
  // plus an ellipsis, 220, and the first folder, which spans 300 to 370, keeps 10 plus an
  // ellipsis, 20. For 170 with the short name the cut slides to 20 to 190: its centre is then 105,
  // inside the first folder, so that one is marked as cut in its middle and the project loses its
  // end.
  const Case cases[] = {
      {"room for all", {300, 70, 80, 120}, 570, {{300}, {70}, {80}, {120}}},
      {"more than enough", {300, 70, 80, 120}, 900, {{300}, {70}, {80}, {120}}},
      {"the project's name in its middle, an ellipsis in place of 30 pixels",
       {300, 70, 80, 120},
       540,
       {{270, S::inMiddle}, {70}, {80}, {120}}},
      {"the cut reaches the first folder: its start goes",
       {300, 70, 80, 120},
       440,
       {{220, S::inMiddle}, {20, S::atStart}, {80}, {120}}},
      {"the cut slides towards the start at the day folder",
       {300, 70, 80, 120},
       200,
       {{60, S::inMiddle}, {10, S::atStart}, {10, S::atStart}, {120}}},
      {"the day folder only when nothing else is left",
       {300, 70, 80, 120},
       100,
       {{10, S::inMiddle}, {10, S::atStart}, {10, S::atStart}, {70, S::inMiddle}}},
      {"never below an ellipsis",
       {300, 70, 80, 120},
       0,
       {{10, S::inMiddle}, {10, S::atStart}, {10, S::atStart}, {10, S::inMiddle}}},
      {"a short name: the middle lies in the second folder",
       {40, 70, 80, 120},
       250,
       {{40}, {70}, {20, S::inMiddle}, {120}}},
      {"the folders before the middle lose their ends",
       {40, 70, 80, 120},
       170,
       {{30, S::atEnd}, {10, S::inMiddle}, {10, S::atStart}, {120}}},
      {"a part narrower than an ellipsis keeps its width",
       {300, 6, 120},
       200,
       {{74, S::inMiddle}, {6}, {120}}},
      {"the day folder alone", {120}, 100, {{100, S::inMiddle}}},
      {"nothing", {}, 100, {}},
  };
  // The last argument is the width of the ellipsis. It is also the least a shortened part can
  // have, so with 0 pixels available the four parts still take 40.
  for (const Case& c : cases) {
    EXPECT_EQ(TransfersTab::pathParts(c.whole, c.available, 10), c.expected) << c.name;
  }
}

// The four records form four cards, since video and photos in the same "Card02" are separate.
// Hiding one takes two links: a listed source must hold the half's id, and that half's queued card
// must match the recorded card.
TEST(TransfersTabPresenterTest, EarlierCardsLeaveOutWhatAListedSourceIsWriting) {
  const OpenProject open = project({
      record("C0001.MP4", MediaKind::video, "A-Cam", "Card01"),
      record("C0002.MP4", MediaKind::video, "A-Cam", "Card02"),
      record("IMG_0001.JPG", MediaKind::photo, "A-Cam", "Card02"),
      record("T001.WAV", MediaKind::audio, "Audio-F8n", "Card01"),
  });
  DetectedSource writing = source("A");
  const Uuid videoHalf = Uuid::random();
  writing.halves = {videoHalf};
  std::map<Uuid, HalfEntry> halves;
  halves[videoHalf].card = queued(videoHalf, MediaKind::video, "A-Cam", "Card02");
  // A queued half of a source that is no longer listed hides nothing.
  const Uuid oldHalf = Uuid::random();
  // This half is in the map, but no source passed below holds its id, so "Card01" stays in the
  // list.
  halves[oldHalf].card = queued(oldHalf, MediaKind::video, "A-Cam", "Card01");

  auto titles = [](const std::vector<OffloadedCard>& cards) {
    std::vector<std::string> result;
    for (const OffloadedCard& card : cards) result.push_back(TransfersTab::earlierRow(card).title);
    return result;
  };
  const std::vector<OffloadedCard> cards = earlierCards(open, {writing}, halves);
  // The photo half of Card02 is its own card and is not being written.
  EXPECT_EQ(titles(cards),
            (std::vector<std::string>{"A-Cam, Card01", "A-Cam, Card02", "Audio-F8n, Card01"}));
  // Both "Card02" cards have the same title, so the kind is what tells that the photo card
  // remained and the video card was hidden.
  EXPECT_EQ(cards[1].kind, MediaKind::photo);
  // Once the source leaves the list the card is an earlier card again.
  EXPECT_EQ(earlierCards(open, {}, halves).size(), 4u);
  // No open project gives an empty list, even with halves in the map.
  EXPECT_TRUE(earlierCards(std::nullopt, {}, halves).empty());
}

// Either count above zero is enough for the list. The hint needs the first to be zero and the
// second not, so it appears within a list and not in the empty state.
TEST(TransfersTabPresenterTest, EmptyStateAndHint) {
  EXPECT_EQ(TransfersTab::content(0, 0), TransfersTab::Content::empty);
  EXPECT_EQ(TransfersTab::content(1, 0), TransfersTab::Content::list);
  EXPECT_EQ(TransfersTab::content(0, 2), TransfersTab::Content::list);
  EXPECT_TRUE(TransfersTab::showsHint(0, 2));
  EXPECT_FALSE(TransfersTab::showsHint(1, 2));
  EXPECT_FALSE(TransfersTab::showsHint(0, 0));
}

// A card is verified when all its files are: one of the two audio files is not, which changes the
// status of the whole card and adds a help text.
TEST(TransfersTabPresenterTest, EarlierRowTexts) {
  const OpenProject open = project({
      record("A.MP4", MediaKind::video, "A-Cam", "Card01", true, "Day01_2024-05-01", 1'500'000),
      record("T1.WAV", MediaKind::audio, "Audio-F8n", "Card01", true),
      record("T2.WAV", MediaKind::audio, "Audio-F8n", "Card01", false),
  });
  std::vector<OffloadedCard> cards = OffloadHistory::cards(open.state);
  ASSERT_EQ(cards.size(), 2u);
  const TransfersTab::EarlierRow video = TransfersTab::earlierRow(cards[0]);
  EXPECT_EQ(video,
            (TransfersTab::EarlierRow{"sdcard", false, "A-Cam, Card01",
                                      "Day01_2024-05-01 · 1 file · 1.5 MB", true, "Verified", ""}));
  const TransfersTab::EarlierRow audio = TransfersTab::earlierRow(cards[1]);
  EXPECT_EQ(audio.symbol, "waveform");
  EXPECT_TRUE(audio.audio);
  EXPECT_EQ(audio.detail, "Day01_2024-05-01 · 2 files · 2 KB");
  EXPECT_FALSE(audio.verified);
  EXPECT_EQ(audio.status, "Not verified on every drive");
  EXPECT_EQ(audio.statusHelp,
            "Some files didn't verify on every drive. Offload the card again to finish it.");
  // The row is built from the card's own fields, so changing the kind and the count changes the
  // symbol and "12 files", while the size stays at 1.5 MB.
  cards[0].kind = MediaKind::photo;
  cards[0].fileCount = 12;
  EXPECT_EQ(TransfersTab::earlierRow(cards[0]).symbol, "photo");
  EXPECT_EQ(TransfersTab::earlierRow(cards[0]).detail, "Day01_2024-05-01 · 12 files · 1.5 MB");
}

}  // namespace
}  // namespace ardentwick
