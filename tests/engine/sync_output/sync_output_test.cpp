/*
 * Runs SyncOutput on real folders, in a temporary tree or on freshly mounted file systems, and
 * checks what each drive holds afterwards along with the returned Outcome and the log. The fixture
 * pins the time zone, swaps in a log sink kept in memory and fixes the project name, frame size
 * and clock, so file names can be compared exactly. Most tests sync through its write() helper;
 * those that need drive names, another project name or the default volume lookup call
 * SyncOutput::write directly. The manifest, rebasing and shortfall functions are also tested by
 * themselves.
 */
#include "engine/sync_output/sync_output.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/sync_output/interchange_writer.h"
#include "engine/sync_output/sync_report.h"
#include "tests/engine/sync_output/sync_fixtures.h"
#include "tests/engine/sync_output/xml_tree.h"
#include "tests/support/build_paths.h"
#include "tests/support/mounts.h"
#include "tests/support/pdf_words.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_environment.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::MountKind;
using testing::namesIn;

// Used where a manifest is built directly. SyncOutput::write takes no id, so the drive tests read
// the one it chose back from the manifest.
const std::string kSyncID = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
const FrameSize kHD{1920, 1080};
// 2024-05-17 12:50:25.25 UTC: 14:50 in Berlin.
const Date kNow{std::chrono::seconds{1715950225} + std::chrono::milliseconds{250}};

// Binary, so that comparisons are byte for byte. A file that can't be opened reads as an empty
// string, not as an error.
std::string readAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Every path below the system disk's root: pathurls are the paths themselves.
VolumeLookup systemDiskOnly() {
  return [](const fs::path&) {
    Volume volume;
    volume.mountPoint = "/";
    volume.isRootFileSystem = true;
    return std::optional<Volume>(volume);
  };
}

// A day of recorder files only: no multicam sequence.
SyncResult recorderDay() {
  // Holds a single clip against the golden day's six, and yields one sequence where the golden day
  // yields two. Tests use it as the later, smaller sync whose output is easy to tell from the
  // golden one.
  SyncResult result;
  SyncTimeline& timeline = result.timeline;
  timeline.day = testing::kGoldenDay;
  timeline.rate = FrameRate::fps25;
  const TrackRef f1 = testing::audioTrack(1, "F8n 1");
  timeline.audioTracks = {f1};
  timeline.placements = {
      testing::placed(testing::syncClip(testing::kRecorderCard + "240517_003.WAV", SyncGroup::f8n(),
                                        MediaKind::audio, 5, 1),
                      f1, 0, SyncMethod::timecode, {f1}, {0})};
  timeline.colors = {{SyncGroup::f8n(), LabelColor::yellow}};
  timeline.duration = 5;
  return result;
}

class SyncOutputTest : public ::testing::Test {
 protected:
  // The earlier sink is kept so that TearDown can put it back; otherwise later tests would go on
  // logging into this test's sink.
  void SetUp() override { m_previousSink = setLogSink(m_log); }
  void TearDown() override { setLogSink(m_previousSink); }

  // The default lookup treats every path as lying on the system disk, so results don't depend on
  // where the temporary tree is mounted.
  SyncOutput::Outcome write(const SyncResult& result, const std::vector<fs::path>& roots,
                            Date now = kNow, const SyncOutput::BeforeSwap& hook = {},
                            VolumeLookup volumes = systemDiskOnly()) {
    SyncOutput::Seams seams;
    seams.volumes = std::move(volumes);
    return SyncOutput::write(result, "Harbour", roots, kHD, now, hook, seams);
  }

  // The default label is the part of the golden day before its underscore: "Day03_2024-05-17" is
  // stored under "Day03".
  static fs::path dayOf(const fs::path& root, const std::string& label = "Day03") {
    return root / "00_Docs/.qova-offload/sync" / label;
  }
  static fs::path reportsOf(const fs::path& root) { return root / "00_Docs/Offload Reports"; }

  // Checks category and level of each record on the way, so a test that only compares messages
  // still fails on an entry of another kind.
  std::vector<std::string> logged() const {
    std::vector<std::string> messages;
    for (const LogRecord& record : m_log->records()) {
      EXPECT_EQ(record.category, "sync-output");
      EXPECT_EQ(record.level, LogLevel::error);
      messages.push_back(record.message);
    }
    return messages;
  }

  // A first sync, then three without a multicam sequence within one second, all within one
  // minute.
  void syncFourTimes(const std::vector<fs::path>& roots) {
    // The roots have to exist already: a missing one is skipped and would not show up in saved.
    SyncOutput::Outcome first = write(testing::goldenResult(), roots);
    EXPECT_EQ(first.saved, roots);
    EXPECT_TRUE(first.failed.empty());
    // The three later syncs run at 12:50:45.25, 45.50 and 45.75 UTC. They share a second, which
    // makes their archived manifests collide, and share the minute 14:50 in Berlin with the first
    // sync, which makes the PDF names collide.
    const Date later = kNow + std::chrono::seconds{20};
    for (int again = 0; again < 3; ++again) {
      // One clip replaces six here without complaint: write() doesn't refuse a smaller sync,
      // shortfall() is the separate check for that.
      SyncOutput::Outcome outcome =
          write(recorderDay(), roots, later + std::chrono::milliseconds{250 * again});
      EXPECT_EQ(outcome.saved, roots);
    }
    for (const fs::path& root : roots) {
      SCOPED_TRACE(root.string());
      // The earlier Multicam.xml went with its folder; every earlier manifest is kept, the
      // second of two archived within one second under a number.
      EXPECT_EQ(
          namesIn(dayOf(root)),
          (std::vector<std::string>{
              "Synced.xml", "manifest-20240517-125025.json", "manifest-20240517-125045 (2).json",
              "manifest-20240517-125045.json", "manifest.json", "report.json"}));
      // An archived manifest is named for the time of its own sync, in UTC. 125025 is therefore
      // the golden sync, recognised by its two sequences, while manifest.json belongs to the last
      // recorder-only sync.
      EXPECT_EQ(SyncManifest::decoded(readAll(dayOf(root) / "manifest-20240517-125025.json"))
                    .sequences.size(),
                2u);
      EXPECT_EQ(SyncManifest::decoded(readAll(dayOf(root) / "manifest.json")).sequences,
                std::vector<std::string>{"Harbour Day03 Synced"});
      // Four PDFs within one minute: numbered, none replaced.
      EXPECT_EQ(namesIn(reportsOf(root)),
                (std::vector<std::string>{"Harbour Day03 Sync 2024-05-17 1450 (2).pdf",
                                          "Harbour Day03 Sync 2024-05-17 1450 (3).pdf",
                                          "Harbour Day03 Sync 2024-05-17 1450 (4).pdf",
                                          "Harbour Day03 Sync 2024-05-17 1450.pdf"}));
      // Day03 must stand alone here: no staging or parked folder may be left beside it after a
      // swap.
      EXPECT_EQ(namesIn(root / "00_Docs/.qova-offload/sync"), std::vector<std::string>{"Day03"});
    }
    EXPECT_TRUE(logged().empty());
  }

  // PDF names carry local time, so without the pinned zone "1450" would change with the machine
  // running the test.
  testing::PinnedTimeZoneAndLocale m_zone{"Europe/Berlin"};
  testing::TempTree m_tree;
  std::shared_ptr<MemoryLogSink> m_log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> m_previousSink;
};

// Guards the stored format: a change to the encoding, the key order or the golden day shows up as
// a difference from the file in the test data.
TEST_F(SyncOutputTest, TheManifestIsWrittenByteForByte) {
  const SyncTimeline timeline = testing::goldenResult().timeline;
  EXPECT_EQ(SyncOutput::manifest(timeline, "Harbour", kSyncID, kNow, true).encoded(),
            readAll(testing::testDataRoot() / "sync_output/manifest.json"));

  // Without the multicam sequence its name, its interchange file, its tracks and its bin all have
  // to go, not just the sequence entry.
  const SyncManifest single = SyncOutput::manifest(timeline, "Harbour", kSyncID, kNow, false);
  EXPECT_EQ(single.sequences, std::vector<std::string>{"Harbour Day03 Synced"});
  EXPECT_EQ(single.interchange, std::vector<std::string>{"Synced.xml"});
  EXPECT_EQ(single.tracks.size(), 1u);
  EXPECT_EQ(single.tracks.count("synced"), 1u);
  EXPECT_EQ(single.bins,
            (std::map<std::string, std::string>{{"synced", "04_Sequences/01_Synced"}}));
  // Stored to the second, and read back to that second.
  EXPECT_EQ(SyncManifest::decoded(single.encoded()).createdAt,
            std::chrono::floor<std::chrono::seconds>(kNow));
}

// Covers the three forms an id can take: a relative one is joined to the new root, while an
// absolute or an empty one leaves the clip's url as it was.
TEST_F(SyncOutputTest, RebasingPointsRelativeIdsIntoTheDrive) {
  SyncTimeline timeline = testing::goldenResult("/media/crew/READ/Harbour").timeline;
  timeline.placements[1].clip.id = "/Volumes/Elsewhere/take.wav";
  timeline.placements[1].clip.url = "/Volumes/Elsewhere/take.wav";
  // Only the id is cleared. The url still points below READ, which lets the test see that it isn't
  // rebuilt from an empty id.
  timeline.placements[2].clip.id = "";
  const SyncTimeline moved = SyncOutput::rebased(timeline, "/media/crew/B/Harbour");
  ASSERT_EQ(moved.placements.size(), timeline.placements.size());
  EXPECT_EQ(moved.placements[0].clip.url,
            fs::path("/media/crew/B/Harbour") / timeline.placements[0].clip.id);
  EXPECT_EQ(moved.placements[1].clip.url, "/Volumes/Elsewhere/take.wav");
  EXPECT_EQ(moved.placements[2].clip.url, timeline.placements[2].clip.url);
  // With the old urls put back the two timelines must be equal, which shows that rebasing touched
  // nothing else.
  SyncTimeline back = moved;
  for (size_t i = 0; i < back.placements.size(); ++i) {
    back.placements[i].clip.url = timeline.placements[i].clip.url;
  }
  EXPECT_EQ(back, timeline);
}

TEST_F(SyncOutputTest, WritesEveryDriveThatIsThereAndSkipsOneThatIsNot) {
  const fs::path one = m_tree.makeFolder("one/Harbour");
  // at() is used for the path alone, while makeFolder() creates the other two. A root that doesn't
  // exist counts as neither saved nor failed.
  const fs::path gone = m_tree.at("two/Harbour");
  const fs::path three = m_tree.makeFolder("three/Harbour");
  const SyncResult result = testing::goldenResult();
  SyncOutput::Outcome outcome = write(result, {one, gone, three});

  const std::string pdfName = "Harbour Day03 Sync 2024-05-17 1450.pdf";
  EXPECT_EQ(outcome.saved, (std::vector<fs::path>{one, three}));
  EXPECT_TRUE(outcome.failed.empty());
  // Files are listed drive by drive in the order of the roots, the day folder before its PDF.
  EXPECT_EQ(outcome.files, (std::vector<fs::path>{dayOf(one), reportsOf(one) / pdfName,
                                                  dayOf(three), reportsOf(three) / pdfName}));
  // Not even the parent may appear: creating folders for an absent drive would leave output on
  // whatever disk lies below its mount point.
  EXPECT_FALSE(fs::exists(m_tree.at("two")));

  const std::string manifest = readAll(dayOf(one) / "manifest.json");
  const SyncManifest decoded = SyncManifest::decoded(manifest);
  for (const fs::path& root : {one, three}) {
    SCOPED_TRACE(root.string());
    EXPECT_EQ(namesIn(dayOf(root)), (std::vector<std::string>{"Multicam.xml", "Synced.xml",
                                                              "manifest.json", "report.json"}));
    // One manifest and one report for every drive.
    EXPECT_EQ(readAll(dayOf(root) / "manifest.json"), manifest);
    EXPECT_EQ(readAll(dayOf(root) / "report.json"), SyncReport::of(result).encoded());
    // Only the file signature is checked here; the test with a failing drive reads the words of
    // the report.
    EXPECT_EQ(readAll(reportsOf(root) / pdfName).substr(0, 5), "%PDF-");
    // Each drive's sequences name the sync and point at that drive's own media.
    for (const char* name : {"Synced.xml", "Multicam.xml"}) {
      const std::string xml = readAll(dayOf(root) / name);
      EXPECT_NE(xml.find("QOVASYNC:" + decoded.syncID), std::string::npos);
      // The lookup puts the mount point at "/", so the whole path of the root follows the host. On
      // a named drive it would begin with /Volumes and the label.
      EXPECT_NE(xml.find("file://localhost" + root.string() + "/01_Footage/"), std::string::npos);
      const fs::path other = root == one ? three : one;
      EXPECT_EQ(xml.find(other.string()), std::string::npos);
    }
  }
  // A random (version 4) UUID in upper case: the third group starts with 4 and the fourth with 8,
  // 9, A or B.
  EXPECT_TRUE(std::regex_match(
      decoded.syncID,
      std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << decoded.syncID;
  EXPECT_EQ(decoded.createdAt, std::chrono::floor<std::chrono::seconds>(kNow));
  EXPECT_TRUE(logged().empty());

  // No roots: nothing written, nothing failed.
  EXPECT_EQ(write(result, {}), SyncOutput::Outcome{});
}

TEST_F(SyncOutputTest, SyncsADayAgainAndAgainOnTemporaryDrives) {
  // Both roots lie in the same temporary tree, so this runs without mounting anything.
  syncFourTimes({m_tree.makeFolder("a/Harbour"), m_tree.makeFolder("b/Harbour")});
}

// ext4 swaps the day folder by exchange, FUSE exFAT by parking it; drives are named for the
// editor by their volume label.
TEST_F(SyncOutputTest, SyncsADayAgainAndAgainOnExt4AndFuseExfat) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4, MountKind::exfat);
  testing::Mounts mounts;
  testing::Mount ext4 = mounts.mountExt4("SHOOT", "4f1a7c2e-9b3d-4e5f-a6b7-c8d9e0f1a2b3", 32);
  testing::Mount exfat = mounts.mountExfat(16, "BACKUP");
  const std::vector<fs::path> roots = {ext4.path() / "Harbour", exfat.path() / "Harbour"};
  // A fresh file system has no project folder yet, and write() would pass over a root that is
  // missing.
  for (const fs::path& root : roots) fs::create_directories(root);
  syncFourTimes(roots);

  // The seams keep their default volume lookup here, unlike in the fixture's write(), since the
  // real labels of the mounted drives are what is tested.
  SyncOutput::Seams seams;
  // The last of the four syncs held recorder files only. The golden day is written again because
  // the check below looks for a path under 01_Footage, which needs a camera clip.
  SyncOutput::write(testing::goldenResult(), "Harbour", roots, kHD, kNow, {}, seams);
  for (const auto& [root, label] : {std::pair{roots[0], "SHOOT"}, {roots[1], "BACKUP"}}) {
    const std::string xml = readAll(dayOf(root) / "Synced.xml");
    EXPECT_NE(xml.find("<pathurl>file://localhost/Volumes/" + std::string(label) +
                       "/Harbour/01_Footage/01_Captured/"),
              std::string::npos)
        << label;
  }
}

// The drive that failed gets no report (it would describe a day folder the drive does not
// hold); the report on the others names it, by its name or else by its folder's.
TEST_F(SyncOutputTest, ADriveThatFailsIsLoggedAndTheOthersAreWritten) {
  // Failing and working drives alternate, so a failure must neither stop the ones after it nor
  // change the order of saved and failed.
  const fs::path one = m_tree.makeFolder("one/Harbour");
  const fs::path blocked = m_tree.makeFolder("two/Harbour");
  // The root itself exists, so it isn't skipped as absent; the plain file in the way of 00_Docs is
  // what makes the write fail.
  m_tree.writeFile(blocked / "00_Docs", "a file where the folder belongs");
  const fs::path three = m_tree.makeFolder("three/Harbour");
  const fs::path unnamed = m_tree.makeFolder("four/Unnamed");
  m_tree.writeFile(unnamed / "00_Docs", "in the way");
  SyncOutput::Seams seams;
  seams.volumes = systemDiskOnly();
  // The last argument gives drives their names. The folder four/Unnamed is left out of it on
  // purpose, so the report has to fall back to the folder's own name.
  SyncOutput::Outcome outcome =
      SyncOutput::write(testing::goldenResult(), "Harbour", {one, blocked, three, unnamed}, kHD,
                        kNow, {}, seams, {{blocked, "Backup B"}, {one, "Shoot A"}});
  EXPECT_EQ(outcome.saved, (std::vector<fs::path>{one, three}));
  EXPECT_EQ(outcome.failed, (std::vector<fs::path>{blocked, unnamed}));
  const std::string pdfName = "Harbour Day03 Sync 2024-05-17 1450.pdf";
  EXPECT_EQ(outcome.files, (std::vector<fs::path>{dayOf(one), reportsOf(one) / pdfName,
                                                  dayOf(three), reportsOf(three) / pdfName}));
  std::vector<std::string> messages = logged();
  ASSERT_EQ(messages.size(), 2u);
  // rfind with position 0 tests for a prefix. The rest of the message is the reason for the
  // failure, whose wording is left open.
  EXPECT_EQ(messages[0].rfind("Sync output failed in " + blocked.string() + ": ", 0), 0u)
      << messages[0];
  EXPECT_EQ(messages[1].rfind("Sync output failed in " + unnamed.string() + ": ", 0), 0u)
      << messages[1];
  EXPECT_EQ(readAll(blocked / "00_Docs"), "a file where the folder belongs");
  // Both saved drives hold the same report, naming both drives that kept their earlier sync
  // first among its warnings; their report.json stays the day's own.
  EXPECT_EQ(readAll(reportsOf(one) / pdfName), readAll(reportsOf(three) / pdfName));
  // The day's own report must not pick up the warning about the failed drives; that goes into the
  // PDF alone.
  EXPECT_EQ(readAll(dayOf(one) / "report.json"), SyncReport::of(testing::goldenResult()).encoded());
  // Joining the words with single spaces lets a sentence be found even where the page breaks it
  // across lines.
  std::string words;
  for (const testing::PdfWord& word : testing::pdfWords(reportsOf(one) / pdfName)) {
    words += (words.empty() ? "" : " ") + word.text;
  }
  // (The text layer escapes the apostrophes.)
  EXPECT_NE(
      words.find("Warnings \u201cBackup B\u201d keeps its earlier sync of this day: this sync "
                 "couldn&apos;t be saved there. \u201cUnnamed\u201d keeps its earlier sync"),
      std::string::npos)
      << words;
}

// The project name comes off a drive; one that would lead the PDF into another folder writes
// none.
TEST_F(SyncOutputTest, AProjectNameWithASlashWritesNoPdf) {
  // "../x" would turn the PDF's path into one that climbs out of Offload Reports into 00_Docs.
  const fs::path root = m_tree.makeFolder("one/Harbour");
  SyncOutput::Seams seams;
  seams.volumes = systemDiskOnly();
  SyncOutput::Outcome outcome =
      SyncOutput::write(recorderDay(), "../x", {root}, kHD, kNow, {}, seams);
  // A refused report doesn't count against the drive: the root is still saved and only the day
  // folder is listed. The log tells the two cases apart, "Sync report failed" here and "Sync
  // output failed" when the day folder itself couldn't be written.
  EXPECT_EQ(outcome.saved, std::vector<fs::path>{root});
  EXPECT_EQ(outcome.files, std::vector<fs::path>{dayOf(root)});
  EXPECT_FALSE(fs::exists(reportsOf(root)));
  std::vector<std::string> messages = logged();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Sync report failed in " + root.string() + ": ", 0), 0u);
}

// The hook runs before the new day folder takes the place of the old one, so an exception from it
// must leave the earlier sync whole and count the drive as failed.
TEST_F(SyncOutputTest, AFailingHookKeepsThePreviousDayFolder) {
  const fs::path root = m_tree.makeFolder("one/Harbour");
  write(testing::goldenResult(), {root});
  const std::string before = readAll(dayOf(root) / "Synced.xml");
  int calls = 0;
  // The second sync differs in content and time. Had it gone through, Multicam.xml would be gone,
  // an archived manifest would have appeared and a PDF for 1455 would lie beside the first.
  SyncOutput::Outcome outcome = write(recorderDay(), {root}, kNow + std::chrono::minutes{5}, [&] {
    ++calls;
    throw std::runtime_error("refused before the swap");
  });
  // One root, one call.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(outcome.saved.empty());
  EXPECT_EQ(outcome.failed, std::vector<fs::path>{root});
  EXPECT_EQ(readAll(dayOf(root) / "Synced.xml"), before);
  EXPECT_EQ(namesIn(dayOf(root)), (std::vector<std::string>{"Multicam.xml", "Synced.xml",
                                                            "manifest.json", "report.json"}));
  EXPECT_EQ(namesIn(root / "00_Docs/.qova-offload/sync"), std::vector<std::string>{"Day03"});
  // Its report stays the earlier sync's alone.
  EXPECT_TRUE(outcome.files.empty());
  EXPECT_EQ(namesIn(reportsOf(root)),
            std::vector<std::string>{"Harbour Day03 Sync 2024-05-17 1450.pdf"});
  // The text of the exception is logged after the path, so whoever supplies a hook decides what
  // the reader of the log sees.
  EXPECT_EQ(logged(), std::vector<std::string>{"Sync output failed in " + root.string() +
                                               ": refused before the swap"});
}

TEST_F(SyncOutputTest, ADayWithoutTheDayPrefixIsNamedWhole) {
  const fs::path root = m_tree.makeFolder("one/Harbour");
  SyncResult result = recorderDay();
  // The prefix is matched with its capital letter: "day01_2024-05-17" is not cut to "day01", and
  // the whole text names both the folder and the PDF.
  result.timeline.day = "day01_2024-05-17";
  SyncOutput::Outcome outcome = write(result, {root});
  EXPECT_EQ(outcome.files,
            (std::vector<fs::path>{
                dayOf(root, "day01_2024-05-17"),
                reportsOf(root) / "Harbour day01_2024-05-17 Sync 2024-05-17 1450.pdf"}));
  EXPECT_EQ(namesIn(dayOf(root, "day01_2024-05-17")),
            (std::vector<std::string>{"Synced.xml", "manifest.json", "report.json"}));
  // Its leftover staging folders are not swept: their names do not begin with ".Day".
  m_tree.makeFolder(root / "00_Docs/.qova-offload/sync/.day01_2024-05-17-new-x");
  write(result, {root});
  EXPECT_TRUE(fs::exists(root / "00_Docs/.qova-offload/sync/.day01_2024-05-17-new-x"));
}

// A new sync replaces a day's outputs only when it found what the project record lists for
// the day and no fewer clips than the day's earlier sync holds on any drive.
TEST_F(SyncOutputTest, ASyncThatFoundLessThanTheDayHoldsIsRefused) {
  // Each record is marked as video, even the XML and WAV ones. What varies is the path and the
  // camera, and these decide whether it counts as a clip: A001.MOV counts under A-Cam but not
  // under Notes, and A001.XML doesn't count under A-Cam.
  auto recorded = [](const char* path, const char* camera) {
    return FileRecord(path, 10, {}, "0123456789abcdef", testing::kGoldenDay, camera, "Card01", true,
                      MediaKind::video, std::nullopt);
  };
  // A sync that found nothing: day and rate are set, but there are no placements.
  SyncResult empty;
  empty.timeline.day = testing::kGoldenDay;
  empty.timeline.rate = FrameRate::fps25;
  enum class Earlier { none, golden, unreadable, notAddingUp };
  struct Case {
    const char* what;
    SyncResult result;
    std::vector<FileRecord> records;
    Earlier earlier;
    // Holds the clips found, then the clips expected: {1, 6} is the recorder day against the
    // golden one. The recorded clips matter only when the sync found none, so one found against
    // two recorded passes. An earlier report that can't be used sets no limit.
    std::optional<SyncOutput::Shortfall> expected;
  } const cases[] = {
      {"a day without clips", empty, {}, Earlier::none, std::nullopt},
      {"a day whose record lists no clips",
       empty,
       {recorded("A001.XML", "A-Cam"), recorded("A001.MOV", "Notes")},
       Earlier::none,
       std::nullopt},
      {"none of the recorded clips",
       empty,
       {recorded("A001.MOV", "A-Cam"), recorded("T1.WAV", "Audio-F8n")},
       Earlier::none,
       SyncOutput::Shortfall{0, 2}},
      {"some of the recorded clips",
       recorderDay(),
       {recorded("A001.MOV", "A-Cam"), recorded("T1.WAV", "Audio-F8n")},
       Earlier::none,
       std::nullopt},
      {"fewer than the earlier sync",
       recorderDay(),
       {},
       Earlier::golden,
       SyncOutput::Shortfall{1, 6}},
      {"none, with an earlier sync", empty, {}, Earlier::golden, SyncOutput::Shortfall{0, 6}},
      {"as many as the earlier sync", testing::goldenResult(), {}, Earlier::golden, std::nullopt},
      {"an earlier report that does not read",
       recorderDay(),
       {},
       Earlier::unreadable,
       std::nullopt},
      {"an earlier report that does not add up",
       recorderDay(),
       {},
       Earlier::notAddingUp,
       std::nullopt},
  };
  int index = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const fs::path root = m_tree.makeFolder("case" + std::to_string(index++) + "/Harbour");
    // Each case takes two numbers, so no case sees the folders of another.
    const fs::path other = m_tree.makeFolder("case" + std::to_string(index++) + "/Harbour");
    // Only the second of the two drives passed to shortfall() gets an earlier sync, so the check
    // has to look beyond the first.
    if (test.earlier != Earlier::none) write(testing::goldenResult(), {root});
    if (test.earlier == Earlier::unreadable) {
      m_tree.writeFile(dayOf(root) / "report.json", "{\"counts\": ");
    } else if (test.earlier == Earlier::notAddingUp) {
      SyncReport report = SyncReport::of(testing::goldenResult());
      // Emptying the end items while leaving the rest of the report alone gives one that parses
      // but contradicts itself.
      report.endItems.clear();
      fs::remove(dayOf(root) / "report.json");
      m_tree.writeFile(dayOf(root) / "report.json", report.encoded());
    }
    ProjectState state;
    state.records = test.records;
    EXPECT_EQ(SyncOutput::shortfall(test.result, state, {other, root}), test.expected);
  }
}

// A full drive refuses the PDF: nothing of it stays, the day folder is saved, and the failure
// is logged.
TEST_F(SyncOutputTest, APdfThatDoesNotFitLeavesNothing) {
  // Measures a trial sync first, then fills the drive so that exactly the day folder fits. The
  // sizes come from the drive itself, so the test doesn't depend on how large the output happens
  // to be.
  ARDENTWICK_REQUIRE_MOUNT(MountKind::tmpfs);
  testing::Mounts mounts;
  testing::Mount drive = mounts.mountTmpfs(4 << 20);
  const fs::path root = drive.path() / "Harbour";
  fs::create_directories(root);
  const SyncResult result = testing::goldenResult();

  // What one sync takes on this drive, in pages.
  auto freeBytes = [&] {
    struct statvfs info {};
    EXPECT_EQ(::statvfs(root.c_str(), &info), 0);
    // Widened before the multiplication, so the product is computed in 64 bits.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  };
  const std::uint64_t empty = freeBytes();
  write(result, {root});
  const fs::path pdf = reportsOf(root) / "Harbour Day03 Sync 2024-05-17 1450.pdf";
  const std::uint64_t pdfBytes = fs::file_size(pdf);
  // One page of 4096 bytes will be left over, so a PDF of more than two pages can't fit into it.
  ASSERT_GT(pdfBytes, 8192u);
  fs::remove(pdf);
  // Taken after the PDF is removed, so it covers everything else the sync left on the drive.
  const std::uint64_t dayFolder = empty - freeBytes();
  fs::remove_all(root / "00_Docs/.qova-offload/sync/Day03");
  // If the trial left anything behind, the filler's size below would be wrong and the test would
  // prove nothing.
  ASSERT_EQ(freeBytes(), empty);

  // Room for the day folder and a page more, not for the PDF.
  m_tree.writeFileOfSize(drive.path() / "filler", empty - dayFolder - 4096);
  SyncOutput::Outcome outcome = write(result, {root});
  EXPECT_EQ(outcome.saved, std::vector<fs::path>{root});
  EXPECT_EQ(outcome.files, std::vector<fs::path>{dayOf(root)});
  // The reports folder may exist, but no partly written PDF may remain in it.
  EXPECT_TRUE(namesIn(reportsOf(root)).empty());
  std::vector<std::string> messages = logged();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Sync report failed in " + root.string() + ": ", 0), 0u)
      << messages[0];
  // The system's own reason has to reach the log, so a full drive can be told from other failures.
  EXPECT_NE(messages[0].find("No space left on device"), std::string::npos) << messages[0];
}

}  // namespace
}  // namespace ardentwick
