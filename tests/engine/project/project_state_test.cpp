/*
 * Checks how a project's record behaves in memory: which dates and scope texts it accepts, when
 * two states count as one project, how two states merge, and when a file record yields a path. The
 * tests start from a valid record and spoil or vary one thing at a time, so a failure points at
 * one rule. The last part checks the text that identifies a destination folder, first against a
 * mount table built in a temporary tree, then on a mounted exFAT drive.
 */
#include "engine/project/project_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/platform/volumes.h"
#include "tests/support/mounts.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Dereferences the parse result without a check, so the text must be a valid date.
Date at(std::string_view iso) { return *dates::parseIso8601(iso); }

// Each field has a value that passes hasSafeLocation(), the kind is set and copies holds one path.
// Tests that change one field rely on this: whatever the record then refuses is due to that
// change.
FileRecord sampleRecord(std::string relativePath = "CLIP/C0001.MP4") {
  return FileRecord(std::move(relativePath), 1024, at("2024-05-01T09:30:15.250Z"),
                    "00f1e2d3c4b5a697", "Day01_2024-05-01", "A-Cam", "Card01", true,
                    MediaKind::video, std::vector<std::string>{"path:/media/a/show"});
}

TEST(BackupScope, RawTextsAreExact) {
  EXPECT_EQ(BackupScopes::fromRaw("wholeProject"), BackupScope::wholeProject);
  EXPECT_EQ(BackupScopes::fromRaw("capturedOnly"), BackupScope::capturedOnly);
  // Matching is exact: a different letter case or a mere beginning of a valid text gives no scope.
  for (const char* raw : {"WholeProject", "capturedonly", "", "whole"}) {
    EXPECT_EQ(BackupScopes::fromRaw(raw), std::nullopt) << raw;
  }
  EXPECT_STREQ(BackupScopes::toRaw(BackupScope::capturedOnly), "capturedOnly");
}

TEST(ProjectState, DatesAreKeptAsTheFileKeepsThem) {
  // The extra 789 microseconds make the time 15.250789 s. The constructor must drop them, and the
  // update time of 15.250794 s must come out as 15.250 too.
  const Date precise = at("2024-05-01T09:30:15.250Z") + microseconds{789};
  ProjectState state("Show", precise, precise + microseconds{5}, BackupScope::wholeProject);
  EXPECT_EQ(state.schemaVersion, 1);
  EXPECT_EQ(state.createdAt, at("2024-05-01T09:30:15.250Z"));
  EXPECT_EQ(state.updatedAt, at("2024-05-01T09:30:15.250Z"));

  FileRecord record("a.mov", 1, precise, "0000000000000000", "Day01_2024-05-01", "A-Cam", "Card01",
                    true, std::nullopt, std::nullopt);
  EXPECT_EQ(record.modified, at("2024-05-01T09:30:15.250Z"));
  EXPECT_EQ(RecordDates::normalized(dates::distantPast()), dates::distantPast());
}

// A date is kept as the record's writer and reader give it back, without writing it: whole
// milliseconds within years 1 to 9999, and as it is outside them, where it does not read back.
TEST(ProjectState, DatesAreNormalizedAsTheirWrittenTextReadsBack) {
  const Date first = at("0001-01-01T00:00:00Z");
  const Date last = at("9999-12-31T23:59:59.999Z");
  // The cases sit on both sides of each limit: last plus 999 microseconds is still in year 9999,
  // while one microsecond more is year 10000. The two cases around 1970 are the same instant, one
  // microsecond before the epoch, where rounding down gives millisecond -1 but rounding toward
  // zero gives 0.
  const Date cases[] = {
      first,
      first - microseconds{1},
      first + microseconds{1},
      first + microseconds{999},
      at("1969-12-31T23:59:59.999Z") + microseconds{999},
      at("1970-01-01T00:00:00Z") - microseconds{1},
      at("2024-05-01T09:30:15.250Z") + microseconds{789},
      last + microseconds{999},
      last + microseconds{1000},
      last + std::chrono::hours{24 * 400},
      first - std::chrono::hours{24 * 400},
  };
  for (const Date date : cases) {
    SCOPED_TRACE(date.time_since_epoch().count());
    const std::optional<Date> reread = dates::parseIso8601(dates::formatIso8601(date));
    // If the written text does not read back, the expected value is the date itself, microseconds
    // included.
    EXPECT_EQ(RecordDates::normalized(date), reread.value_or(date));
  }
}

TEST(ProjectState, IsSameProjectByNameAndCreationWithinTenMilliseconds) {
  const Date created = at("2024-05-01T07:15:00.000Z");
  const ProjectState show("Show", created, created, BackupScope::wholeProject);
  struct Case {
    std::string name;
    Date createdAt;
    bool same;
  };
  // The tolerance excludes its limit: 9 ms apart is the same project, 10 ms is not. Names must
  // match to the letter, so another case or a trailing space makes a different project.
  const Case cases[] = {
      {"Show", created, true},
      {"Show", created + milliseconds{5}, true},
      {"Show", created - milliseconds{9}, true},
      {"Show", created + milliseconds{10}, false},
      {"Show", created - milliseconds{20}, false},
      {"show", created, false},
      {"Show ", created, false},
  };
  for (const Case& test : cases) {
    // The update time and the scope differ from show's in every case, so the rows expected to
    // match also prove that neither takes part in the comparison.
    ProjectState other(test.name, test.createdAt, created + std::chrono::hours{1},
                       BackupScope::capturedOnly);
    EXPECT_EQ(show.isSameProject(other), test.same)
        << test.name << " " << dates::formatIso8601(test.createdAt);
    // The answer must not depend on which state is asked.
    EXPECT_EQ(other.isSameProject(show), test.same);
  }
}

TEST(ProjectState, MergedKeepsSelfThenAddsWhatOnlyOtherKnows) {
  const Date created = at("2024-05-01T07:15:00.000Z");
  FileRecord shared = sampleRecord("shared.mov");
  FileRecord otherCopies = shared;
  otherCopies.copies = std::vector<std::string>{"path:/media/b/show"};
  FileRecord onlyOther = sampleRecord("only-other.mov");

  ProjectState self("Show", created, at("2024-05-02T00:00:00Z"), BackupScope::wholeProject,
                    {{"FX6", "A"}, {"R5", "B"}}, {shared, shared});
  // Name, creation date and scope all differ from self's, so the checks below can tell whose value
  // was kept. Of its four records, shared is already in self and the second onlyOther is a repeat,
  // which leaves two to add.
  ProjectState other("Other name", created + std::chrono::hours{1}, at("2024-05-03T00:00:00Z"),
                     BackupScope::capturedOnly, {{"FX6", "C"}, {"GoPro", "D"}},
                     {onlyOther, shared, otherCopies, onlyOther});

  ProjectState merged = self.merged(other);
  EXPECT_EQ(merged.name, "Show");
  EXPECT_EQ(merged.createdAt, created);
  EXPECT_EQ(merged.backupScope, BackupScope::wholeProject);
  EXPECT_EQ(merged.updatedAt, at("2024-05-03T00:00:00Z"));
  // Self's own duplicates stay; other's records join once each, a different copies list
  // counting as a different record.
  EXPECT_EQ(merged.records, (std::vector<FileRecord>{shared, shared, onlyOther, otherCopies}));
  // Other is newer, so its letter wins a shared model.
  EXPECT_EQ(merged.cameraAssignments,
            (std::map<std::string, std::string>{{"FX6", "C"}, {"GoPro", "D"}, {"R5", "B"}}));

  // Self newer: self's letter stays and updatedAt is self's.
  ProjectState older = other;
  // Now earlier than self's 2 May, which turns the precedence for FX6 around. GoPro is known only
  // to other, so it still joins.
  older.updatedAt = at("2024-04-01T00:00:00Z");
  ProjectState selfWins = self.merged(older);
  EXPECT_EQ(selfWins.cameraAssignments.at("FX6"), "A");
  EXPECT_EQ(selfWins.cameraAssignments.at("GoPro"), "D");
  EXPECT_EQ(selfWins.updatedAt, self.updatedAt);
}

// The path is built from the root, the folder for the kind, then day, camera, card and the
// relative path, whose own subfolders are kept.
TEST(FileRecord, LocationBelowTheCapturedMediaFolderOfItsKind) {
  FileRecord photo = sampleRecord("DCIM/100CANON/IMG_0001.CR3");
  photo.kind = MediaKind::photo;
  EXPECT_EQ(
      photo.location("/media/crew/Drive/Show"),
      std::filesystem::path("/media/crew/Drive/Show/03_GFX/02_Photos/Day01_2024-05-01/A-Cam/Card01/"
                            "DCIM/100CANON/IMG_0001.CR3"));

  FileRecord unknownKind = sampleRecord();
  // Without a kind there is no media folder to choose, so location() gives nothing even though
  // each component is acceptable. A caller must therefore check its result and not rely on
  // hasSafeLocation() alone.
  unknownKind.kind.reset();
  EXPECT_TRUE(unknownKind.hasSafeLocation());
  EXPECT_EQ(unknownKind.location("/media/crew/Drive/Show"), std::nullopt);
}

TEST(FileRecord, RecordValuesThatAreNotSafeComponentsNeverBecomePaths) {
  struct Case {
    const char* field;
    std::string value;
  };
  // A relative path is refused when it is absolute, has an empty component, or has "." or ".." as
  // a component. Day and card must also have their exact form, with two digits: "Day1_2024-05-01"
  // and "Card1" fail where "Day01_2024-05-01" and "Card01" pass.
  const Case unsafe[] = {
      {"relativePath", "../../etc/passwd"},
      {"relativePath", "CLIP/../../x.mov"},
      {"relativePath", "/etc/passwd"},
      {"relativePath", "CLIP//x.mov"},
      {"relativePath", "CLIP/"},
      {"relativePath", "./x.mov"},
      {"relativePath", ""},
      {"relativePath", std::string("a\0b", 3)},
      {"day", ".."},
      {"day", "Day01_2024-05-01/../.."},
      {"day", "Day1_2024-05-01"},
      {"camera", ".."},
      {"camera", "A/Cam"},
      {"camera", ""},
      {"card", "Card1"},
      {"card", "../Card01"},
  };
  for (const Case& test : unsafe) {
    // Made afresh for each case, so that only the field under test is bad.
    FileRecord record = sampleRecord();
    std::string field = test.field;
    if (field == "relativePath") record.relativePath = test.value;
    if (field == "day") record.day = test.value;
    if (field == "camera") record.camera = test.value;
    if (field == "card") record.card = test.value;
    EXPECT_FALSE(record.hasSafeLocation()) << field << "=" << test.value;
    EXPECT_EQ(record.location("/media/crew/Drive/Show"), std::nullopt) << field;
  }
  // Dots within a longer name are allowed; only a component that is exactly "." or ".." is
  // refused, so "..name" and "a..b.mov" pass.
  FileRecord dotted = sampleRecord(".hidden/..name/a..b.mov");
  dotted.camera = "Audio-F8n";
  EXPECT_TRUE(dotted.hasSafeLocation());
}

TEST(FileRecord, RecordsThatDifferOnlyInCopiesDiffer) {
  FileRecord one = sampleRecord();
  FileRecord two = one;
  // An empty list and no list at all are distinct values, and both differ from a list with one
  // path.
  two.copies = std::vector<std::string>{};
  FileRecord three = one;
  three.copies.reset();
  EXPECT_NE(one, two);
  EXPECT_NE(two, three);
  // The two records are built separately, so the hash must depend on values alone.
  EXPECT_EQ(std::hash<FileRecord>{}(one), std::hash<FileRecord>{}(sampleRecord()));
}

// A mount table and udev links made in the test: one volume with a UUID at <tree>/Vol.
class FixtureVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tree.makeFolder("Vol/Show/Sub");
    m_tree.writeFile("sys/mountinfo",
                     "1 0 0:1 / / rw - ext4 /dev/fixture-root rw\n"
                     "36 1 0:2 / " +
                         m_tree.at("Vol").string() + " rw,relatime - ext4 /dev/fixture-disk rw\n");
    m_tree.makeFolder("sys/by-uuid");
    m_tree.makeFolder("sys/by-label");
    // The link's last name, fixture-disk, matches the device mounted at Vol, which is how that
    // volume gets its UUID. The root device has no such link and so has none.
    m_tree.makeSymlink("sys/by-uuid/5F2A-11C0", "../../fixture-disk");
  }

  // Points every lookup into the tree, so the machine's own mounts cannot affect the result.
  // Nothing creates sys/none.
  Volumes volumes() const {
    SystemLocations locations;
    locations.mountInfo = m_tree.at("sys/mountinfo");
    locations.diskByUuid = m_tree.at("sys/by-uuid");
    locations.diskByLabel = m_tree.at("sys/by-label");
    locations.sys = m_tree.at("sys/none");
    return Volumes(locations, {});
  }

  testing::TempTree m_tree;
};

TEST_F(FixtureVolume, IdentityIsTheVolumeUuidAndThePathBelowItsMountPoint) {
  const Volumes fixture = volumes();
  // The UUID keeps its letter case while the path below the mount point is lower-cased. A trailing
  // slash is dropped, and the mount point itself gives "/".
  EXPECT_EQ(DestinationIdentity::of(m_tree.at("Vol/Show"), fixture), "5F2A-11C0:/show");
  EXPECT_EQ(DestinationIdentity::of(m_tree.at("Vol/Show/Sub/"), fixture), "5F2A-11C0:/show/sub");
  EXPECT_EQ(DestinationIdentity::of(m_tree.at("Vol"), fixture), "5F2A-11C0:/");
  // Through a symbolic link, and with "." and ".." in the path.
  m_tree.makeSymlink("elsewhere/Link", m_tree.at("Vol/Show"));
  EXPECT_EQ(DestinationIdentity::of(m_tree.at("elsewhere/Link"), fixture), "5F2A-11C0:/show");
  EXPECT_EQ(DestinationIdentity::of(m_tree.at("Vol/Show/Sub/.."), fixture), "5F2A-11C0:/show");
}

TEST_F(FixtureVolume, WithoutTheFolderOrAUuidItIsThePath) {
  const Volumes fixture = volumes();
  // Nothing at the path (the drive is not plugged in): the path, lower-cased.
  const std::string missing = DestinationIdentity::of(m_tree.at("Vol/Gone/Show"), fixture);
  // A search from the end limited to position 0 matches only at the start, so this tests for a
  // prefix. The middle of the path depends on where the temporary tree lies and is not compared.
  EXPECT_EQ(missing.rfind("path:/", 0), 0u) << missing;
  EXPECT_NE(missing.find("/vol/gone/show"), std::string::npos) << missing;
  EXPECT_EQ(DestinationIdentity::of(m_tree.at("VOL/GONE/SHOW"), fixture), missing);
  // A folder on the root volume, which has no UUID here.
  m_tree.makeFolder("Plain/Show");
  const std::string plain = DestinationIdentity::of(m_tree.at("Plain/Show"), fixture);
  EXPECT_EQ(plain.rfind("path:/", 0), 0u) << plain;
  // 11 is the length of "/plain/show".
  EXPECT_EQ(plain.substr(plain.size() - 11), "/plain/show");
}

TEST(DestinationIdentity, SameAcrossLetterCaseAndLinksOnACaseInsensitiveDrive) {
  ARDENTWICK_REQUIRE_MOUNT(testing::MountKind::exfat);
  testing::Mounts mounts;
  testing::Mount drive = mounts.mountExfat(8, "SHUTTLE");
  std::filesystem::create_directories(drive.path() / "Harbour Nights");
  testing::TempTree tree;
  tree.makeSymlink("link", drive.path() / "Harbour Nights");

  // Looks the volume up among the system's real mounts, since the UUID of the new drive is not
  // known beforehand. The assertion must come before expected, which dereferences both values.
  std::optional<Volume> volume = Volumes().holding(drive.path());
  ASSERT_TRUE(volume && volume->uuid);
  const std::string expected = *volume->uuid + ":/harbour nights";
  EXPECT_EQ(DestinationIdentity::of(drive.path() / "Harbour Nights"), expected);
  // The folder was created as "Harbour Nights"; exFAT ignores letter case, so this spelling finds
  // the same folder and yields the UUID form instead of the path form.
  EXPECT_EQ(DestinationIdentity::of(drive.path() / "HARBOUR NIGHTS"), expected);
  EXPECT_EQ(DestinationIdentity::of(tree.at("link")), expected);
}

}  // namespace
}  // namespace ardentwick
