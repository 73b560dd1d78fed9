/*
 * Checks how the files of a card are compared with a project's records to tell which are already
 * backed up. Without destinations the record decides by path, size, date and verification; with
 * destinations the recorded copies must also be found on every drive given. The free helpers build
 * source files and records that match by default, so a test changes just the property it is about.
 * The DuplicateCheckOnDrives fixture adds two project roots whose identities stand in the records,
 * and place() puts files where a record says they are. Later tests carry the result on into a
 * CopyJob and compare a reused lookup with a fresh one.
 */
#include "engine/project/duplicate_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/project/layout.h"
#include "engine/project/project_store.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::TempTree;

// The common modification time of files and records. A test about the date moves one side away
// from it.
const Date kShot = *dates::parseIso8601("2024-05-01T09:30:15.000Z");
// Sixteen hexadecimal digits, the text form of a 64-bit hash. Read as a number it is 0xaa, the
// value expected in the ExistingCopy results.
const std::string kHash = "00000000000000aa";

// With the defaults this file agrees in size and date with the records made by verified() and
// copied(), so the path alone decides whether they match.
SourceFile clip(std::string path, std::int64_t size = 100, Date modified = kShot) {
  return SourceFile{std::move(path), size, modified};
}

// A verified record that names no copies: the last argument is nullopt, not an empty list. It
// therefore suits the comparisons without destinations, while copied() is for those that look at
// drives.
FileRecord verified(std::string path, std::string day = "Day01_2024-05-01",
                    std::string camera = "A-Cam", std::string card = "Card01",
                    std::int64_t size = 100, Date modified = kShot) {
  return FileRecord(std::move(path), size, modified, kHash, std::move(day), std::move(camera),
                    std::move(card), true, MediaKind::video, std::nullopt);
}

std::vector<std::string> paths(const std::vector<SourceFile>& files) {
  std::vector<std::string> result;
  for (const SourceFile& file : files) result.push_back(file.relativePath);
  return result;
}

// Two project roots on the test tree, each named in records by its identity.
class DuplicateCheckOnDrives : public ::testing::Test {
 protected:
  // The two root folders are made before their identities are taken, so each identity is that of
  // an existing folder.
  DuplicateCheckOnDrives()
      : m_first(m_tree.makeFolder("DriveA/Show")),
        m_second(m_tree.makeFolder("DriveB/Show")),
        m_firstIdentity(DestinationIdentity::of(m_first)),
        m_secondIdentity(DestinationIdentity::of(m_second)) {}

  // Size and date are fixed to the defaults of clip(), so a file made with the same path matches.
  // The copies are identities of drives, and they need not agree with where place() really puts
  // files.
  FileRecord copied(std::string path, std::vector<std::string> copies, std::string hash = kHash,
                    std::string card = "Card01", bool isVerified = true) {
    return FileRecord(std::move(path), 100, kShot, std::move(hash), "Day01_2024-05-01", "A-Cam",
                      std::move(card), isVerified, MediaKind::video, std::move(copies));
  }

  // A regular file of the given size at the record's place on a drive.
  void place(const FileRecord& record, const fs::path& root, std::int64_t size = 100) {
    // The record's location is an optional that is empty for names that could leave their folder.
    // This helper is meant for records with sound names. A size other than 100 makes a copy that
    // does not agree with its record.
    m_tree.writeFileOfSize(*record.location(root), static_cast<std::uint64_t>(size));
  }

  std::vector<fs::path> both() const { return {m_first, m_second}; }

  // A copy with `hash` on the given drives (0: first, 1: second), each at its record's place.
  static ExistingCopy copyAt(std::uint64_t hash,
                             const std::vector<std::pair<int, const FileRecord*>>& drives,
                             const std::vector<fs::path>& roots) {
    // Starts with the hash and no drives; the loop adds each drive's number and the full path
    // there. For example, {{1, &record}} gives the destinations {1} and one place below roots[1].
    ExistingCopy copy{hash, {}, {}};
    for (const auto& [drive, record] : drives) {
      copy.destinations.insert(drive);
      copy.places.emplace(drive, *record->location(roots[static_cast<size_t>(drive)]));
    }
    return copy;
  }

  // Members are initialised in the order of these declarations, whatever the constructor's list
  // says. The tree must come before the roots made in it, and the roots before their identities.
  TempTree m_tree;
  fs::path m_first;
  fs::path m_second;
  std::string m_firstIdentity;
  std::string m_secondIdentity;
};

// Passes every call on and remembers which paths lstat was asked about.
class LstatSpy : public FileCalls {
 public:
  int lstat(const std::string& path, struct stat* result) override {
    m_paths.push_back(path);
    return FileCalls::lstat(path, result);
  }
  // Paths in the order of the calls. An empty list means that no lookup was made through lstat,
  // which is how a test shows that a record was turned down before the disk was asked.
  std::vector<std::string> m_paths;
};

TEST(DuplicateCheck, PathPrefixIsTheRootBelowItsVolume) {
  struct Case {
    const char* root;
    std::optional<fs::path> volume;
    const char* expected;
  };
  // The first rows show that a trailing slash and dot components are resolved before the
  // comparison: "DCIM/x/.." becomes "DCIM". An empty result covers four situations: the root is
  // the volume itself, no volume is known, the root lies elsewhere, or it lies above the volume.
  // CARDS begins with the text CARD but is another folder, so whole components must agree.
  const Case cases[] = {
      {"/media/u/CARD/DCIM/100CANON", fs::path("/media/u/CARD"), "DCIM/100CANON"},
      {"/media/u/CARD/DCIM/", fs::path("/media/u/CARD/"), "DCIM"},
      {"/media/u/CARD/./DCIM/x/..", fs::path("/media/u/CARD"), "DCIM"},
      {"/media/u/CARD", fs::path("/media/u/CARD"), ""},
      {"/media/u/CARD/DCIM", std::nullopt, ""},
      {"/media/u/OTHER/DCIM", fs::path("/media/u/CARD"), ""},
      {"/media/u", fs::path("/media/u/CARD"), ""},
      {"/media/u/CARDS/DCIM", fs::path("/media/u/CARD"), ""},
      {"/home/x/Shoot", fs::path("/"), "home/x/Shoot"},
      // Letter case counts: this is a path, not a folder comparison.
      {"/media/u/card/DCIM", fs::path("/media/u/CARD"), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DuplicateCheck::pathPrefix(c.root, c.volume), c.expected) << c.root;
  }
}

TEST(DuplicateCheck, WithoutDestinationsAVerifiedRecordOfPathSizeAndNearbyDateDecides) {
  // The same visible name in two encodings: one code point for the accented letter, or a plain e
  // followed by a combining accent. The bytes differ, so a plain string comparison would miss the
  // match.
  const std::string composed = "CLIP/Caf\u00E9.MP4";
  const std::string decomposed = "CLIP/Cafe\u0301.MP4";
  struct Case {
    const char* name;
    SourceFile file;
    FileRecord record;
    std::string prefix;
    bool already;
  };
  // The helper sets verified to true, so this record has to be changed afterwards.
  FileRecord unverified = verified("CLIP/C0001.MP4");
  unverified.verified = false;
  // The tolerance for the date is two seconds in both directions, limit included: 2,000 ms passes,
  // 2,001 ms does not. Size must agree to the byte, and letter case counts. The last two rows use
  // the same file and record, and the prefix alone decides: "DCIM" joined with the file's path
  // gives the recorded path, an empty prefix does not.
  const Case cases[] = {
      {"same", clip("CLIP/C0001.MP4"), verified("CLIP/C0001.MP4"), "", true},
      {"2.0 s later", clip("CLIP/C0001.MP4", 100, kShot + milliseconds{2000}),
       verified("CLIP/C0001.MP4"), "", true},
      {"2.0 s earlier", clip("CLIP/C0001.MP4", 100, kShot - milliseconds{2000}),
       verified("CLIP/C0001.MP4"), "", true},
      {"2.5 s later", clip("CLIP/C0001.MP4", 100, kShot + milliseconds{2500}),
       verified("CLIP/C0001.MP4"), "", false},
      {"2.001 s earlier", clip("CLIP/C0001.MP4", 100, kShot - milliseconds{2001}),
       verified("CLIP/C0001.MP4"), "", false},
      {"one byte more", clip("CLIP/C0001.MP4", 101), verified("CLIP/C0001.MP4"), "", false},
      {"decomposed record, composed card", clip(composed), verified(decomposed), "", true},
      {"composed record, decomposed card", clip(decomposed), verified(composed), "", true},
      {"letter case differs", clip("clip/c0001.mp4"), verified("CLIP/C0001.MP4"), "", false},
      {"unverified record", clip("CLIP/C0001.MP4"), unverified, "", false},
      {"record below the folder's prefix", clip("100CANON/IMG_0001.CR3"),
       verified("DCIM/100CANON/IMG_0001.CR3"), "DCIM", true},
      {"prefixed record, source at the volume root", clip("100CANON/IMG_0001.CR3"),
       verified("DCIM/100CANON/IMG_0001.CR3"), "", false},
  };
  for (const Case& c : cases) {
    // The nullopt stands for no destinations at all, so the record is taken at its word and no
    // drive is looked at.
    DuplicateReport report = DuplicateCheck::compare({c.file}, {c.record}, c.prefix, std::nullopt);
    EXPECT_EQ(report.already.size(), c.already ? 1u : 0u) << c.name;
    EXPECT_EQ(report.newFiles.size(), c.already ? 0u : 1u) << c.name;
    // With a single record there is a previous location exactly when that record matches, so this
    // follows the same flag.
    EXPECT_EQ(report.previousLocation.has_value(), c.already) << c.name;
    EXPECT_EQ(report.hasDuplicates(), c.already) << c.name;
    EXPECT_EQ(report.pathPrefix, c.prefix) << c.name;
  }
}

TEST(DuplicateCheck, EveryFileLandsInOneListInInputOrder) {
  const std::vector<SourceFile> files = {clip("B.MP4"), clip("A.MP4"), clip("C.MP4"),
                                         clip("D.MP4")};
  // The records are in another order than the files, C before B. The expected lists follow the
  // files, which shows that the record's order does not leak into the report.
  const std::vector<FileRecord> records = {verified("C.MP4"), verified("B.MP4")};
  DuplicateReport report = DuplicateCheck::compare(files, records, "", std::nullopt);
  EXPECT_EQ(paths(report.already), (std::vector<std::string>{"B.MP4", "C.MP4"}));
  EXPECT_EQ(paths(report.newFiles), (std::vector<std::string>{"A.MP4", "D.MP4"}));
  // The day folder's name carries a date, and the text for the user keeps only the part before the
  // underscore.
  EXPECT_EQ(report.previousLocation, "Day01, A-Cam, Card01");

  DuplicateReport none = DuplicateCheck::compare(files, {}, "", std::nullopt);
  EXPECT_TRUE(none.already.empty());
  EXPECT_EQ(none.newFiles, files);
  EXPECT_EQ(none.previousLocation, std::nullopt);
  EXPECT_FALSE(none.hasDuplicates());
}

TEST(DuplicateCheck, ExactPathMatchesComeBeforePrefixedOnes) {
  const SourceFile file = clip("100CANON/IMG_0001.CR3");
  // The prefixed record comes first in the record, yet the exact one leads.
  const std::vector<FileRecord> records = {
      verified("DCIM/100CANON/IMG_0001.CR3", "Day01_2024-05-01", "A-Cam", "Card01"),
      verified("100CANON/IMG_0001.CR3", "Day02_2024-05-02", "B-Cam", "Card02"),
      verified("DCIM/100CANON/IMG_0001.CR3", "Day03_2024-05-03", "C-Cam", "Card03"),
      verified("100CANON/IMG_0001.CR3", "Day04_2024-05-04", "D-Cam", "Card04"),
  };
  // The matches found through this index are compared by address with elements of records, so the
  // vector must stay alive and unmoved while the index is in use.
  const DuplicateCheck::RecordIndex index = DuplicateCheck::index(records);
  std::vector<const FileRecord*> found = DuplicateCheck::matches(file, index, "DCIM");
  // The positions below are read directly, so the count has to be right before they are.
  ASSERT_EQ(found.size(), 4u);
  // The exact paths are records 1 and 3, the prefixed ones 0 and 2. Within each group the order of
  // the records is kept.
  EXPECT_EQ(found[0], &records[1]);
  EXPECT_EQ(found[1], &records[3]);
  EXPECT_EQ(found[2], &records[0]);
  EXPECT_EQ(found[3], &records[2]);

  // The location is taken from each file's first match.
  DuplicateReport report = DuplicateCheck::compare({file}, records, "DCIM", std::nullopt);
  EXPECT_EQ(report.previousLocation, "Day02, B-Cam, Card02");
}

// A record off a drive may name any place; the question only ever names a real card folder.
TEST(DuplicateCheck, PreviousLocationComesOnlyFromRecordsWithSafeNames) {
  const SourceFile file = clip("A.MP4");
  // Path, size and date match the file, so only the names of day, camera and card make this record
  // unfit to describe a place.
  const FileRecord hostile = verified("A.MP4", "..", "..", "..");
  const FileRecord safe = verified("A.MP4", "Day02_2024-05-02", "B-Cam", "Card02");

  DuplicateReport report = DuplicateCheck::compare({file}, {hostile, safe}, "", std::nullopt);
  EXPECT_EQ(report.previousLocation, "Day02, B-Cam, Card02");

  report = DuplicateCheck::compare({file}, {hostile}, "", std::nullopt);
  // The file still counts as backed up, because that question rests on path, size, date and
  // verification. What is withheld is the location alone.
  EXPECT_EQ(paths(report.already), std::vector<std::string>{"A.MP4"});
  EXPECT_EQ(report.previousLocation, std::nullopt);
  EXPECT_EQ(report.message().find(".."), std::string::npos) << report.message();
}

TEST(DuplicateCheck, LocationIsTheMostFrequentThenTheSmallest) {
  struct Case {
    const char* name;
    std::vector<FileRecord> records;
    std::optional<std::string> expected;
  };
  // The records are counted by day, camera and card together. In the second row Day02 has two
  // records against one and wins although Day01 is smaller; when the counts are equal, the day is
  // compared first, then the camera, then the card. Records with unusable names are left out
  // before counting, so in the last row two of them do not beat the single sound one.
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"most files win",
       {verified("a", "Day02_2024-05-02"), verified("b", "Day01_2024-05-01"),
        verified("c", "Day02_2024-05-02")},
       "Day02, A-Cam, Card01"},
      {"equal counts: smaller day",
       {verified("a", "Day02_2024-05-02"), verified("b", "Day01_2024-05-01")},
       "Day01, A-Cam, Card01"},
      {"equal counts and day: smaller camera",
       {verified("a", "Day01_2024-05-01", "B-Cam"), verified("b", "Day01_2024-05-01", "A-Cam")},
       "Day01, A-Cam, Card01"},
      {"equal counts, day and camera: smaller card",
       {verified("a", "Day01_2024-05-01", "A-Cam", "Card02"),
        verified("b", "Day01_2024-05-01", "A-Cam", "Card01")},
       "Day01, A-Cam, Card01"},
      {"a day that is not a day folder's name names no place",
       {verified("a", "Shoot")},
       std::nullopt},
      {"nor does a climbing day, camera or card",
       {verified("a", ".."), verified("b", "Day01_2024-05-01", ".."),
        verified("c", "Day01_2024-05-01", "A-Cam", "..")},
       std::nullopt},
      {"unsafe records never outvote a safe one",
       {verified("a", "..", "..", ".."), verified("b", "..", "..", ".."),
        verified("c", "Day03_2024-05-03", "A-Cam", "Card02")},
       "Day03, A-Cam, Card02"},
  };
  for (const Case& c : cases) {
    // The pointers refer to the records inside the case, which lives in the array above for the
    // whole test.
    std::vector<const FileRecord*> pointers;
    for (const FileRecord& record : c.records) pointers.push_back(&record);
    EXPECT_EQ(DuplicateCheck::location(pointers), c.expected) << c.name;
  }
}

TEST(DuplicateReport, MessageCountsMediaFiles) {
  struct Case {
    const char* name;
    DuplicateReport report;
    const char* expected;
  };
  // Only media files are counted: C.XML and IMG_2.XMP are in the lists but not in the numbers, so
  // three clips and two photos remain. The word is photo only when all the media are photos. In
  // the mixed row one MP4 among the new files turns the already saved JPG into a clip as well. One
  // takes the singular, zero the plural.
  const Case cases[] = {
      {"clips with location",
       {{clip("A.MP4"), clip("B.MP4"), clip("C.MXF"), clip("C.XML")},
        {clip("D.MOV"), clip("E.WAV")},
        "Day01, A-Cam, Card02"},
       "This card has 3 clips that were already backed up (Day01, A-Cam, Card02). 2 clips are "
       "new."},
      {"photos of a stills card",
       {{clip("DCIM/100/IMG_1.CR3"), clip("DCIM/100/IMG_2.JPG"), clip("DCIM/100/IMG_2.XMP")},
        {clip("DCIM/100/IMG_3.JPG")},
        std::nullopt},
       "This card has 2 photos that were already backed up. 1 photo is new."},
      {"photos and clips mixed",
       {{clip("DCIM/100/IMG_1.JPG")}, {clip("DCIM/100/C0001.MP4")}, std::nullopt},
       "This card has 1 clip that was already backed up. 1 clip is new."},
      {"no media files",
       {{clip("a.txt")}, {}, std::nullopt},
       "This card has 0 clips that were already backed up. 0 clips are new."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.report.message(), c.expected) << c.name;
}

TEST(DuplicateReport, HasDuplicatesThroughFilesOrLocation) {
  // The extra parentheses are needed because the preprocessor does not treat braces as grouping
  // and would split the macro's argument at the commas.
  EXPECT_FALSE((DuplicateReport{{}, {clip("a.mov")}, std::nullopt}.hasDuplicates()));
  EXPECT_TRUE((DuplicateReport{{clip("a.mov")}, {}, std::nullopt}.hasDuplicates()));
  // A location without any saved file is enough. It means that the card is known although its
  // copies are not complete.
  EXPECT_TRUE((DuplicateReport{{}, {clip("a.mov")}, "Day01, A-Cam, Card01"}.hasDuplicates()));
  // The prefix was left out of the braces and must then be empty.
  EXPECT_EQ((DuplicateReport{{}, {}, std::nullopt}.pathPrefix), "");
}

TEST_F(DuplicateCheckOnDrives, AlreadyBackedUpOnlyWhenOneHashIsPresentOnEveryDrive) {
  const SourceFile file = clip("CLIP/C0001.MP4");
  const std::string otherHash = "00000000000000bb";
  struct Case {
    const char* name;
    std::vector<FileRecord> records;
    // Which record is placed on which drive, and with what size.
    std::vector<std::tuple<int, int, std::int64_t>> placed;
    bool already;
  };
  // A hash has to be found on both drives, but different records may contribute. With one hash in
  // two cards, Card01's record covers the first drive and Card02's the second, so the file is
  // done; with two different hashes neither reaches both drives. The rows in between break one
  // condition at a time: the file is missing, its size is 99 instead of 100, or the record does
  // not name the drive although the file is there.
  const Case cases[] = {
      {"one record, both drives",
       {copied(file.relativePath, {m_firstIdentity, m_secondIdentity})},
       {{0, 0, 100}, {0, 1, 100}},
       true},
      {"an unverified record with copies counts too",
       {copied(file.relativePath, {m_firstIdentity, m_secondIdentity}, kHash, "Card01", false)},
       {{0, 0, 100}, {0, 1, 100}},
       true},
      {"missing on the second drive",
       {copied(file.relativePath, {m_firstIdentity, m_secondIdentity})},
       {{0, 0, 100}},
       false},
      {"other size on the second drive",
       {copied(file.relativePath, {m_firstIdentity, m_secondIdentity})},
       {{0, 0, 100}, {0, 1, 99}},
       false},
      {"second drive not among the copies",
       {copied(file.relativePath, {m_firstIdentity})},
       {{0, 0, 100}, {0, 1, 100}},
       false},
      {"one hash in two cards covers both drives",
       {copied(file.relativePath, {m_firstIdentity}, kHash, "Card01"),
        copied(file.relativePath, {m_secondIdentity}, kHash, "Card02")},
       {{0, 0, 100}, {1, 1, 100}},
       true},
      {"two hashes, one drive each",
       {copied(file.relativePath, {m_firstIdentity}, kHash, "Card01"),
        copied(file.relativePath, {m_secondIdentity}, otherHash, "Card02")},
       {{0, 0, 100}, {1, 1, 100}},
       false},
      {"malformed hash",
       {copied(file.relativePath, {m_firstIdentity, m_secondIdentity}, "not-hex")},
       {{0, 0, 100}, {0, 1, 100}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the files placed by the previous case, which would otherwise satisfy this one.
    // Removing a folder that does not exist is no error, so the first round needs no exception.
    fs::remove_all(m_first / "01_Footage");
    fs::remove_all(m_second / "01_Footage");
    for (const auto& [record, drive, size] : c.placed) {
      place(c.records[record], drive == 0 ? m_first : m_second, size);
    }
    DuplicateReport report = DuplicateCheck::compare({file}, c.records, "", both());
    EXPECT_EQ(report.already.size(), c.already ? 1u : 0u);
    EXPECT_EQ(report.newFiles.size(), c.already ? 0u : 1u);
  }
}

TEST_F(DuplicateCheckOnDrives, AFileMissingOnADriveIsNewButTheCardStillHasALocation) {
  const SourceFile file = clip("CLIP/C0001.MP4");
  const FileRecord record = copied(file.relativePath, {m_firstIdentity, m_secondIdentity});
  // The record names both drives, but the file exists on the first alone.
  place(record, m_first);

  DuplicateReport report = DuplicateCheck::compare({file}, {record}, "", both());
  EXPECT_TRUE(report.already.empty());
  EXPECT_EQ(report.newFiles, std::vector<SourceFile>{file});
  // The location comes from the matching record and not from what was found on the drives, so an
  // incomplete backup still tells where the card went.
  EXPECT_EQ(report.previousLocation, "Day01, A-Cam, Card01");
  EXPECT_TRUE(report.hasDuplicates());

  // An empty list of destinations makes every file new.
  place(record, m_second);
  // The empty vector is written out because a bare pair of braces would make an empty optional,
  // and that asks the other question, in which the verified record alone decides. Both copies are
  // in place by now, so the missing drives are the only reason for the file to be new.
  DuplicateReport noDrives = DuplicateCheck::compare({file}, {record}, "", std::vector<fs::path>{});
  EXPECT_TRUE(noDrives.already.empty());
  EXPECT_EQ(noDrives.previousLocation, "Day01, A-Cam, Card01");
}

TEST_F(DuplicateCheckOnDrives, OnlyARegularFileAtTheRecordedPlaceCounts) {
  const SourceFile file = clip("CLIP/C0001.MP4");
  const std::vector<FileRecord> records = {copied(file.relativePath, {m_firstIdentity})};
  const FileRecord& record = records.front();
  const DuplicateCheck::Drives drives({m_first});
  const DuplicateCheck::RecordIndex index = DuplicateCheck::copiesIndex(records);
  // An absolute path below the test tree. The steps below put a folder, a link and a regular file
  // there in turn.
  const fs::path where = *record.location(m_first);

  // Creating this folder also creates its parents. The remove further down deletes the last folder
  // alone, so the link and the file can be put in the same place.
  m_tree.makeFolder(where);
  EXPECT_EQ(DuplicateCheck::existingCopy(file, index, "", drives), std::nullopt) << "a folder";
  fs::remove(where);
  // The target has the recorded size of 100 bytes, so a check that followed the link would accept
  // it. Being a link is the one thing that rules it out.
  const fs::path elsewhere = m_tree.writeFileOfSize("elsewhere.mp4", 100);
  m_tree.makeSymlink(where, elsewhere);
  EXPECT_EQ(DuplicateCheck::existingCopy(file, index, "", drives), std::nullopt) << "a link";
  fs::remove(where);
  m_tree.writeFileOfSize(where, 100);
  EXPECT_EQ(DuplicateCheck::existingCopy(file, index, "", drives),
            copyAt(0xaa, {{0, &record}}, {m_first}));
}

TEST_F(DuplicateCheckOnDrives, TheHashOnMostDrivesWinsAndTheSmallerOnATie) {
  const SourceFile file = clip("CLIP/C0001.MP4");
  const DuplicateCheck::Drives drives(both());
  struct Case {
    const char* name;
    std::string firstHash;   // of the record in Card01, on the first drive
    std::string secondHash;  // of the record in Card02, on the second drive
    bool secondAlsoOnFirst;
    std::optional<std::uint64_t> hash;          // of the copy expected
    std::vector<std::pair<int, int>> expected;  // (drive, record) of each place expected
  };
  // A hash on more drives wins first, and only a tie goes to the smaller number. In "tie, other
  // order" each hash is on one drive, and 0xaa wins over ff00000000000000 because the values are
  // unsigned; as a signed number the latter would be negative and smaller. The two spellings of ab
  // are one number, so they cover both drives together. Seventeen digits, letters beyond f, an
  // empty text and a sign are no hashes, and such records give no copy.
  const Case cases[] = {
      {"tie: the smaller hash", "00000000000000ff", "00000000000000aa", false, 0xaa, {{1, 1}}},
      {"tie, other order", "00000000000000aa", "ff00000000000000", false, 0xaa, {{0, 0}}},
      {"more drives beat the smaller hash",
       "0000000000000001",
       "fffffffffffffffe",
       true,
       0xfffffffffffffffe,
       {{0, 1}, {1, 1}}},
      {"upper-case digits read alike",
       "00000000000000AB",
       "00000000000000ab",
       false,
       0xab,
       {{0, 0}, {1, 1}}},
      {"too long for 64 bits", "10000000000000000", "zz", false, std::nullopt, {}},
      {"empty and signed", "", "-1", false, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(m_first / "01_Footage");
    fs::remove_all(m_second / "01_Footage");
    // The second record names the second drive and, where the case asks for it, the first one too.
    // The files placed below follow the same flag, so record and drives agree.
    std::vector<std::string> secondCopies = {m_secondIdentity};
    if (c.secondAlsoOnFirst) secondCopies.push_back(m_firstIdentity);
    const std::vector<FileRecord> records = {
        copied(file.relativePath, {m_firstIdentity}, c.firstHash, "Card01"),
        copied(file.relativePath, secondCopies, c.secondHash, "Card02")};
    place(records[0], m_first);
    place(records[1], m_second);
    if (c.secondAlsoOnFirst) place(records[1], m_first);
    // Stays empty for the cases without a hash, which means that no copy may be reported.
    std::optional<ExistingCopy> expected;
    if (c.hash) {
      std::vector<std::pair<int, const FileRecord*>> places;
      for (const auto& [drive, record] : c.expected) {
        // The case names records by their position because its table is written before the records
        // of this round exist.
        places.emplace_back(drive, &records[static_cast<size_t>(record)]);
      }
      expected = copyAt(*c.hash, places, both());
    }
    EXPECT_EQ(DuplicateCheck::existingCopy(file, DuplicateCheck::copiesIndex(records), "", drives),
              expected);
  }
}

TEST_F(DuplicateCheckOnDrives, RecordedNamesThatCouldLeaveTheirFolderAreNeverLookedUp) {
  struct Case {
    const char* name;
    std::string path;
    std::string day;
    std::string camera;
    std::string card;
  };
  // In each row one of the four names is unusable and the others are sound, so the refusal can be
  // traced to that name. A name need not climb out in the end: "Day01_2024-05-01/.." is refused
  // because a single folder name may not contain a separator.
  const Case cases[] = {
      {"path climbs", "../x.mp4", "Day01_2024-05-01", "A-Cam", "Card01"},
      {"path climbs inside", "CLIP/../../x.mp4", "Day01_2024-05-01", "A-Cam", "Card01"},
      {"path is absolute", "/etc/x.mp4", "Day01_2024-05-01", "A-Cam", "Card01"},
      {"day climbs", "x.mp4", "../../..", "A-Cam", "Card01"},
      {"day carries a folder", "x.mp4", "Day01_2024-05-01/..", "A-Cam", "Card01"},
      {"camera climbs", "x.mp4", "Day01_2024-05-01", "..", "Card01"},
      {"camera carries a folder", "x.mp4", "Day01_2024-05-01", "A/../..", "Card01"},
      {"card climbs", "x.mp4", "Day01_2024-05-01", "A-Cam", "../Card01"},
      {"card is not a card name", "x.mp4", "Day01_2024-05-01", "A-Cam", "Card01/.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Path, size and date are those of the file below and the copy names the first drive, so the
    // record would be looked up if its names allowed it.
    const std::vector<FileRecord> records = {FileRecord(c.path, 100, kShot, kHash, c.day, c.camera,
                                                        c.card, true, MediaKind::video,
                                                        std::vector<std::string>{m_firstIdentity})};
    LstatSpy spy;
    const SourceFile file = clip(c.path);
    EXPECT_EQ(DuplicateCheck::existingCopy(file, DuplicateCheck::copiesIndex(records), "",
                                           DuplicateCheck::Drives({m_first}), spy),
              std::nullopt);
    // GoogleTest evaluates the streamed message only when the check fails, so front() is not
    // called on an empty list.
    EXPECT_TRUE(spy.m_paths.empty()) << spy.m_paths.front();
    // The same spy goes on through the complete comparison, which has to keep away from the disk
    // as well.
    DuplicateReport report = DuplicateCheck::compare({file}, records, "", both(), spy);
    EXPECT_TRUE(spy.m_paths.empty());
    EXPECT_TRUE(report.already.empty());
  }

  // A safe record is looked up on each drive that it names.
  const FileRecord safe = copied("CLIP/x.mp4", {m_firstIdentity});
  LstatSpy spy;
  DuplicateCheck::compare({clip("CLIP/x.mp4")}, {safe}, "", both(), spy);
  // Two drives are given but the record names the first one only, so exactly one path is asked
  // for.
  EXPECT_EQ(spy.m_paths, std::vector<std::string>{safe.location(m_first)->string()});
}

// Two clips whose names differ only in bytes that are not UTF-8, recorded and read back from
// the record file: each is found backed up under its own name, with its own copy.
TEST_F(DuplicateCheckOnDrives, NamesThatAreNotUtf8AreRecognisedAfterTheRecordIsReadBack) {
  // The bytes ff and fe do not occur in valid UTF-8. If writing or reading the record replaced
  // them with a common substitute, both clips would end up with the same name.
  const SourceFile first = clip("DCIM/MVI_\xff.MP4");
  const SourceFile second = clip("DCIM/MVI_\xfe.MP4");
  ProjectState state(
      "Show", kShot, kShot, BackupScope::wholeProject, {},
      {copied(first.relativePath, {m_firstIdentity, m_secondIdentity}, "00000000000000f1"),
       copied(second.relativePath, {m_firstIdentity, m_secondIdentity}, "00000000000000f2")});
  // The records go through the text of the record file and back, so everything below works with
  // names as they were read, not with the originals.
  const std::vector<FileRecord> records = ProjectStore::decode(ProjectStore::encode(state)).records;
  for (const FileRecord& record : records) {
    place(record, m_first);
    place(record, m_second);
  }
  // The file on the drive must have the original bytes in its name. This compares the location of
  // the decoded record with a path built from the source file's own name.
  EXPECT_EQ(records[0].location(m_first), Layout::capturedRoot(m_first, MediaKind::video) /
                                              "Day01_2024-05-01/A-Cam/Card01" / first.relativePath);

  DuplicateReport report = DuplicateCheck::compare({first, second}, records, "", both());
  EXPECT_EQ(paths(report.already),
            (std::vector<std::string>{first.relativePath, second.relativePath}));
  EXPECT_TRUE(report.newFiles.empty());
  // The destinations are card folders of Day02, five levels below each project root, while the
  // copies lie under Day01. The lookup therefore has to cover the project on each drive and not
  // just the folders that this job writes to.
  const CopyJob job = report.newOnlyJob(
      CopyJob(m_tree.at("card"), {first, second},
              {m_first / "01_Footage/01_Captured/Day02_2024-05-02/A-Cam/Card01",
               m_second / "01_Footage/01_Captured/Day02_2024-05-02/A-Cam/Card01"}),
      records);
  // Both entries are read with at() below, which throws for a missing key. Their hashes f1 and f2
  // tell whether each clip got its own copy and not the other's.
  ASSERT_EQ(job.existingCopies.size(), 2u);
  EXPECT_EQ(job.existingCopies.at(first.relativePath).hash, 0xf1u);
  EXPECT_EQ(job.existingCopies.at(second.relativePath).hash, 0xf2u);
}

TEST_F(DuplicateCheckOnDrives, NewOnlyJobNamesTheDrivesThatHoldACopy) {
  const std::string day = "Day02_2024-05-02";
  // The destination folder for this card, in a day and card other than the recorded ones, so that
  // the job's own folders cannot be mistaken for the places of the copies.
  auto cardFolder = [&](const fs::path& root) {
    return Layout::capturedRoot(root, MediaKind::video) / day / "B-Cam" / "Card03";
  };
  const SourceFile onSecond = clip("DCIM/C0002.MP4");
  const SourceFile onBoth = clip("DCIM/C0001.MP4");
  const SourceFile nowhere = clip("DCIM/C0003.MP4");
  const SourceFile decoy = clip("Z.MP4");
  const std::vector<FileRecord> records = {
      copied("DCIM/C0002.MP4", {m_firstIdentity, m_secondIdentity}, "00000000000000c2"),
      copied("DCIM/C0001.MP4", {m_firstIdentity, m_secondIdentity}, "00000000000000c1"),
  };
  // The record of C0002 names both drives, but the file is put on the second only. Its entry must
  // list what is really there, so drive 0 must not appear.
  place(records[0], m_second);
  place(records[1], m_first);
  place(records[1], m_second);

  // The files are given out of order, and Z.MP4 comes with an entry for a copy that no record
  // supports. Both are there to show what newOnlyJob rebuilds and what it takes over.
  CopyJob base(m_tree.at("card"), {decoy, onSecond, nowhere, onBoth},
               {cardFolder(m_first), cardFolder(m_second)}, {{"Z.MP4", ExistingCopy{1, {0}}}},
               true);
  // A value that must be gone from the new job, unlike the source identity set next, which must be
  // kept.
  base.ownFolders = {"/somewhere"};
  base.sourceIdentity = SourceIdentity{7, 9};

  // The source is a folder below its card's root: the record keeps the card's whole path.
  const DuplicateReport report{{}, {}, std::nullopt, "DCIM"};
  // The files have no DCIM in their paths here. The report's prefix joins "DCIM" and "C0001.MP4"
  // to the recorded path, while the resulting entries keep the short path as their key.
  const CopyJob plain(m_tree.at("card"), {clip("C0002.MP4"), clip("C0001.MP4")}, base.destinations);
  const std::vector<fs::path> roots = both();
  // C0001 is on both drives, C0002 on the second alone, so c2 holds drive 1 and one place.
  const ExistingCopy c1 = copyAt(0xc1, {{0, &records[1]}, {1, &records[1]}}, roots);
  const ExistingCopy c2 = copyAt(0xc2, {{1, &records[0]}}, roots);
  CopyJob job = report.newOnlyJob(plain, records);
  EXPECT_EQ(job.existingCopies,
            (std::map<std::string, ExistingCopy>{{"C0001.MP4", c1}, {"C0002.MP4", c2}}));

  // An empty report has no prefix, which fits these files because their paths begin with DCIM
  // already. The report's lists are empty too, so the files of the new job come from the base job.
  job = DuplicateReport{}.newOnlyJob(base, records);
  EXPECT_EQ(job.sourceRoot, base.sourceRoot);
  EXPECT_EQ(job.destinations, base.destinations);
  EXPECT_TRUE(job.resume);
  EXPECT_EQ(job.sourceIdentity, base.sourceIdentity);
  EXPECT_TRUE(job.ownFolders.empty());
  // The files are sorted by path. C0003 and Z.MP4 stay in the job without an entry for a copy, so
  // they are still to be written to both drives.
  EXPECT_EQ(paths(job.files), (std::vector<std::string>{"DCIM/C0001.MP4", "DCIM/C0002.MP4",
                                                        "DCIM/C0003.MP4", "Z.MP4"}));
  // The base's own entry for Z.MP4 is dropped: only what is on the drives counts.
  EXPECT_EQ(job.existingCopies,
            (std::map<std::string, ExistingCopy>{{"DCIM/C0001.MP4", c1}, {"DCIM/C0002.MP4", c2}}));
}

// A lookup kept from card to card answers as a fresh one does however the records changed:
// records added (the list moving in memory), a record changed in place, another project's
// records of the same or another count.
TEST_F(DuplicateCheckOnDrives, AKeptLookupAnswersAsAFreshOneAfterTheRecordsChange) {
  const std::string composed = "CLIP/Caf\u00E9.MP4";
  const std::string decomposed = "CLIP/Cafe\u0301.MP4";
  const std::vector<SourceFile> card = {clip("CLIP/C0001.MP4"), clip(composed),
                                        clip("100CANON/IMG_0001.CR3"), clip("CLIP/C0002.MP4")};
  // Makes a record that names both drives and puts the files there at once, so that a record added
  // through it is complete for either form of the comparison.
  auto onBoth = [&](std::string path, std::string hash = kHash) {
    FileRecord record = copied(std::move(path), {m_firstIdentity, m_secondIdentity}, hash);
    place(record, m_first);
    place(record, m_second);
    return record;
  };
  std::vector<FileRecord> records = {onBoth("CLIP/C0001.MP4")};
  // One lookup is used for every step below. What it remembers of an earlier list must not show in
  // a later answer.
  DuplicateCheck::RecordLookup lookup;
  // Asks the kept lookup and a comparison without one the same question, first without
  // destinations and then with both drives, and expects equal reports. The fresh answer is the
  // measure, so no expected lists are needed at each step.
  auto expectFreshAnswer = [&](const char* step) {
    for (const std::optional<std::vector<fs::path>>& destinations :
         {std::optional<std::vector<fs::path>>{}, std::optional<std::vector<fs::path>>{both()}}) {
      const DuplicateReport kept =
          DuplicateCheck::compare(card, records, lookup, "DCIM", destinations);
      const DuplicateReport fresh = DuplicateCheck::compare(card, records, "DCIM", destinations);
      EXPECT_EQ(kept, fresh) << step << (destinations ? ", on the drives" : "");
    }
  };
  expectFreshAnswer("first card");
  // Pins down one answer as well, because two equal but empty reports would also satisfy the
  // comparison above.
  ASSERT_EQ(paths(DuplicateCheck::compare(card, records, lookup, "DCIM", both()).already),
            (std::vector<std::string>{"CLIP/C0001.MP4"}));

  // A card's records added: enough that the list moves, a decomposed name and a prefixed one.
  for (int index = 0; index < 200; ++index) {
    records.push_back(verified("OTHER/C" + std::to_string(index) + ".MP4"));
  }
  records.push_back(onBoth(decomposed, "00000000000000bb"));
  records.push_back(onBoth("DCIM/100CANON/IMG_0001.CR3", "00000000000000cc"));
  expectFreshAnswer("records added");
  // The three are C0001, the accented name through its decomposed record and the image through the
  // DCIM prefix. C0002 has no record yet.
  EXPECT_EQ(DuplicateCheck::compare(card, records, lookup, "DCIM", both()).already.size(), 3u);

  // A drive's copy refuted: the record loses its copies and its verification in place.
  records.back().verified = false;
  records.back().copies = std::vector<std::string>{};
  expectFreshAnswer("record changed in place");

  // Another project, smaller, then one of the same count under other names.
  records = {onBoth("CLIP/C0002.MP4", "00000000000000dd")};
  expectFreshAnswer("a smaller project");
  EXPECT_EQ(paths(DuplicateCheck::compare(card, records, lookup, "DCIM", both()).already),
            (std::vector<std::string>{"CLIP/C0002.MP4"}));
  // Again one record, as in the step before, but under another path. Neither the count nor the
  // size of the list gives the change away, and C0002 must no longer be found.
  records = {onBoth("CLIP/C0001.MP4", "00000000000000ee")};
  expectFreshAnswer("a project of the same count");
  EXPECT_EQ(paths(DuplicateCheck::compare(card, records, lookup, "DCIM", both()).already),
            (std::vector<std::string>{"CLIP/C0001.MP4"}));
}

}  // namespace
}  // namespace ardentwick
