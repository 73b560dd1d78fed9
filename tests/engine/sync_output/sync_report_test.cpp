/*
 * Checks how a sync result is condensed into a report, and how the report and the manifest are
 * written as JSON and read back. Golden files fix the written form byte for byte, and the decoding
 * tests then damage copies of them one member at a time to show that each loss is refused with
 * SyncRecordError. The last tests cover the limits on reading: how deeply a record may nest, and
 * how large it may be, which depends on the files of the day. What the writer makes for a day must
 * fit the limit the reader would apply to that same day.
 */
#include "engine/sync_output/sync_report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/sync/sync_inventory.h"
#include "engine/sync_output/sync_manifest.h"
#include "engine/sync_output/sync_records.h"
#include "tests/engine/sync_output/sync_fixtures.h"
#include "tests/support/build_paths.h"

namespace ardentwick {
namespace {

using testing::placed;
using testing::syncClip;

// A file that can't be opened gives an empty text and no error here, so a wrong test data path
// shows up only as a failed comparison or decode in the caller. Binary mode keeps the bytes as
// they are.
std::string readData(const std::string& name) {
  std::ifstream file(testing::testDataRoot() / "sync_output" / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The reference is left unset, which the report shows as "None"; the day and rate are the ones the
// expected texts below contain.
SyncResult resultOf(std::vector<SyncPlacement> placements) {
  SyncResult result;
  result.timeline.day = "Day01_2024-05-01";
  result.timeline.rate = FrameRate::fps23_976;
  result.timeline.placements = std::move(placements);
  return result;
}

// Only what the report depends on varies: the file, its group, how it was placed and why it was
// put at the end. The rest of the placement is fixed.
SyncPlacement at(const std::string& id, SyncGroup group, std::optional<SyncMethod> method,
                 std::optional<EndReason> reason = std::nullopt) {
  return placed(syncClip(id, std::move(group), MediaKind::video, 1, 0), TrackRef{}, 0, method, {},
                {}, reason);
}

TEST(SyncReport, TheGoldenDayIsWrittenByteForByte) {
  const SyncReport report = SyncReport::of(testing::goldenResult());
  EXPECT_EQ(report.encoded(), readData("report.json"));
  // The comparison of bytes covers only writing; this one shows that reading the same file
  // restores an equal report.
  EXPECT_EQ(SyncReport::decoded(readData("report.json")), report);
}

TEST(SyncReport, CountsEveryPlacementOnceUnderItsGroup) {
  const SyncGroup a = SyncGroup::camera("A");
  // Expected for A-Cam is {2, 1, 1}: the timecode clip and the one with no method, the waveform
  // clip, and the uncertain match, whose reason outweighs its method. Both files called B.mov are
  // there to test the order of equal names.
  SyncResult result = resultOf({
      at("A/3.mov", a, SyncMethod::timecode),
      at("A/2.mov", a, SyncMethod::waveform),
      at("A/1.mov", a, std::nullopt),  // no method, no reason: timecode
      // At the end only, whatever the method says.
      at("a.mov", a, SyncMethod::waveform, EndReason::uncertainMatch),
      at("B.mov", SyncGroup::f8n(), std::nullopt, EndReason::timecodeMismatch),
      at("B.mov", SyncGroup::dji(), std::nullopt, EndReason::noTimecodeOrAudio),
  });
  result.reference = SyncGroup::camera("A");
  result.timeline.warnings = {"w1", "w2"};
  result.unverified = {"u"};
  result.skipped = {"s"};
  const SyncReport report = SyncReport::of(result);
  EXPECT_EQ(report.day, "Day01_2024-05-01");
  EXPECT_EQ(report.rate, "23.976");
  EXPECT_EQ(report.reference, "A-Cam");
  // The counts add up to 4 + 1 + 1, the six placements, so none is lost or counted twice.
  EXPECT_EQ(report.counts, (std::map<std::string, ReportCounts>{
                               {"A-Cam", {2, 1, 1}}, {"F8n", {0, 0, 1}}, {"DJI", {0, 0, 1}}}));
  // By file in code point order (upper case first), equal files in placement order.
  EXPECT_EQ(report.endItems, (std::vector<EndItem>{{"B.mov", EndReason::timecodeMismatch},
                                                   {"B.mov", EndReason::noTimecodeOrAudio},
                                                   {"a.mov", EndReason::uncertainMatch}}));
  EXPECT_EQ(report.warnings, (std::vector<std::string>{"w1", "w2"}));
  EXPECT_EQ(report.unverified, std::vector<std::string>{"u"});
  EXPECT_EQ(report.skipped, std::vector<std::string>{"s"});

  const SyncReport empty = SyncReport::of(resultOf({}));
  EXPECT_EQ(empty.reference, "None");
  EXPECT_TRUE(empty.counts.empty());
  EXPECT_TRUE(empty.groupOrder().empty());
  // Written out in full to fix the format: members in alphabetical order, a space on both sides of
  // the colon, empty lists and maps on one line, and no line break at the end.
  EXPECT_EQ(empty.encoded(),
            "{\n  \"counts\" : {},\n  \"day\" : \"Day01_2024-05-01\",\n  \"endItems\" : [],\n"
            "  \"rate\" : \"23.976\",\n  \"reference\" : \"None\",\n  \"skipped\" : [],\n"
            "  \"unverified\" : [],\n  \"warnings\" : []\n}");
}

TEST(SyncReport, GroupNamesAndSkippedExtensionsHaveTheirOrder) {
  SyncReport report;
  // Cameras come first, sorted by code point, so "a-Cam" follows "B-Cam"; F8n and DJI close the
  // order although both would sort before some cameras.
  for (const char* name : {"DJI", "F8n", "B-Cam", "A-Cam", "a-Cam"}) report.counts[name] = {};
  EXPECT_EQ(report.groupOrder(),
            (std::vector<std::string>{"A-Cam", "B-Cam", "a-Cam", "F8n", "DJI"}));
  EXPECT_EQ(SyncReport::displayName(SyncGroup::camera("AB")), "AB-Cam");

  struct Case {
    std::vector<std::string> skipped;
    std::vector<std::pair<std::string, std::int64_t>> expected;
  };
  // Extensions are lowercased and counted, the most frequent first and equal counts by name, so
  // ".txt" precedes ".wav" although b.wav came first. Only the last extension of the file name
  // counts: x.tar.GZ is ".gz", and the dot in the folder "dir.d" gives none.
  const Case cases[] = {
      {{"A001/clip.MOV", "A002/x.mov", "NOTES"}, {{".mov", 2}, {"(no extension)", 1}}},
      {{"b.wav", "a.txt"}, {{".txt", 1}, {".wav", 1}}},
      {{"dir.d/file", "x.tar.GZ", "y.gz"}, {{".gz", 2}, {"(no extension)", 1}}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    report.skipped = c.skipped;
    EXPECT_EQ(report.skippedByExtension(), c.expected);
  }
}

TEST(SyncReport, DecodingNeedsEveryMemberWithItsType) {
  const std::string golden = readData("report.json");
  // Members of other names are ignored.
  std::string extra = golden;
  // Position 1 is just behind the opening brace, so the new member comes first and its trailing
  // comma keeps the JSON valid.
  extra.insert(1, "\n  \"added\" : [1, 2],");
  EXPECT_EQ(SyncReport::decoded(extra), SyncReport::decoded(golden));

  struct Case {
    const char* name;
    std::string from;
    std::string to;
  };
  // Each case replaces the first match in the golden text and leaves the JSON well formed.
  // Renaming a member is the same as leaving it out, since unknown names are ignored.
  const Case cases[] = {
      {"no skipped", "\"skipped\" :", "\"skipped_\" :"},
      {"day of the wrong type", "\"day\" : \"Day03_2024-05-17\"", "\"day\" : 3"},
      {"count not whole", "\"timecode\" : 3", "\"timecode\" : 3.5"},
      {"count as text", "\"timecode\" : 3", "\"timecode\" : \"3\""},
      {"a count missing", "\"atEnd\" : 1,", ""},
      {"unknown reason", "\"uncertainMatch\"", "\"UncertainMatch\""},
      {"end item without file", "\"file\" :", "\"File\" :"},
      {"warnings not texts", "\"1 clip of A-Cam isn't verified yet.\"", "1"},
  };
  for (const Case& c : cases) {
    std::string broken = golden;
    size_t at = broken.find(c.from);
    // If the golden file changes so that a text no longer occurs, the case stops here instead of
    // decoding an undamaged record.
    ASSERT_NE(at, std::string::npos) << c.name;
    broken.replace(at, c.from.size(), c.to);
    EXPECT_THROW(SyncReport::decoded(broken), SyncRecordError) << c.name;
  }
  // Valid JSON that is not an object and JSON that breaks off raise the same error as a bad
  // member.
  EXPECT_THROW(SyncReport::decoded("[]"), SyncRecordError);
  EXPECT_THROW(SyncReport::decoded("{"), SyncRecordError);
}

TEST(SyncManifest, DecodingNeedsEveryMemberAndKeepsTheSecond) {
  const std::string golden = readData("manifest.json");
  const SyncManifest manifest = SyncManifest::decoded(golden);
  EXPECT_EQ(manifest.encoded(), golden);
  EXPECT_EQ(dates::formatIso8601(manifest.createdAt, false), "2024-05-17T12:50:25Z");
  // Readers accept "/" unescaped and other members.
  std::string plain = golden;
  // The golden file writes every "/" as "\/". The loop removes one backslash at a time until no
  // such pair is left, which must not change the decoded value.
  for (size_t at; (at = plain.find("\\/")) != std::string::npos;) plain.erase(at, 1);
  plain.insert(1, "\"note\" : {},");
  EXPECT_EQ(SyncManifest::decoded(plain), manifest);

  // "mutedAudio" belongs to the track names inside "tracks", so members of nested objects are
  // required as well.
  for (const char* member : {"\"bins\"", "\"createdAt\"", "\"day\"", "\"interchange\"", "\"rate\"",
                             "\"sequences\"", "\"syncID\"", "\"tracks\"", "\"mutedAudio\""}) {
    std::string broken = golden;
    // A member missing from the golden file would make replace throw std::out_of_range, so a stale
    // name can't pass unnoticed.
    broken.replace(broken.find(member), std::string(member).size(), "\"renamed\"");
    EXPECT_THROW(SyncManifest::decoded(broken), SyncRecordError) << member;
  }
  std::string badDate = golden;
  badDate.replace(badDate.find("2024-05-17T12:50:25Z"), 20, "17 May 2024");
  EXPECT_THROW(SyncManifest::decoded(badDate), SyncRecordError);
}

// A record that a stray tool left nested thousands of levels deep is refused before anything
// is built of it: read whole, a 20 MB one cost up to 1.5 GB.
TEST(SyncRecords, ARecordNestedDeeperThanOursIsRefused) {
  for (int depth : {3'000, 100'000}) {
    SCOPED_TRACE(depth);
    // The brackets are balanced and the member's name is unknown, so the record is well formed and
    // would otherwise be ignored; its depth is the only ground for refusing it.
    const std::string nested =
        "\"added\" : " + std::string(depth, '[') + std::string(depth, ']') + ",";
    std::string manifest = readData("manifest.json");
    manifest.insert(1, nested);
    EXPECT_THROW(SyncManifest::decoded(manifest), SyncRecordError);
    std::string report = readData("report.json");
    report.insert(1, nested);
    EXPECT_THROW(SyncReport::decoded(report), SyncRecordError);
  }
}

// A day of 50,000 still frames the sync leaves out writes a report of more than 4 MiB; it reads
// back whole, within the bound the day's own files give its records, and so does a day whose
// every clip is at the end, unverified, warned about and on tracks of its own with names full
// of bytes the writer escapes.
TEST(SyncRecords, EveryRecordTheWriterMakesForADayIsWithinItsBound) {
  SyncInventory::Scan frames;
  // Starting at 1,000,000 gives every frame seven digits, so all paths have 75 bytes. That is 3.75
  // MB of plain text; quotes, separators and escaped slashes carry the report past 4 MiB.
  for (int frame = 0; frame < 50'000; ++frame) {
    frames.skipped.push_back("01_Footage/01_Captured/Day01_2024-05-01/A-Cam/Card01/SCAN/frame_" +
                             std::to_string(1'000'000 + frame) + ".dpx");
  }
  frames.clips.push_back(syncClip("01_Footage/01_Captured/Day01_2024-05-01/A-Cam/Card01/A.MOV",
                                  SyncGroup::camera("A"), MediaKind::video, 1, 2));
  SyncResult framesDay =
      resultOf({at(frames.clips[0].id, SyncGroup::camera("A"), SyncMethod::timecode)});
  framesDay.skipped = frames.skipped;
  const SyncReport framesReport = SyncReport::of(framesDay);
  const std::string written = framesReport.encoded();
  // Shows that the flat limit alone would refuse this report, so the next check really depends on
  // the room that the scanned files add.
  EXPECT_GT(written.size(), SyncRecords::kMaxRecordBytes);
  EXPECT_LE(written.size(), SyncRecords::maxRecordBytes(frames));
  EXPECT_EQ(SyncReport::decoded(written), framesReport);
  // Frames offloaded from a card are in the project record: once they are moved off the day
  // folder, the record's files still make room for what was written.
  std::vector<FileRecord> records;
  for (int frame = 0; frame < 50'000; ++frame) {
    // The record holds a path relative to its card, with day, camera and card beside it, so it is
    // shorter than the full path the report writes; the bound has to allow for that difference.
    records.emplace_back("SCAN/frame_" + std::to_string(1'000'000 + frame) + ".dpx", 0, Date{},
                         "0123456789abcdef", "Day01_2024-05-01", "A-Cam", "Card01", true,
                         MediaKind::video, std::nullopt);
  }
  // A single file on another day shows that the bytes are added up per day and not for the project
  // as a whole.
  records.emplace_back("A.MOV", 0, Date{}, "0123456789abcdef", "Day02_2024-05-02", "A-Cam",
                       "Card01", true, MediaKind::video, std::nullopt);
  const std::map<std::string, size_t> recorded = SyncRecords::recordedDayBytes(
      ProjectState("Project", Date{}, Date{}, BackupScope::wholeProject, {}, std::move(records)));
  ASSERT_EQ(recorded.size(), 2u);
  // The empty scan stands for a day folder with no files left, so the room has to come from the
  // recorded files.
  EXPECT_LE(written.size(),
            SyncRecords::maxRecordBytes(SyncInventory::Scan{}) + recorded.at("Day01_2024-05-01"));
  // One file against 50,000: a share below one ten-thousandth shows that the large day adds
  // nothing to the small one.
  EXPECT_LT(recorded.at("Day02_2024-05-02"), recorded.at("Day01_2024-05-01") / 10'000);

  // Every clip in every list, with names the writer escapes: "/", quotes, control characters,
  // bytes that are not UTF-8.
  SyncInventory::Scan odd;
  SyncResult oddDay = resultOf({});
  SyncManifest manifest;
  // Adding "multicam" to the map leaves this reference valid, because std::map doesn't move its
  // elements.
  SyncManifest::TrackNames& synced = manifest.tracks["synced"];
  SyncManifest::TrackNames& multicam = manifest.tracks["multicam"];
  const std::string letters(40, 'Q');
  for (int clip = 0; clip < 2'000; ++clip) {
    // One name combines a quote, a control character, a byte that is not UTF-8, a slash and a
    // backslash. Escaping makes them longer in the JSON than on disk, so a bound that counted
    // plain path lengths would be too small.
    const std::string id = "01_Footage/01_Captured/Day01_2024-05-01/" + letters + "-Cam/Card01/\"" +
                           std::string(1, '\x01') + "\xff/\\" + std::to_string(clip) + ".MOV";
    odd.clips.push_back(syncClip(id, SyncGroup::camera(letters), MediaKind::video, 1, 2));
    oddDay.timeline.placements.push_back(
        at(id, SyncGroup::camera(letters), std::nullopt, EndReason::noTimecodeOrAudio));
    oddDay.unverified.push_back(id);
    oddDay.timeline.warnings.push_back(id + ": couldn't be read (Input/output error)");
    // The running number gives every clip track names of its own, so the manifest grows with the
    // clips as the report does.
    const std::string slot = letters + "-Cam " + std::to_string(clip + 2);
    synced.video.push_back(slot);
    synced.audio.push_back(slot + " Audio");
    multicam.video.push_back(slot);
    multicam.mutedAudio.push_back(slot + " Audio");
  }
  const std::string report = SyncReport::of(oddDay).encoded();
  // The flat part of the bound is taken off, so the room given for the clips has to be enough by
  // itself; otherwise those bytes could hide an allowance per clip that is too small.
  EXPECT_LE(report.size(), SyncRecords::maxRecordBytes(odd) - SyncRecords::kMaxRecordBytes);
  EXPECT_LE(manifest.encoded().size(),
            SyncRecords::maxRecordBytes(odd) - SyncRecords::kMaxRecordBytes);
}

}  // namespace
}  // namespace ardentwick
