/*
 * Exercises ProjectRecorder, which holds one project's record in memory, works each copied card
 * into it and saves it on the project's roots. The fixture supplies two roots that already hold a
 * first record, plan() for a card folder on both, and copied() for a result without failures,
 * which tests then alter. Checks compare the returned Outcome, the recorder's state and the state
 * file on each root, whose text must equal ProjectStore::encode of the state. Later tests cover
 * drives that miss a save, a very large record, revisions, concurrent calls and when the held
 * record is copied.
 */
#include "engine/project/project_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/file_calls.h"
#include "engine/project/layout.h"
#include "engine/project/project_store.h"
#include "tests/engine/project/big_record.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using std::chrono::microseconds;

Date at(std::string_view iso) { return *dates::parseIso8601(iso); }

// Because m_start is saved on both roots before each test, a root that later misses a save can be
// recognized: its file still equals encode(m_start).
class ProjectRecorderTest : public ::testing::Test {
 protected:
  // Two project folders, each holding the project's first record as project setup leaves it:
  // the recorder saves only on folders that hold the project.
  ProjectRecorderTest()
      : m_rootA(m_tree.makeFolder("A/Show")),
        m_rootB(m_tree.makeFolder("B/Show")),
        m_start("Show", at("2024-05-01T07:00:00Z"), at("2024-05-01T07:00:00Z"),
                BackupScope::wholeProject) {
    ProjectStore::save(m_start, {m_rootA, m_rootB});
  }

  // The destinations follow the order of the roots: index 0 is on drive A and index 1 on drive B.
  // Tests that make one drive fail rely on this.
  CardPlan plan(const std::string& card, MediaKind kind = MediaKind::video,
                const std::string& group = "A-Cam") const {
    std::vector<fs::path> destinations;
    for (const fs::path& root : {m_rootA, m_rootB}) {
      destinations.push_back(Layout::capturedRoot(root, kind) / "Day01_2024-05-01" / group / card);
    }
    return CardPlan(Layout::DayFolder{1, "2024-05-01"}, group, card, destinations, kind);
  }

  // All files share one hash, so a call with another hash stands for changed bytes on the card. No
  // destination is marked failed, so each file counts as copied to the plan's whole list unless a
  // test alters the result. With `skipped` set, the files yield no records.
  static CardCopyResult copied(std::vector<std::string> paths, std::uint64_t hash = 1,
                               bool skipped = false) {
    CardCopyResult result;
    for (std::string& path : paths) {
      FileResult file;
      file.file =
          SourceFile{std::move(path), 100, at("2024-05-01T08:00:00.123Z") + microseconds{456}};
      file.xxh64 = hash;
      file.skipped = skipped;
      result.files.push_back(std::move(file));
    }
    return result;
  }

  // Keeps the order of the records, so tests can check where a replaced record ends up. An empty
  // card name selects all cards.
  std::vector<std::string> paths(const ProjectState& state, const std::string& card = {}) const {
    std::vector<std::string> found;
    for (const FileRecord& record : state.records) {
      if (card.empty() || record.card == card)
        found.push_back(record.card + ":" + record.relativePath);
    }
    return found;
  }

  // The raw text, so comparisons with encode() are byte for byte and not by parsed value.
  std::string onDisk(const fs::path& root) const {
    return m_tree.readFile(Layout::stateFile(root));
  }

  // Declared before the roots, which are made in it while the constructor runs.
  testing::TempTree m_tree;
  fs::path m_rootA;
  fs::path m_rootB;
  ProjectState m_start;
};

TEST_F(ProjectRecorderTest, RecordingSavesOnEveryDrive) {
  ProjectRecorder recorder(m_start, {m_rootA, m_rootB});
  EXPECT_EQ(recorder.projectName(), "Show");
  // The 250 microseconds must not reach the record: updatedAt is expected at 09:00:00.5 exactly.
  const Date now = at("2024-05-01T09:00:00.5Z") + microseconds{250};
  ProjectRecorder::Outcome outcome =
      recorder.record(copied({"C0001.MP4", "C0002.MP4"}), plan("Card01"), "ILME-FX6", "A", now);
  EXPECT_TRUE(outcome.saved);
  EXPECT_EQ(outcome.revision, 1);
  EXPECT_EQ(outcome.savedRoots, (std::vector<fs::path>{m_rootA, m_rootB}));
  EXPECT_TRUE(outcome.failedRoots.empty());
  EXPECT_EQ(*outcome.state, recorder.state());
  EXPECT_EQ(outcome.state->updatedAt, at("2024-05-01T09:00:00.5Z"));
  EXPECT_EQ(outcome.state->cameraAssignments.at("ILME-FX6"), "A");
  EXPECT_EQ(paths(*outcome.state),
            (std::vector<std::string>{"Card01:C0001.MP4", "Card01:C0002.MP4"}));
  // Both drives hold the same text, so either one alone can restore the record.
  for (const fs::path& root : {m_rootA, m_rootB}) {
    EXPECT_EQ(onDisk(root), ProjectStore::encode(*outcome.state));
  }
}

TEST_F(ProjectRecorderTest, RecordingACardFolderAgainReplacesItsEarlierRecords) {
  ProjectState start = m_start;
  // An earlier photo record with the same day, group, card and path: replaced although its kind
  // differs.
  start.records.push_back(FileRecord("C0001.MP4", 1, at("2024-04-30T00:00:00Z"), "0000000000000009",
                                     "Day01_2024-05-01", "A-Cam", "Card01", false, MediaKind::photo,
                                     std::vector<std::string>{}));
  ProjectRecorder recorder(start, {m_rootA, m_rootB});
  const Date now = at("2024-05-01T09:00:00Z");

  // The first call replaces the photo record, the second adds a file of the same name under
  // another card and replaces nothing. That leaves four records before the repeat.
  recorder.record(copied({"C0001.MP4", "C0002.MP4", "C0003.MP4"}), plan("Card01"), "FX6", "A", now);
  recorder.record(copied({"C0001.MP4"}), plan("Card02"), "FX6", "A", now);
  ProjectRecorder::Outcome again =
      recorder.record(copied({"C0002.MP4", "C0001.MP4"}, 7), plan("Card01"), "FX6", "A", now);

  // The two files offered again leave their old places and go to the end, in the order of the new
  // result. Card01's C0003.MP4 was not offered again, so it stays, and so does Card02's file of
  // the same name as a replaced one.
  EXPECT_EQ(paths(*again.state),
            (std::vector<std::string>{"Card01:C0003.MP4", "Card02:C0001.MP4", "Card01:C0002.MP4",
                                      "Card01:C0001.MP4"}));
  // No photo record may be left, and the new hash shows that the repeated files were replaced
  // rather than kept.
  for (const FileRecord& record : again.state->records) {
    EXPECT_EQ(record.kind, MediaKind::video);
    if (record.card == "Card01" && record.relativePath != "C0003.MP4") {
      EXPECT_EQ(record.xxh64, "0000000000000007");
    }
  }
  // Another group with the same card name is another card folder.
  ProjectRecorder::Outcome bCam = recorder.record(
      copied({"C0001.MP4"}), plan("Card01", MediaKind::video, "B-Cam"), "R5", "B", now);
  // Four records were held, and B-Cam's clip is added as a fifth without replacing A-Cam's clip of
  // the same name.
  EXPECT_EQ(bCam.state->records.size(), 5u);
}

// A retried half that does worse than the first attempt never forgets the verified copies the
// first one left on the drives.
TEST_F(ProjectRecorderTest, RetriedHalfKeepsTheEarlierVerifiedCopies) {
  const CardPlan card = plan("Card01");
  const std::string a = DestinationIdentity::of(m_rootA);
  const std::string b = DestinationIdentity::of(m_rootB);
  ProjectRecorder recorder(m_start, {m_rootA, m_rootB});
  const Date now = at("2024-05-01T09:00:00Z");
  // The first attempt succeeds on both drives with hash 1, so all four records start out verified
  // with copies on A and B.
  recorder.record(copied({"UNREAD.MP4", "SAME.MP4", "CHANGED.MP4", "SETASIDE.MP4"}), card, "FX6",
                  "A", now);

  // The retry: one clip now unreadable, one that failed on drive B with the same bytes, one
  // whose card bytes changed, and one whose copy on B read back wrong and was set aside.
  CardCopyResult retry = copied({"UNREAD.MP4", "SAME.MP4", "CHANGED.MP4", "SETASIDE.MP4"});
  // A failure is noted in two places, the list of failed destinations and the map of reasons. The
  // reason matters here: SAME.MP4 and SETASIDE.MP4 both fail on B with an unchanged hash, yet end
  // with different copies.
  auto fail = [&](FileResult& file, size_t drive, FileProblem problem) {
    file.failedDestinations.push_back(card.destinations[drive]);
    file.problems.emplace(card.destinations[drive], problem);
  };
  // Zero stands for a file that could not be read; the earlier hash must survive it.
  retry.files[0].xxh64 = 0;
  fail(retry.files[0], 0, FileProblem::unreadable);
  fail(retry.files[0], 1, FileProblem::unreadable);
  fail(retry.files[1], 1, FileProblem::writeFailed);
  retry.files[2].xxh64 = 2;
  fail(retry.files[2], 1, FileProblem::writeFailed);
  fail(retry.files[3], 1, FileProblem::mismatch);
  ProjectRecorder::Outcome outcome = recorder.record(retry, card, "FX6", "A", now);

  struct Expected {
    std::string path;
    std::string hash;
    bool verified;
    std::vector<std::string> copies;
  };
  // UNREAD.MP4 has no new bytes to compare, so its earlier record stands whole. SAME.MP4 has the
  // same hash, so the earlier copy on B still counts, though the failure clears `verified`.
  // CHANGED.MP4 has a new hash, so B's old copy no longer matches and only A is listed.
  // SETASIDE.MP4 was found wrong on B, so B is dropped although the hash is the same.
  const std::vector<Expected> expected = {
      {"UNREAD.MP4", "0000000000000001", true, {a, b}},
      {"SAME.MP4", "0000000000000001", false, {a, b}},
      {"CHANGED.MP4", "0000000000000002", false, {a}},
      {"SETASIDE.MP4", "0000000000000001", false, {a}},
  };
  ASSERT_EQ(outcome.state->records.size(), expected.size());
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.path);
    // Looked up by path, so this test does not depend on the order of the records. The assertion
    // that follows must stop the test before `found` is dereferenced.
    auto found =
        std::find_if(outcome.state->records.begin(), outcome.state->records.end(),
                     [&](const FileRecord& record) { return record.relativePath == e.path; });
    ASSERT_NE(found, outcome.state->records.end());
    EXPECT_EQ(found->xxh64, e.hash);
    EXPECT_EQ(found->verified, e.verified);
    EXPECT_EQ(found->copies, e.copies);
    EXPECT_EQ(found->card, "Card01");
  }
  EXPECT_EQ(onDisk(m_rootA), ProjectStore::encode(*outcome.state));
}

// A card offered again found its recorded copy on drive A with other bytes: the copy was set
// aside and made again in the new card folder. The earlier card's record no longer claims a
// copy on A, on every drive's record; its copy on B, read back good and skipped, stays.
TEST_F(ProjectRecorderTest, ACopyFoundWithOtherBytesIsNoLongerClaimedByItsRecord) {
  const std::string a = DestinationIdentity::of(m_rootA);
  const std::string b = DestinationIdentity::of(m_rootB);
  ProjectRecorder recorder(m_start, {m_rootA, m_rootB});
  const Date now = at("2024-05-01T09:00:00Z");
  recorder.record(copied({"CLIP.MP4", "OTHER.MP4"}), plan("Card01"), "FX6", "A", now);
  // Kept as a copy, because the record() call below changes the list it comes from.
  const FileRecord earlier = recorder.state().records.front();
  ASSERT_EQ(earlier.copies, (std::vector<std::string>{a, b}));

  const CardPlan again = plan("Card02");
  CardCopyResult result = copied({"CLIP.MP4"});
  // B's good copy was left where it was, so the new Card02 record must not list B.
  result.files[0].skippedOn = {again.destinations[1]};
  // The key is the new card folder on drive A, and the value is the path of the old copy under
  // Card01. That path is what ties the finding to the earlier record, since the new result itself
  // belongs to Card02.
  result.files[0].refutedCopies.emplace(again.destinations[0], *earlier.location(m_rootA));
  ProjectRecorder::Outcome outcome = recorder.record(result, again, "FX6", "A", now);

  ASSERT_EQ(outcome.state->records.size(), 3u);
  // The earlier records keep their places and the new one is added after them, so the indexes
  // below are fixed. Losing the copy on A clears `verified` as well, even though B is still
  // listed.
  const FileRecord& refuted = outcome.state->records[0];
  EXPECT_EQ(refuted.card, "Card01");
  EXPECT_EQ(refuted.relativePath, "CLIP.MP4");
  EXPECT_EQ(refuted.copies, std::vector<std::string>{b});
  EXPECT_FALSE(refuted.verified);
  // Another clip of the same card: a refuted copy affects just the file it was found for, not its
  // whole card.
  const FileRecord& untouched = outcome.state->records[1];
  EXPECT_EQ(untouched.relativePath, "OTHER.MP4");
  EXPECT_EQ(untouched.copies, (std::vector<std::string>{a, b}));
  EXPECT_TRUE(untouched.verified);
  const FileRecord& fresh = outcome.state->records[2];
  EXPECT_EQ(fresh.card, "Card02");
  EXPECT_EQ(fresh.copies, std::vector<std::string>{a});
  EXPECT_TRUE(fresh.verified);
  for (const fs::path& root : {m_rootA, m_rootB}) {
    EXPECT_EQ(onDisk(root), ProjectStore::encode(*outcome.state));
  }
}

TEST_F(ProjectRecorderTest, AllSkippedStillStampsTheLetterAndSaves) {
  ProjectRecorder recorder(m_start, {m_rootA});
  ProjectRecorder::Outcome outcome =
      recorder.record(copied({"C0001.MP4"}, 1, /*skipped=*/true), plan("Card01"), "FX6", "C",
                      at("2024-05-02T00:00:00Z"));
  // Skipped files yield no records, but the letter and the date still change, so the revision
  // rises and the file is written.
  EXPECT_TRUE(outcome.state->records.empty());
  EXPECT_EQ(outcome.state->cameraAssignments.at("FX6"), "C");
  EXPECT_EQ(outcome.state->updatedAt, at("2024-05-02T00:00:00Z"));
  EXPECT_EQ(outcome.revision, 1);
  EXPECT_TRUE(outcome.saved);
  EXPECT_EQ(onDisk(m_rootA), ProjectStore::encode(*outcome.state));

  // Without a letter (an audio half) the assignments stay.
  ProjectRecorder::Outcome audio =
      recorder.record(copied({"A.WAV"}), plan("Card01", MediaKind::audio, "Audio-F8n"), "F8n",
                      std::nullopt, at("2024-05-02T00:00:01Z"));
  EXPECT_EQ(audio.state->cameraAssignments, (std::map<std::string, std::string>{{"FX6", "C"}}));
}

TEST_F(ProjectRecorderTest, UnpluggedAndBlockedDrives) {
  // Neither root exists, so nothing is written and `saved` is false. The clip is still kept in
  // memory and the revision still counts.
  ProjectRecorder unplugged(m_start, {m_tree.at("gone/Show"), m_tree.at("also-gone/Show")});
  ProjectRecorder::Outcome none = unplugged.record(copied({"C0001.MP4"}), plan("Card01"), "FX6",
                                                   "A", at("2024-05-02T00:00:00Z"));
  EXPECT_FALSE(none.saved);
  EXPECT_EQ(none.revision, 1);
  EXPECT_EQ(none.state->records.size(), 1u);
  // Saving must not create a folder where an absent drive would be.
  EXPECT_FALSE(fs::exists(m_tree.at("gone")));

  // A missing root is skipped; a present one that cannot be written (a drive turned read-only)
  // makes the save fail.
  FaultInjectingFileCalls calls;
  // Makes the rename on drive B fail. The earlier state file is left as it was, which is why B
  // still equals encode(m_start) below.
  calls.add({FaultInjectingFileCalls::Operation::rename, "B/Show", EROFS});
  ProjectRecorder recorder(m_start, {m_tree.at("gone/Show"), m_rootA, m_rootB}, {}, calls);
  ProjectRecorder::Outcome partly = recorder.record(copied({"C0001.MP4"}), plan("Card01"), "FX6",
                                                    "A", at("2024-05-02T00:00:00Z"));
  // The missing root shows up in neither list; drive B alone accounts for the failure. Drive A is
  // written all the same, so one bad drive does not hold back the others.
  EXPECT_FALSE(partly.saved);
  EXPECT_EQ(partly.savedRoots, std::vector<fs::path>{m_rootA});
  EXPECT_EQ(partly.failedRoots, std::vector<fs::path>{m_rootB});
  // The reason reaches the caller with the drive.
  ASSERT_EQ(partly.failures.size(), 1u);
  // rfind with position 0 tests that the text starts with the drive's path, followed by the failed
  // operation.
  EXPECT_EQ(partly.failures[0].rfind(m_rootB.string() + ": rename ", 0), 0u) << partly.failures[0];
  EXPECT_NE(partly.failures[0].find(std::strerror(EROFS)), std::string::npos) << partly.failures[0];
  EXPECT_EQ(onDisk(m_rootA), ProjectStore::encode(*partly.state));
  EXPECT_EQ(onDisk(m_rootB), ProjectStore::encode(m_start));

  // The in-memory record kept the change: the next save writes everything so far.
  calls.clear();
  ProjectRecorder::Outcome later = recorder.record(copied({"C0002.MP4"}), plan("Card01"), "FX6",
                                                   "A", at("2024-05-02T00:00:01Z"));
  // True although gone/Show is still missing: a missing root does not spoil a save that reaches
  // the drives present. With no drive present at all, as at the start of this test, `saved` is
  // false.
  EXPECT_TRUE(later.saved);
  EXPECT_EQ(later.revision, 2);
  EXPECT_EQ(later.state->records.size(), 2u);
  // Drive B gets both clips in one save, since a save writes the whole record and not just the
  // latest change.
  EXPECT_EQ(onDisk(m_rootB), ProjectStore::encode(*later.state));
}

// A drive that missed a save of the record (its save failed, or it was away) gets it at the
// next save point that records nothing, unasked; a drive that holds it is not written again.
// Drives known to be behind when the project opened are each saved once.
TEST_F(ProjectRecorderTest, ADriveThatMissedASaveIsCaughtUp) {
  FaultInjectingFileCalls calls;
  ProjectRecorder recorder(m_start, {m_rootA, m_rootB}, {}, calls);
  recorder.noteBehind({m_rootA, m_rootB});
  // catchUp returns an outcome when it has something to write and an empty optional otherwise. It
  // changes nothing in the record, so the state here is still m_start.
  std::optional<ProjectRecorder::Outcome> first = recorder.catchUp();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->saved);
  EXPECT_EQ(first->savedRoots, (std::vector<fs::path>{m_rootA, m_rootB}));
  EXPECT_EQ(*first->state, m_start);
  EXPECT_FALSE(recorder.catchUp()) << "every drive holds the record";

  // Fails the save of the coming record() on B and nothing after it: the fault is never cleared,
  // yet the next catchUp writes B.
  calls.add({FaultInjectingFileCalls::Operation::rename, "/B/Show/", ENOSPC, 0, 1});
  const ProjectRecorder::Outcome recorded = recorder.record(copied({"C0001.MP4"}), plan("Card01"),
                                                            "FX6", "A", at("2024-05-02T00:00:00Z"));
  ASSERT_EQ(recorded.failedRoots, std::vector<fs::path>{m_rootB});
  EXPECT_EQ(onDisk(m_rootB), ProjectStore::encode(m_start));

  std::optional<ProjectRecorder::Outcome> caught = recorder.catchUp();
  ASSERT_TRUE(caught);
  EXPECT_TRUE(caught->saved);
  // Drive A took the earlier save, so it is not written again.
  EXPECT_EQ(caught->savedRoots, std::vector<fs::path>{m_rootB});
  // The state is the same as before, but a catch-up still takes a revision of its own.
  EXPECT_EQ(caught->revision, recorded.revision + 1);
  EXPECT_EQ(*caught->state, *recorded.state);
  EXPECT_EQ(onDisk(m_rootB), onDisk(m_rootA));
  EXPECT_FALSE(recorder.catchUp());

  // Away at a save, and back.
  const fs::path away = m_tree.at("B/Away");
  // Moving the folder away plays the part of unplugging the drive: nothing exists at the root's
  // path until it is moved back.
  fs::rename(m_rootB, away);
  const ProjectRecorder::Outcome meanwhile = recorder.record(
      copied({"C0002.MP4"}), plan("Card02"), "FX6", "A", at("2024-05-02T00:00:01Z"));
  EXPECT_EQ(meanwhile.savedRoots, std::vector<fs::path>{m_rootA});
  // Returning empty must not forget that B is behind; the catchUp after the drive is back depends
  // on it.
  EXPECT_FALSE(recorder.catchUp()) << "nothing to write while the drive is away";
  fs::rename(away, m_rootB);
  caught = recorder.catchUp();
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->savedRoots, std::vector<fs::path>{m_rootB});
  // The returned drive receives the state recorded while it was away.
  EXPECT_EQ(onDisk(m_rootB), ProjectStore::encode(*meanwhile.state));
  EXPECT_FALSE(recorder.catchUp());
}

// A project of frame-per-file images past 640,000 files: the next card is recorded on every
// drive like any other, and the project opens again with every file.
TEST_F(ProjectRecorderTest, ABigProductionsNextCardIsRecordedOnEveryDrive) {
  // With the three clips recorded below the total is 640,002, so it is this card that passes
  // 640,000.
  constexpr std::uint64_t kFiles = 639'999;
  ProjectState big = m_start;
  big.records.reserve(kFiles + 3);
  const Date modified = at(testing::big_record::kCreated);
  for (std::uint64_t index = 0; index < kFiles; ++index) {
    big.records.push_back(testing::big_record::file(index, modified));
  }
  // Moved, so the test does not hold a second copy of this large record.
  ProjectRecorder recorder(std::move(big), {m_rootA, m_rootB});
  ProjectRecorder::Outcome outcome =
      recorder.record(copied({"C0001.MP4", "C0002.MP4", "C0003.MP4"}), plan("Card99"), "FX6", "A",
                      at("2024-06-01T00:00:00Z"));
  EXPECT_TRUE(outcome.saved);
  EXPECT_EQ(outcome.savedRoots, (std::vector<fs::path>{m_rootA, m_rootB}));
  EXPECT_TRUE(outcome.failedRoots.empty());
  EXPECT_TRUE(outcome.failures.empty());

  // Reads back from the drives, which shows that a file of this size can be loaded as well as
  // saved.
  std::optional<ProjectState> reopened = ProjectStore::load({m_rootA, m_rootB});
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->records.size(), kFiles + 3);
  EXPECT_EQ(paths(*reopened, "Card99"),
            (std::vector<std::string>{"Card99:C0001.MP4", "Card99:C0002.MP4", "Card99:C0003.MP4"}));
  // EXPECT_EQ would try to print both states on a failure; EXPECT_TRUE prints just the expression.
  EXPECT_TRUE(*reopened == *outcome.state);
}

TEST_F(ProjectRecorderTest, RootsAreAddedOnceAndGivenRootsLeaveThemAlone) {
  ProjectRecorder recorder(m_start, {m_rootA});
  // Two other spellings of a root already held. Without comparing them in a normalized form, the
  // same folder would be listed twice and saved twice.
  recorder.add(m_rootA.string() + "/");
  recorder.add(m_rootA / ".");
  EXPECT_EQ(recorder.roots(), std::vector<fs::path>{m_rootA});

  // Roots passed to the call take the place of the recorder's own for this one save: B is written,
  // A keeps its first record, and B is not added to the list.
  ProjectRecorder::Outcome elsewhere = recorder.record(copied({"C0001.MP4"}), plan("Card01"), "FX6",
                                                       "A", {m_rootB}, at("2024-05-02T00:00:00Z"));
  EXPECT_EQ(elsewhere.savedRoots, std::vector<fs::path>{m_rootB});
  EXPECT_EQ(recorder.roots(), std::vector<fs::path>{m_rootA});
  EXPECT_EQ(onDisk(m_rootA), ProjectStore::encode(m_start));

  const fs::path rootC = m_tree.makeFolder("C/Show");
  recorder.add(rootC);
  EXPECT_EQ(recorder.roots(), (std::vector<fs::path>{m_rootA, rootC}));
  // A copy to edit; the recorder sees the change only when it is handed back through replaceState.
  ProjectState joined = recorder.state();
  // Moved in, not assigned from the literal: g++ 12 at -O3 warns falsely about the latter.
  joined.cameraAssignments["R5"] = std::string("B");
  ProjectRecorder::Outcome replaced = recorder.replaceState(joined);
  // The record() call with its own roots took revision 1, so this is 2.
  EXPECT_EQ(replaced.revision, 2);
  EXPECT_EQ(*replaced.state, joined);
  EXPECT_EQ(replaced.savedRoots, (std::vector<fs::path>{m_rootA, rootC}));
  // C/Show was created without a state file, unlike the fixture's roots, and still receives the
  // full record.
  EXPECT_EQ(onDisk(rootC), ProjectStore::encode(joined));
}

TEST_F(ProjectRecorderTest, RevisionsOnlyGrow) {
  ProjectRecorder recorder(m_start, {m_rootA});
  // The state handed in equals the one held, and a new revision is given all the same.
  ProjectRecorder::Outcome first = recorder.replaceState(m_start);
  ProjectRecorder::Outcome second = recorder.replaceState(m_start);
  EXPECT_EQ(first.revision, 1);
  EXPECT_EQ(second.revision, 2);
  // isNewer is a strict comparison: revision 2 is newer than 1, but not newer than 2 itself.
  EXPECT_TRUE(second.isNewer(1));
  EXPECT_FALSE(second.isNewer(2));
  EXPECT_FALSE(first.isNewer(2));
}

TEST_F(ProjectRecorderTest, ConcurrentRecordsLoseNothingAndCarryGrowingRevisions) {
  ProjectRecorder recorder(m_start, {m_rootA, m_rootB});
  constexpr int kHalves = 8;
  // Sized in advance, so each thread writes to its own element and the vector never grows while
  // they run.
  std::vector<ProjectRecorder::Outcome> outcomes(kHalves);
  {
    // A jthread joins when destroyed, so the closing brace of this block waits for all the threads
    // before the outcomes are read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kHalves; ++i) {
      // `i` is captured by value because the loop changes it while the threads run.
      threads.emplace_back([&, i] {
        // Every thread records a different card, so none replaces another's files and each adds
        // two records.
        std::string card = Layout::cardFolderName(i + 1);
        outcomes[static_cast<size_t>(i)] =
            recorder.record(copied({"C0001.MP4", "C0002.MP4"}), plan(card), "FX6", "A",
                            at("2024-05-02T00:00:00Z") + std::chrono::seconds{i});
      });
    }
  }
  // The threads may finish in any order; the revision gives the order in which the changes were
  // made.
  std::sort(outcomes.begin(), outcomes.end(),
            [](const auto& left, const auto& right) { return left.revision < right.revision; });
  for (int i = 0; i < kHalves; ++i) {
    // Each outcome holds every half recorded before it, and one more.
    EXPECT_EQ(outcomes[static_cast<size_t>(i)].revision, i + 1);
    // Revision 1 holds 2 records and revision 8 holds 16. This also needs the state in an outcome
    // to stay as it was at its revision while later calls go on recording.
    EXPECT_EQ(outcomes[static_cast<size_t>(i)].state->records.size(),
              static_cast<size_t>(2 * (i + 1)));
    EXPECT_TRUE(outcomes[static_cast<size_t>(i)].saved);
  }
  const ProjectState last = *outcomes.back().state;
  EXPECT_EQ(last, recorder.state());
  // The files must hold the last revision, so a save of an older state may not land after a newer
  // one.
  for (const fs::path& root : {m_rootA, m_rootB}) {
    EXPECT_EQ(onDisk(root), ProjectStore::encode(last));
  }
}

TEST_F(ProjectRecorderTest, AStateMergedWithItsOwnSavedFileGainsNothing) {
  // Dates with microseconds everywhere: the file keeps milliseconds only.
  ProjectState start("Show", at("2024-05-01T07:00:00.001Z") + microseconds{999},
                     at("2024-05-01T07:00:00Z") + microseconds{1}, BackupScope::capturedOnly);
  ProjectRecorder recorder(start, {m_rootA, m_rootB});
  recorder.record(copied({"C0001.MP4", "C0002.MP4"}), plan("Card01"), "FX6", "A",
                  at("2024-05-02T10:00:00.789Z") + microseconds{999});
  ProjectRecorder::Outcome outcome =
      recorder.record(copied({"A001.WAV"}), plan("Card01", MediaKind::audio, "Audio-F8n"), "F8n",
                      std::nullopt, at("2024-05-02T10:00:01Z") + microseconds{1});

  // If the recorder kept microseconds in memory, the loaded state would differ from the held one
  // and a merge would seem to bring changes.
  std::optional<ProjectState> saved = ProjectStore::load({m_rootA, m_rootB});
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, *outcome.state);
  EXPECT_TRUE(saved->isSameProject(*outcome.state));
  // Merged in both directions, since neither side may win anything over the other.
  EXPECT_EQ(outcome.state->merged(*saved), *outcome.state);
  EXPECT_EQ(saved->merged(*outcome.state), *outcome.state);
}

// The record is held once: a card recorded while nobody borrows the record changes it where it
// lies, and one recorded while it is borrowed leaves the borrowed record as it was.
TEST_F(ProjectRecorderTest, ABorrowedRecordNeverChangesAndAnUnborrowedOneIsNotCopied) {
  ProjectRecorder recorder(m_start, {m_rootA, m_rootB});
  // A bare address, kept to compare and never dereferenced. The shared pointer from snapshot() is
  // gone at the end of this line, so nothing borrows the record when the first card comes.
  const ProjectState* held = recorder.snapshot().get();
  ProjectRecorder::Outcome first = recorder.record(copied({"C0001.MP4"}), plan("Card01"), "FX6",
                                                   "A", at("2024-05-01T09:00:00Z"));
  EXPECT_EQ(first.state.get(), held) << "the outcome borrows the recorder's record";
  // Gives up the first outcome's hold on the record. Without this the next record() would find it
  // borrowed and go to a copy, and the address check below would fail.
  first = ProjectRecorder::Outcome{};
  ProjectRecorder::Outcome second = recorder.record(copied({"C0002.MP4"}), plan("Card02"), "FX6",
                                                    "A", at("2024-05-01T10:00:00Z"));
  EXPECT_EQ(second.state.get(), held) << "changed in place: nobody borrowed it";
  EXPECT_EQ(paths(*second.state),
            (std::vector<std::string>{"Card01:C0001.MP4", "Card02:C0002.MP4"}));

  // Borrowed by a reader (and by the last outcome): the next card goes to a copy.
  const std::shared_ptr<const ProjectState> borrowed = recorder.snapshot();
  // A full copy of the contents, needed to show that the borrowed record is unchanged; comparing
  // pointers would not.
  const ProjectState before = *borrowed;
  ProjectRecorder::Outcome third = recorder.record(copied({"C0001.MP4"}, 7), plan("Card01"), "FX6",
                                                   "B", at("2024-05-01T11:00:00Z"));
  EXPECT_EQ(*borrowed, before) << "a borrowed record never changes";
  EXPECT_NE(third.state.get(), borrowed.get());
  // The copy is now the recorder's own record, shared with the outcome, and the borrowed one is
  // left to its holders.
  EXPECT_EQ(recorder.snapshot(), third.state);
  EXPECT_EQ(third.state->cameraAssignments.at("FX6"), "B");
  // Card01's clip was replaced and so moves to the end, while `borrowed` still lists it first.
  EXPECT_EQ(paths(*third.state),
            (std::vector<std::string>{"Card02:C0002.MP4", "Card01:C0001.MP4"}));
  EXPECT_EQ(onDisk(m_rootB), ProjectStore::encode(*third.state));

  // A whole new record takes the place of the old, which its borrower keeps.
  const std::shared_ptr<const ProjectState> kept = recorder.snapshot();
  ProjectRecorder::Outcome replaced = recorder.replaceState(m_start);
  EXPECT_EQ(*replaced.state, m_start);
  // The old record keeps its two clips though the recorder now holds m_start, which has none.
  EXPECT_EQ(kept->records.size(), 2u);
}

}  // namespace
}  // namespace ardentwick
