/*
 * Drives SyncOutput's folder functions against real temporary folders and checks what is left on
 * disk, also after injected file errors. The fixture lays down an earlier sync of Day03; a test
 * then calls replaceDay or sweepStaleTemps and compares a snapshot of the folder with oldDay or
 * newDay. Where the order of disk operations or a failure matters, a recording or fault-injecting
 * object is passed as the last argument. m_sync names the folder under test and is redirected by
 * writeOldDay, so a test that uses another root has to call that first.
 */
#include "engine/sync_output/day_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/platform/error.h"
#include "engine/platform/uuid.h"
#include "engine/sync_output/sync_manifest.h"
#include "tests/engine/sync_output/recording_file_calls.h"
#include "tests/support/mounts.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_environment.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using Operation = FaultInjectingFileCalls::Operation;
using testing::MountKind;
using testing::namesIn;

// Every file below a folder with its bytes, folders as "<dir>"; empty when it does not exist.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path& folder) {
  Snapshot files;
  // The error_code overload turns a missing folder into an empty map instead of an exception. A
  // folder that exists but holds nothing gives the same result, so existence has to be checked
  // separately where it matters.
  std::error_code error;
  if (!fs::is_directory(folder, error)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string relative = fs::relative(entry.path(), folder).string();
    if (entry.is_directory()) {
      files[relative] = "<dir>";
    } else {
      std::ifstream file(entry.path(), std::ios::binary);
      files[relative] = std::string(std::istreambuf_iterator<char>(file), {});
    }
  }
  return files;
}

// Reads the fields as UTC whatever the machine's time zone, because timegm, unlike mktime, ignores
// it. tm counts years from 1900 and months from 0, so May 2024 goes in as 124 and 4.
Date utc(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = static_cast<int>(month) - 1;
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return Date{std::chrono::seconds{timegm(&tm)}};
}

// createdAt decides the name a manifest gets when the next sync archives it. The syncID keeps
// manifests with equal times different in their bytes, so a test can tell which one ended up
// where.
std::string manifestAt(Date createdAt, const std::string& syncID = "S") {
  SyncManifest manifest;
  manifest.syncID = syncID;
  manifest.day = "Day03_2024-05-17";
  manifest.rate = "25";
  manifest.createdAt = createdAt;
  return manifest.encoded();
}

// A sync folder on some drive with an earlier sync of Day03 in it.
class DayFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { writeOldDay(m_tree.path()); }

  // Builds the old day below the given root and points m_sync there. Tests that loop over several
  // trees call it once per tree, after which day() and m_sync refer to the new tree and no longer
  // to m_tree.
  void writeOldDay(const fs::path& root) {
    m_sync = root / "00_Docs/.qova-offload/sync";
    fs::create_directories(m_sync / "Day03");
    for (const auto& [name, bytes] : oldDay()) {
      m_tree.writeFile(m_sync / "Day03" / name, bytes);
    }
  }

  // Holds one file of each fate: some are replaced, Multicam.xml and notes.txt have no successor,
  // manifest.json becomes an archive, and the archive from 30 April is carried over.
  static Snapshot oldDay() {
    return {{"Synced.xml", "old synced"},
            {"Multicam.xml", "old multicam"},
            {"manifest.json", manifestAt(utc(2024, 5, 1, 10, 0, 0), "OLD")},
            {"manifest-20240430-090000.json", "older"},
            {"report.json", "old report"},
            {"notes.txt", "by hand"}};
  }

  static std::vector<SyncOutput::DayFile> newFiles() {
    return {{"Synced.xml", "new synced"},
            {"manifest.json", manifestAt(utc(2024, 5, 2, 8, 30, 0), "NEW")},
            {"report.json", "new report"}};
  }

  // The result of syncing newFiles over oldDay: the three new files, the earlier archive under its
  // own name, and the old manifest renamed after its createdAt, 2024-05-01 10:00:00 UTC, to
  // manifest-20240501-100000.json.
  static Snapshot newDay() {
    return {{"Synced.xml", "new synced"},
            {"manifest.json", manifestAt(utc(2024, 5, 2, 8, 30, 0), "NEW")},
            {"report.json", "new report"},
            {"manifest-20240430-090000.json", "older"},
            {"manifest-20240501-100000.json", manifestAt(utc(2024, 5, 1, 10, 0, 0), "OLD")}};
  }

  fs::path day() const { return m_sync / "Day03"; }

  testing::TempTree m_tree;
  fs::path m_sync;
};

TEST(SyncOutputNames, DayLabelsAndStamps) {
  // A label is cut off only after "Day" in exactly this case plus at least one ASCII digit, so
  // Day123x gives Day123. Names that don't fit come back unchanged, as with DAY01_x or Day_01.
  const std::pair<std::string, std::string> labels[] = {
      {"Day03_2024-05-17", "Day03"},
      {"Day123x", "Day123"},
      {"Day7", "Day7"},
      {"day01_2024-05-17", "day01_2024-05-17"},
      {"Day_01", "Day_01"},
      {"Day", "Day"},
      {"DAY01_x", "DAY01_x"},
      {"Pickups", "Pickups"},
      {"Day\xD9\xA3", "Day\xD9\xA3"},  // an Arabic-Indic three is no ASCII digit
  };
  for (const auto& [day, label] : labels) EXPECT_EQ(SyncOutput::dayLabel(day), label) << day;

  // The zone is pinned so that UTC and local output must differ. In January New York is five hours
  // behind, so 03:04 on 2 January is 22:04 on 1 January; the last argument of stamp selects UTC
  // when true.
  testing::PinnedTimeZoneAndLocale zone("America/New_York");
  const Date moment = utc(2024, 1, 2, 3, 4, 5);
  EXPECT_EQ(SyncOutput::stamp("%Y%m%d-%H%M%S", moment, true), "20240102-030405");
  EXPECT_EQ(SyncOutput::stamp("%Y-%m-%d %H%M", moment, false), "2024-01-01 2204");
  EXPECT_EQ(SyncOutput::stamp("%Y%m%d-%H%M%S", Date{}, true), "19700101-000000");
}

TEST(SyncOutputNames, EnsureDirectoriesMakesOneLevelAtATime) {
  testing::TempTree tree;
  testing::RecordingFileCalls calls;
  SyncOutput::ensureDirectories(tree.path(), {"00_Docs", ".qova-offload", "sync"}, calls);
  EXPECT_TRUE(fs::is_directory(tree.at("00_Docs/.qova-offload/sync")));
  const std::string root = tree.path().string();
  // Each new folder is followed by a sync of its parent, which holds the new entry, before the
  // next level is made. A crash in between thus can't leave a deeper level on disk without the one
  // above it.
  EXPECT_EQ(calls.calls(),
            (std::vector<std::string>{"mkdir " + root + "/00_Docs", "fsyncFolder " + root,
                                      "mkdir " + root + "/00_Docs/.qova-offload",
                                      "fsyncFolder " + root + "/00_Docs",
                                      "mkdir " + root + "/00_Docs/.qova-offload/sync",
                                      "fsyncFolder " + root + "/00_Docs/.qova-offload"}));
  // Present already: nothing to do.
  SyncOutput::ensureDirectories(tree.path(), {"00_Docs", ".qova-offload", "sync"});

  // A regular file stands where the first level should go, so the existing entry must not be
  // accepted as a folder. Further down the same file serves as the root itself.
  tree.writeFile("blocked/00_Docs", "a file in the way");
  EXPECT_THROW(SyncOutput::ensureDirectories(tree.at("blocked"), {"00_Docs", "sync"}), PosixError);
  // The root itself is never made.
  EXPECT_THROW(SyncOutput::ensureDirectories(tree.at("gone"), {"00_Docs"}), PosixError);
  EXPECT_FALSE(fs::exists(tree.at("gone")));
  EXPECT_THROW(SyncOutput::ensureDirectories(tree.at("blocked/00_Docs"), {"x"}), PosixError);
}

TEST_F(DayFolderTest, AFirstSyncWritesTheFilesOnly) {
  // Day04 has no earlier folder, so there is nothing to exchange or archive, and the result holds
  // just the files passed in.
  fs::path written = SyncOutput::replaceDay(m_sync, "Day04", newFiles());
  EXPECT_EQ(written, m_sync / "Day04");
  EXPECT_EQ(snapshot(written), (Snapshot{{"Synced.xml", "new synced"},
                                         {"manifest.json", newFiles()[1].bytes},
                                         {"report.json", "new report"}}));
  EXPECT_EQ(namesIn(m_sync), (std::vector<std::string>{"Day03", "Day04"}));
}

TEST_F(DayFolderTest, ASecondSyncReplacesTheFolderAndArchivesItsManifests) {
  EXPECT_EQ(SyncOutput::replaceDay(m_sync, "Day03", newFiles()), day());
  // The old Multicam.xml, report and hand-made file are gone with the old folder.
  EXPECT_EQ(snapshot(day()), newDay());
  // namesIn also lists names that begin with a dot, so a staging or parked folder left behind by
  // the swap would show up here.
  EXPECT_EQ(namesIn(m_sync), (std::vector<std::string>{"Day03"}));
}

TEST_F(DayFolderTest, ArchivesTakenWithinOneSecondAreNumbered) {
  const Date second = utc(2024, 5, 2, 8, 30, 0);
  // The second and third syncs come within the same second.
  SyncOutput::replaceDay(m_sync, "Day03", {{"manifest.json", manifestAt(second, "2")}});
  SyncOutput::replaceDay(m_sync, "Day03", {{"manifest.json", manifestAt(second, "3")}});
  // Each call archives the manifest of the call before. This third one finds manifest "3" with the
  // same second as the already archived "2", so it goes to the name with " (2)" instead of
  // overwriting that file.
  SyncOutput::replaceDay(m_sync, "Day03", {{"manifest.json", manifestAt(second, "4")}});
  EXPECT_EQ(snapshot(day()),
            (Snapshot{{"manifest.json", manifestAt(second, "4")},
                      {"manifest-20240430-090000.json", "older"},
                      {"manifest-20240501-100000.json", oldDay()["manifest.json"]},
                      {"manifest-20240502-083000.json", manifestAt(second, "2")},
                      {"manifest-20240502-083000 (2).json", manifestAt(second, "3")}}));
}

TEST_F(DayFolderTest, AManifestThatDoesNotDecodeIsArchivedUnderItsFileTime) {
  m_tree.writeFile(day() / "manifest.json", "{not json");
  // Set after the write, since writing the file gives it a new modification time.
  m_tree.setModified(day() / "manifest.json", utc(2023, 12, 31, 23, 59, 58));
  SyncOutput::replaceDay(m_sync, "Day03", newFiles());
  EXPECT_EQ(snapshot(day())["manifest-20231231-235958.json"], "{not json");

  // Without a file time either: the Unix epoch.
  m_tree.writeFile(day() / "manifest.json", "[]");
  FaultInjectingFileCalls calls;
  // The bytes are no manifest and the stat fails, so neither source of a time is left. The sync
  // still has to succeed, because losing the name's time is no reason to lose the archive.
  calls.add({Operation::stat, "Day03/manifest.json", EIO});
  SyncOutput::replaceDay(m_sync, "Day03", newFiles(), {}, calls);
  EXPECT_EQ(snapshot(day())["manifest-19700101-000000.json"], "[]");
}

TEST_F(DayFolderTest, TheSweepRestoresParkedFoldersAndRemovesStagingOfEveryDay) {
  const std::string uuid = Uuid::random().text();
  m_tree.writeFile(m_sync / ".Day01-new-x/Synced.xml", "stale");
  m_tree.writeFile(m_sync / ".Day02-new-y", "stale file");
  m_tree.writeFile(m_sync / ".day05-new-z/Synced.xml", "not a Day label");
  m_tree.writeFile(m_sync / ".Pickups-new-w/Synced.xml", "not a Day label");
  // Day04's swap was cut short after its old folder was parked; Day03's after its new one was
  // in place.
  m_tree.writeFile(m_sync / (".Day04-new-" + uuid + "-old/report.json"), "day 4");
  m_tree.writeFile(m_sync / (".Day03-new-" + uuid + "-old/report.json"), "stale");

  // A parked folder, recognised by its "-old" ending, moves back only if its day has no folder:
  // Day04 gets its files back, while the one for Day03 is deleted because Day03 exists. Other
  // staging entries go, whether folder or plain file, but only where the label is "Day" with
  // digits.
  SyncOutput::sweepStaleTemps(m_sync);
  EXPECT_EQ(namesIn(m_sync),
            (std::vector<std::string>{".Pickups-new-w", ".day05-new-z", "Day03", "Day04"}));
  EXPECT_EQ(snapshot(m_sync / "Day04"), (Snapshot{{"report.json", "day 4"}}));
  EXPECT_EQ(snapshot(day()), oldDay());
}

TEST_F(DayFolderTest, AFailingHookLeavesTheOldFolder) {
  int runs = 0;
  EXPECT_THROW(SyncOutput::replaceDay(m_sync, "Day03", newFiles(),
                                      [&] {
                                        ++runs;
                                        // The staging folder is complete when the hook runs.
                                        std::vector<std::string> names = namesIn(m_sync);
                                        // The two names are the old Day03, still in place, and the
                                        // staging folder beside it.
                                        EXPECT_EQ(names.size(), 2u);
                                        throw std::runtime_error("hook");
                                      }),
               std::runtime_error);
  // The hook's own exception reaches the caller unchanged, and the hook isn't tried a second time.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(snapshot(day()), oldDay());
  EXPECT_EQ(namesIn(m_sync), (std::vector<std::string>{"Day03"}));
}

TEST_F(DayFolderTest, AnUnsafeLabelWritesNothing) {
  // Joined to the sync folder, these labels would name the folder itself, its parent, or something
  // a level deeper, so a swap could hit files outside a single day.
  for (const char* label : {"", "..", "a/b"}) {
    EXPECT_THROW(SyncOutput::replaceDay(m_sync, label, newFiles()), PosixError) << label;
  }
  EXPECT_EQ(namesIn(m_sync), (std::vector<std::string>{"Day03"}));
}

// Staged files and the staging folder reach the disk before the swap, the sync folder after
// it, and only then is the old folder removed.
TEST_F(DayFolderTest, SyncsInTheOrderThatKeepsAWholeFolder) {
  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "fallback");
    testing::TempTree tree;
    writeOldDay(tree.path());
    testing::RecordingFileCalls recording;
    // The fault layer sits in front of the recorder. A refused exchange therefore leaves no entry
    // in the recording, and the fallback's expected steps contain no "exchange".
    FaultInjectingFileCalls calls(recording);
    if (!exchange) calls.add({Operation::renameExchange, "", EINVAL});
    SyncOutput::replaceDay(m_sync, "Day03", newFiles(), {}, calls);
    EXPECT_EQ(snapshot(day()), newDay());

    // The recorded calls as steps; the old folder is at the staging name after an exchange and
    // at the parked name after the fallback's move.
    const std::string sync = m_sync.string();
    std::vector<std::string> steps;
    // Runs of the same step collapse into one, so deleting a folder with many files counts once. A
    // step that comes back after a different one is still listed again and would fail the
    // comparison.
    auto step = [&](const std::string& text) {
      if (steps.empty() || steps.back() != text) steps.push_back(text);
    };
    for (const std::string& call : recording.calls()) {
      // The parked name is the staging name plus "-old", so this prefix covers the old folder in
      // both routes.
      const bool staged = call.find(sync + "/.Day03-new-") != std::string::npos;
      if (call.rfind("fsync /", 0) == 0 && staged) {
        step("sync " + fs::path(call.substr(6)).filename().string());
      } else if (call.rfind("fsyncFolder ", 0) == 0 && staged) {
        step("sync staging");
      } else if (call == "fsyncFolder " + sync) {
        step("sync the sync folder");
      } else if (call.rfind("renameExchange ", 0) == 0) {
        step("exchange");
      } else if (call.rfind("renameNoReplace ", 0) == 0) {
        step(call.find("-old") != std::string::npos ? "park" : "move in");
      } else if ((call.rfind("unlink ", 0) == 0 || call.rfind("rmdir ", 0) == 0) && staged) {
        step("remove the old folder");
      }
    }
    // The new files come in the order of newFiles, then the archive carried over, then the one
    // just made. The staging folder is synced last, once all of its entries exist.
    std::vector<std::string> expected = {"sync Synced.xml",
                                         "sync manifest.json",
                                         "sync report.json",
                                         "sync manifest-20240430-090000.json",
                                         "sync manifest-20240501-100000.json",
                                         "sync staging"};
    if (exchange) {
      expected.push_back("exchange");
    } else {
      expected.insert(expected.end(), {"park", "move in"});
    }
    expected.insert(expected.end(), {"sync the sync folder", "remove the old folder"});
    EXPECT_EQ(steps, expected);
  }
}

// A failure at any step of either swap leaves the old day folder or the new one, whole.
TEST_F(DayFolderTest, AFailureAtAnyStepLeavesTheOldOrTheNewFolder) {
  // One injected failure and the state it must leave. In a rule, the numbers 0, 1 fail the first
  // matching call; 1, 1 let one matching call pass and fail the next.
  struct Case {
    const char* name;
    bool fallback;
    std::vector<FaultInjectingFileCalls::Rule> rules;
    bool expectNew;
    bool leftovers = false;  // something old waits for the next sweep
    // Defaults to failing exactly when the old folder stays. It is initialised from expectNew, so
    // it must be declared after it. Only the case where the exchange back fails too sets it by
    // hand: the new folder stands, yet the caller gets an error.
    bool fails = !expectNew;
  };
  // EIO on the exchange is a plain failure; it takes EINVAL to reach the fallback. For
  // fsyncFolder, "/sync" also matches the staging folder's path, so one call is let through to hit
  // the sync folder itself. A failed removal of the old folder isn't reported, since the new one
  // is already in place.
  const Case cases[] = {
      {"staging folder", false, {{Operation::mkdir, "/.Day03-new-", EIO, 0, 1}}, false},
      {"create a file", false, {{Operation::open, "Synced.xml", ENOSPC, 0, 1}}, false},
      {"write a file", false, {{Operation::write, "/manifest.json", ENOSPC, 0, 1}}, false},
      {"sync a file", false, {{Operation::fsync, "report.json", EIO, 0, 1}}, false},
      {"copy an archive", false, {{Operation::write, "manifest-2024", ENOSPC, 0, 1}}, false},
      {"sync an archive", false, {{Operation::fsync, "manifest-20240501", EIO, 0, 1}}, false},
      {"sync the staging folder",
       false,
       {{Operation::fsyncFolder, "/.Day03-new-", EIO, 0, 1}},
       false},
      {"exchange", false, {{Operation::renameExchange, "", EIO, 0, 1}}, false},
      {"sync the sync folder", false, {{Operation::fsyncFolder, "/sync", EIO, 1, 1}}, false},
      {"sync the sync folder, then exchange back",
       false,
       {{Operation::fsyncFolder, "/sync", EIO, 1, 1}, {Operation::renameExchange, "", EIO, 1, 1}},
       true,
       true,
       true},
      {"remove the old folder",
       false,
       {{Operation::unlink, "/.Day03-new-", EIO, 0, 1}},
       true,
       true},
      {"park the old folder", true, {{Operation::renameNoReplace, "-old", EIO, 0, 1}}, false},
      {"move the new folder in",
       true,
       {{Operation::renameNoReplace, "sync/Day03", EIO, 0, 1}},
       false},
      {"sync the sync folder after the move",
       true,
       {{Operation::fsyncFolder, "/sync", EIO, 1, 1}},
       false},
      {"remove the parked folder", true, {{Operation::unlink, "-old/", EIO, 0, 1}}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempTree tree;
    writeOldDay(tree.path());
    FaultInjectingFileCalls calls;
    if (c.fallback) calls.add({Operation::renameExchange, "", EINVAL});
    for (const auto& rule : c.rules) calls.add(rule);
    bool failed = false;
    try {
      SyncOutput::replaceDay(m_sync, "Day03", newFiles(), {}, calls);
    } catch (const Error&) {
      failed = true;
    }
    EXPECT_EQ(failed, c.fails);
    EXPECT_EQ(snapshot(day()), c.expectNew ? newDay() : oldDay());
    if (!c.leftovers) {
      EXPECT_EQ(namesIn(m_sync), (std::vector<std::string>{"Day03"}));
    }
    // The next write sweeps whatever was left and works.
    SyncOutput::replaceDay(m_sync, "Day03", newFiles());
    EXPECT_EQ(namesIn(m_sync), (std::vector<std::string>{"Day03"}));
  }
}

// Parked, the new folder refused and the old one not put back: the day has no folder until the
// next write's sweep restores the parked one.
TEST_F(DayFolderTest, ARefusedRestoreIsPutBackByTheNextSweep) {
  FaultInjectingFileCalls calls;
  calls.add({Operation::renameExchange, "", EINVAL});
  // With no count this rule refuses both the move of the new folder and the return of the old one,
  // whereas the table above fails only the first. Parking, which moves away from Day03, must still
  // pass.
  calls.add({Operation::renameNoReplace, "sync/Day03", EIO});
  EXPECT_THROW(SyncOutput::replaceDay(m_sync, "Day03", newFiles(), {}, calls), PosixError);
  EXPECT_FALSE(fs::exists(day()));
  std::vector<std::string> names = namesIn(m_sync);
  // The staging folder has been removed, so the single name left is the parked folder with the old
  // day's files.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(snapshot(m_sync / names[0]), oldDay());

  SyncOutput::sweepStaleTemps(m_sync);
  EXPECT_EQ(namesIn(m_sync), (std::vector<std::string>{"Day03"}));
  EXPECT_EQ(snapshot(day()), oldDay());
}

// ext4 exchanges the two folders in one step; FUSE exFAT refuses the exchange and takes the
// parking route.
TEST_F(DayFolderTest, ReplacesOnExt4ByExchangeAndOnFuseExfatByParking) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4, MountKind::exfat);
  testing::Mounts mounts;
  std::vector<testing::Mount> drives;
  drives.push_back(mounts.mountExt4("SYNC", "2f6d1a4e-3b1c-4d5e-8f90-1a2b3c4d5e6f", 32));
  drives.push_back(mounts.mountExfat(16, "SYNC"));
  for (const testing::Mount& drive : drives) {
    SCOPED_TRACE(drive.path().string());
    writeOldDay(drive.path());
    testing::RecordingFileCalls calls;
    SyncOutput::replaceDay(m_sync, "Day03", newFiles(), {}, calls);
    EXPECT_EQ(snapshot(day()), newDay());
    EXPECT_EQ(namesIn(m_sync), (std::vector<std::string>{"Day03"}));
    // Only the fallback produces a name with "-old". No fault is injected here, so the file
    // system's own answer decides the route.
    bool parked = false;
    for (const std::string& call : calls.calls()) {
      if (call.find("-old") != std::string::npos) parked = true;
    }
    EXPECT_EQ(parked, drive.kind() == MountKind::exfat);
  }
}

}  // namespace
}  // namespace ardentwick
