/*
 * Checks how a shooting day on the project drive becomes a list of sync clips. The pure name rules
 * come first (day folders, group folders, file classes, take keys), then real folders are walked
 * in temporary trees, and last comes the choice of the root to read from. The fixture lays out the
 * same day afresh before each of its tests, and a test then adds files, links or permission
 * changes before it scans. Clip ids are paths relative to the project root, so an expected id is a
 * day prefix plus the path used to write the file. Verified flags depend only on the records put
 * into the ProjectState, which is why scans that test other things pass an empty one.
 */
#include "engine/sync/sync_inventory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "engine/platform/error.h"
#include "tests/support/dropped_user.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The day the fixture's files lie under, and the day record() assumes unless told otherwise. The
// two must agree, or no default record would verify a fixture clip.
constexpr const char* kDay = "Day01_2024-05-01";
// The day prefixes end in a slash so that a path starting at the group folder can be appended
// directly, both to write a file and to spell its expected id.
const std::string kVideoDay = std::string("01_Footage/01_Captured/") + kDay + "/";
const std::string kAudioDay = std::string("02_Audio/01_Captured/") + kDay + "/";
// One visible letter in two spellings: the composed form is the bytes C3 A9, the decomposed form
// is 65 CC 81. Compared byte by byte they differ, so a record in one form matches a file in the
// other only if both are normalized first.
const std::string kComposedE = "\xC3\xA9";     // U+00E9
const std::string kDecomposedE = "e\xCC\x81";  // "e" + U+0301

// Builds a backup record; `camera` holds the whole group folder name, also for recorders
// ("Audio-F8n"), and `relativePath` starts below the card. Size, date and checksum are the same in
// every record, so they cannot decide which clip a record verifies. The defaults let a case spell
// out only what makes it differ.
FileRecord record(std::optional<MediaKind> kind, std::string camera, std::string card,
                  std::string relativePath, bool verified = true, std::string day = kDay) {
  return FileRecord(std::move(relativePath), 1, Date{}, "0000000000000000", std::move(day),
                    std::move(camera), std::move(card), verified, kind, std::nullopt);
}

// Only the records vary between states. With an empty list no clip can come out verified.
ProjectState stateWith(std::vector<FileRecord> records) {
  return ProjectState("Project", Date{}, Date{}, BackupScope::wholeProject, {}, std::move(records));
}

// Keeps the order of the clips, so comparing with a literal list checks the sorting as well as the
// contents.
std::vector<std::string> idsOf(const std::vector<SyncClip>& clips) {
  std::vector<std::string> ids;
  for (const SyncClip& clip : clips) ids.push_back(clip.id);
  return ids;
}

// The pointer goes into `clips` and is good only while that vector lives unchanged. An id that is
// not there gives nullptr, so callers assert on the result before they read through it.
const SyncClip* find(const std::vector<SyncClip>& clips, const std::string& id) {
  for (const SyncClip& clip : clips) {
    if (clip.id == id) return &clip;
  }
  return nullptr;
}

// A day name is "Day" in any letter case, at least two ASCII digits, an underscore and a date of
// 4-2-2 digits, with nothing before or after. The trailing newline has its own case because some
// regular expression engines let an end anchor match just before a final line break.
TEST(SyncInventory, DayFolderNames) {
  struct Case {
    const char* name;
    bool day;
  };
  const Case cases[] = {
      {"Day01_2024-05-01", true},
      {"day01_2024-05-01", true},
      {"DAY01_2024-05-01", true},
      {"dAy01_2024-05-01", true},
      {"Day001_2024-05-01", true},
      {"Day1_2024-05-01", false},
      {"Day01_2024-5-01", false},
      {"Day01_2024-05-01_b", false},
      {"Day01_2024-05-1", false},
      {"Day01-2024-05-01", false},
      {"Day01_2024_05_01", false},
      {"Dag01_2024-05-01", false},
      {"Day01_24-05-01", false},
      {" Day01_2024-05-01", false},
      {"Day\xEF\xBC\x90\xEF\xBC\x91_2024-05-01", false},  // full-width digits
      {"Day01_2024-05-01\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SyncInventory::isDayFolder(c.name), c.day) << '"' << c.name << '"';
  }
}

// The names sort by bytes, not by day number: "Day001" comes before "Day02" because '0' is less
// than '2' at the fifth character, and "day01" comes last because lower-case letters follow
// upper-case ones. Day02 lies under both roots but is listed once.
TEST(SyncInventory, DaysUnderBothRootsOnceAndSorted) {
  testing::TempTree tree;
  tree.makeFolder("02_Audio/01_Captured/Day03_2024-05-03");  // only under audio
  tree.makeFolder("01_Footage/01_Captured/Day02_2024-05-02");
  tree.makeFolder("02_Audio/01_Captured/Day02_2024-05-02");  // under both
  tree.makeFolder("01_Footage/01_Captured/day01_2024-05-01");
  tree.makeFolder("01_Footage/01_Captured/Day001_2024-05-01");
  tree.makeFolder("01_Footage/01_Captured/Day1_2024-05-01");
  tree.makeFolder("01_Footage/01_Captured/Day01_2024-5-01");
  tree.makeFolder("01_Footage/01_Captured/Day01_2024-05-01_b");
  tree.makeFolder("01_Footage/01_Captured/.Day04_2024-05-04");
  tree.writeFile("01_Footage/01_Captured/Day05_2024-05-05", "a file, not a folder");
  tree.makeFolder("03_GFX/02_Photos/Day06_2024-05-06");  // the photo root is never read
  EXPECT_EQ(SyncInventory::days(tree.path()),
            (std::vector<std::string>{"Day001_2024-05-01", "Day02_2024-05-02", "Day03_2024-05-03",
                                      "day01_2024-05-01"}));

  // A root that does not exist simply has no days; only a folder that is there but cannot be read
  // is an error, as the next test shows.
  EXPECT_TRUE(SyncInventory::days(tree.at("missing")).empty());
  testing::TempTree file;
  // With a plain file where a folder should be, looking up 01_Captured below it fails with ENOTDIR
  // instead of ENOENT. Both have to count as "no days".
  file.writeFile("01_Footage", "captured roots below a file");
  EXPECT_TRUE(SyncInventory::days(file.path()).empty());
}

// The footage root stays readable and holds a day, so a listing that swallowed the error would
// return a believable but incomplete answer. The call must throw instead.
TEST(SyncInventory, DaysThrowsWhenACapturedRootCannotBeListed) {
  testing::TempTree tree;
  tree.makeFolder("01_Footage/01_Captured/Day01_2024-05-01");
  // makeFolder returns the day folder, so its parent is the captured root whose mode is changed.
  const fs::path audioRoot = tree.makeFolder("02_Audio/01_Captured/Day02_2024-05-02").parent_path();
  ASSERT_EQ(::chmod(audioRoot.c_str(), 0300), 0);  // searchable, not listable
  // Runs as an unprivileged user because root may list a folder whatever its mode says. The
  // outcomes tell the failures apart: 0 is the expected EACCES, 1 means nothing was thrown, 2
  // means another error code.
  const int outcome = testing::runAsDroppedUser([&] {
    try {
      SyncInventory::days(tree.path());
      return 1;
    } catch (const PosixError& error) {
      return error.code() == EACCES ? 0 : 2;
    }
  });
  EXPECT_EQ(outcome, 0);
}

// The two kinds of folder follow different case rules. "-Cam" must match exactly and the letters
// before it keep their case, so "A-Cam" and "a-Cam" are two cameras, while "Audio-" and "F8n"
// match in any case. After the audio prefix only exactly "F8n" selects that group; everything else
// tried here, even an empty rest, falls to dji.
TEST(SyncInventory, GroupFolders) {
  struct Case {
    const char* name;
    std::optional<SyncGroup> group;
  };
  const Case cases[] = {
      {"A-Cam", SyncGroup::camera("A")},
      {"a-Cam", SyncGroup::camera("a")},
      {"AB-Cam", SyncGroup::camera("AB")},
      {"A-cam", std::nullopt},
      {"A-CAM", std::nullopt},
      {"A1-Cam", std::nullopt},
      {"-Cam", std::nullopt},
      {"\xC3\x89-Cam", std::nullopt},  // "É": letters are ASCII
      {"A-Cam ", std::nullopt},
      {"Audio-F8n", SyncGroup::f8n()},
      {"AUDIO-F8N", SyncGroup::f8n()},
      {"audio-f8n", SyncGroup::f8n()},
      {"Audio-DJI", SyncGroup::dji()},
      {"Audio-Other", SyncGroup::dji()},
      {"Audio-F8n Pro", SyncGroup::dji()},
      {"Audio-", SyncGroup::dji()},
      {"AUDIO-\xFF", SyncGroup::dji()},  // invalid UTF-8 after the prefix
      {"Audio", std::nullopt},
      {"Audio_F8n", std::nullopt},
      {"Card01", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SyncInventory::group(c.name), c.group) << '"' << c.name << '"';
  }
}

// Three verdicts with different outcomes: media becomes a clip, ignored files are known companions
// that vanish silently, and skipped files are reported by the scan. Only the last extension
// counts, in any letter case, so "x.mp4.part" is not media. M4ROOT directly followed by SUB, also
// in any case, overrules a media extension, but only when both are folders above the file.
TEST(SyncInventory, ClassifyPaths) {
  using FileClass = SyncInventory::FileClass;
  struct Case {
    const char* path;
    FileClass verdict;
  };
  const Case cases[] = {
      {"C0001.MP4", FileClass::media},
      {"CLIP/C0001.mov", FileClass::media},
      {"A001.R3D", FileClass::media},
      {"x.BRAW", FileClass::media},
      {"ZOOM0001.WAV", FileClass::media},
      {"take.bwf", FileClass::media},
      {"take.FLAC", FileClass::media},
      {"x.m2ts", FileClass::media},
      {"x.360", FileClass::media},
      {"x.MKV", FileClass::media},
      {"x.insv", FileClass::media},
      {"x.tod", FileClass::media},
      {"C0001.jpg", FileClass::ignored},
      {"C0001.THM", FileClass::ignored},
      {"C0001.XMP", FileClass::ignored},
      {"GX010001.LRV", FileClass::ignored},
      {"C0001M01.XML", FileClass::ignored},
      {"x.srt", FileClass::ignored},
      {"IMG_0001.CR3", FileClass::ignored},
      {"x.tiff", FileClass::ignored},
      {"M4ROOT/SUB/C0001S01.MP4", FileClass::ignored},
      {"Card01/m4root/sub/C0001S01.MP4", FileClass::ignored},
      {"a/M4ROOT/x/SUB/C0001S01.MP4", FileClass::media},  // not neighbours
      {"SUB/M4ROOT/C0001.MP4", FileClass::media},         // wrong order
      {"M4ROOT/SUB", FileClass::skipped},                 // the pair must be folders
      {"notes.txt", FileClass::skipped},
      {"README", FileClass::skipped},
      {"archive.", FileClass::skipped},
      {"x.mp4.part", FileClass::skipped},
      {"", FileClass::skipped},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SyncInventory::classify(c.path), c.verdict) << '"' << c.path << '"';
  }
}

// The key is what the tracks of one take have in common, taken from the file name without its
// extension. One suffix is cut at the very end: "_Tr" plus digits, L, R, LR or Mix, in any case.
// "A_Tr1_Tr2" therefore becomes "A_Tr1", not "A". Something must remain in front, so "_Tr1" stays
// whole while "__Tr1" leaves "_".
TEST(SyncInventory, TakeKeysDropOnlyTheLastTrackSuffix) {
  struct Case {
    const char* name;
    const char* key;
  };
  const Case cases[] = {
      {"ZOOM0001_Tr1", "ZOOM0001"},
      {"ZOOM0001_TR2", "ZOOM0001"},
      {"ZOOM0001_TrLR", "ZOOM0001"},
      {"ZOOM0001_TrMix", "ZOOM0001"},
      {"ZOOM0001_tRmIx", "ZOOM0001"},
      {"ZOOM0001_trl", "ZOOM0001"},
      {"ZOOM0001_TrR", "ZOOM0001"},
      {"ZOOM0001_Tr12", "ZOOM0001"},
      {"ZOOM0001", "ZOOM0001"},
      {"A_Tr1_Tr2", "A_Tr1"},
      {"_Tr1", "_Tr1"},
      {"__Tr1", "_"},
      {"A_Tr", "A_Tr"},
      {"A_TrRL", "A_TrRL"},
      {"A_Tr1a", "A_Tr1a"},
      {"A_Tr\xEF\xBC\x91", "A_Tr\xEF\xBC\x91"},  // a full-width digit is no digit
      {"A-Tr1", "A-Tr1"},
      {"A\nB_Tr1", "A\nB_Tr1"},  // the first part holds no line break
      {"DJI_0001", "DJI_0001"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SyncInventory::takeKey(c.name), c.key) << '"' << c.name << '"';
  }
}

// A project drive with one shooting day laid out in every way the inventory must tell apart.
class SyncInventoryDay : public ::testing::Test {
 protected:
  // Runs before each TEST_F, so changes one test makes to the tree do not reach the next. The
  // files hold a single letter, so everything the scan reports must come from names and places,
  // not from media data. The layout yields 13 clips and 6 skipped files; other tests rely on these
  // totals, so a file added here means updating them too.
  void SetUp() override {
    for (const char* path : {
             "A-Cam/Card01/C0001.MP4",
             "A-Cam/Card01/CLIP/C0002.MP4",
             "A-Cam/C0003.MP4",                       // directly in the group: no card
             "A-Cam/M4ROOT/SUB/C0001S01.MP4",         // card M4ROOT, path SUB/…
             "A-Cam/Card01/M4ROOT/SUB/C0004S01.MP4",  // proxy sub-clip: dropped
             "A-Cam/Card01/C0001.jpg",                // photo: dropped
             "A-Cam/Card01/C0001.THM",                // thumbnail: dropped
             "A-Cam/Card01/C0001M01.XMP",             // sidecar: dropped
             "A-Cam/Card01/notes.txt",                // skipped
             "A-Cam/Card01/README",                   // skipped
             "A-Cam/Card01/SOUND.WAV",                // audio under the video root
             "A-Cam/Card01/.hidden.MP4",              // hidden: never seen
             "A-Cam/Card01/.folder/C0009.MP4",        // below a hidden folder: never seen
             "a-Cam/Card01/C0001.MOV",                // another camera than A
             "AB-Cam/Card02/C0001.MOV",
             "A-cam/Card01/C0001.MOV",  // no group folder: skipped
             "A-cam/Card01/C0001.jpg",  // no group folder, photo: dropped
             "A1-Cam/C0001.MOV",        // skipped
             "loose.MOV",               // directly in the day: skipped
             "loose.jpg",               // dropped
             "Other/Card01/x.mov",      // skipped
             "Other/Card01/x.xml",      // dropped
         }) {
      m_tree.writeFile(kVideoDay + path, "v");
    }
    for (const char* path : {
             "Audio-F8n/Card01/ZOOM0001_Tr1.WAV", "Audio-F8n/Card01/ZOOM0001_TrLR.WAV",
             "AUDIO-F8N/Card01/ZOOM0002.WAV", "Audio-DJI/Card01/DJI_0001_TrMix.WAV",
             "Audio-Other/Card01/REC0001.mp3",
             "A-Cam/Card03/C0005.MP4",  // a camera folder under the audio root
         }) {
      m_tree.writeFile(kAudioDay + path, "a");
    }
    // Belongs to another day and must stay out of a scan of kDay. The link test also points a link
    // at this day's folder.
    m_tree.writeFile("01_Footage/01_Captured/Day02_2024-05-02/A-Cam/Card01/other-day.MP4", "x");
  }

  fs::path root() const { return m_tree.path(); }

  testing::TempTree m_tree;
};

// Ids sort by bytes over the whole path, which puts footage before audio, "A-Cam" before "AB-Cam"
// ('-' is less than 'B') and "a-Cam" after both.
TEST_F(SyncInventoryDay, ClipsAndSkippedFilesOfTheDay) {
  const SyncInventory::Scan scan = SyncInventory::scan(kDay, root(), stateWith({}));
  EXPECT_EQ(idsOf(scan.clips), (std::vector<std::string>{
                                   kVideoDay + "A-Cam/C0003.MP4",
                                   kVideoDay + "A-Cam/Card01/C0001.MP4",
                                   kVideoDay + "A-Cam/Card01/CLIP/C0002.MP4",
                                   kVideoDay + "A-Cam/Card01/SOUND.WAV",
                                   kVideoDay + "A-Cam/M4ROOT/SUB/C0001S01.MP4",
                                   kVideoDay + "AB-Cam/Card02/C0001.MOV",
                                   kVideoDay + "a-Cam/Card01/C0001.MOV",
                                   kAudioDay + "A-Cam/Card03/C0005.MP4",
                                   kAudioDay + "AUDIO-F8N/Card01/ZOOM0002.WAV",
                                   kAudioDay + "Audio-DJI/Card01/DJI_0001_TrMix.WAV",
                                   kAudioDay + "Audio-F8n/Card01/ZOOM0001_Tr1.WAV",
                                   kAudioDay + "Audio-F8n/Card01/ZOOM0001_TrLR.WAV",
                                   kAudioDay + "Audio-Other/Card01/REC0001.mp3",
                               }));
  // Holds unknown files inside a group, and media outside a valid group folder. Photos and
  // sidecars do not appear even when they lie outside a group, as loose.jpg and Other/Card01/x.xml
  // do.
  EXPECT_EQ(scan.skipped, (std::vector<std::string>{
                              kVideoDay + "A-Cam/Card01/README",
                              kVideoDay + "A-Cam/Card01/notes.txt",
                              kVideoDay + "A-cam/Card01/C0001.MOV",
                              kVideoDay + "A1-Cam/C0001.MOV",
                              kVideoDay + "Other/Card01/x.mov",
                              kVideoDay + "loose.MOV",
                          }));
  // clips() has to give the same clips in the same order as the full scan.
  EXPECT_EQ(idsOf(SyncInventory::clips(kDay, root(), stateWith({}))), idsOf(scan.clips));

  struct Expected {
    std::string id;
    SyncGroup group;
    MediaKind kind;
    std::optional<std::string> takeKey;
  };
  // The kind depends on both the root and the file: SOUND.WAV is audio although it lies under
  // footage, and C0005.MP4 is audio because it lies under the audio root. The group comes from the
  // folder alone, so both still belong to camera A. Only recorder files carry a take key; camera
  // files have none, whatever their kind.
  const Expected expected[] = {
      {kVideoDay + "A-Cam/Card01/C0001.MP4", SyncGroup::camera("A"), MediaKind::video, {}},
      {kVideoDay + "A-Cam/Card01/SOUND.WAV", SyncGroup::camera("A"), MediaKind::audio, {}},
      {kVideoDay + "a-Cam/Card01/C0001.MOV", SyncGroup::camera("a"), MediaKind::video, {}},
      {kVideoDay + "AB-Cam/Card02/C0001.MOV", SyncGroup::camera("AB"), MediaKind::video, {}},
      {kAudioDay + "A-Cam/Card03/C0005.MP4", SyncGroup::camera("A"), MediaKind::audio, {}},
      {kAudioDay + "Audio-F8n/Card01/ZOOM0001_Tr1.WAV", SyncGroup::f8n(), MediaKind::audio,
       "ZOOM0001"},
      {kAudioDay + "Audio-F8n/Card01/ZOOM0001_TrLR.WAV", SyncGroup::f8n(), MediaKind::audio,
       "ZOOM0001"},
      {kAudioDay + "AUDIO-F8N/Card01/ZOOM0002.WAV", SyncGroup::f8n(), MediaKind::audio, "ZOOM0002"},
      {kAudioDay + "Audio-DJI/Card01/DJI_0001_TrMix.WAV", SyncGroup::dji(), MediaKind::audio,
       "DJI_0001"},
      {kAudioDay + "Audio-Other/Card01/REC0001.mp3", SyncGroup::dji(), MediaKind::audio, "REC0001"},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.id);
    const SyncClip* clip = find(scan.clips, e.id);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->group, e.group);
    EXPECT_EQ(clip->kind, e.kind);
    EXPECT_EQ(clip->takeKey, e.takeKey);
    EXPECT_EQ(clip->url, root() / e.id);
    EXPECT_FALSE(clip->verified);
    // What the session fills later starts empty.
    EXPECT_EQ(clip->duration, 0);
    EXPECT_FALSE(clip->timecode);
    EXPECT_FALSE(clip->timecodeUnreadable);
    EXPECT_EQ(clip->audioChannelCount, 0);
    EXPECT_FALSE(clip->ltcChannel);
  }
}

// The day is meant to be one plain folder name. The two names with slashes would lead to folders
// that exist, and ".", ".." and the empty name would lead to a captured root or its parent, so an
// empty result shows that such names are refused and not merely missing.
TEST_F(SyncInventoryDay, MissingUnsafeOrEmptyDaysGiveNothing) {
  const ProjectState state = stateWith({});
  for (const char* day : {"Day09_2024-05-09", "", ".", "..", "../01_Captured/Day01_2024-05-01",
                          "Day01_2024-05-01/A-Cam"}) {
    SCOPED_TRACE(day);
    EXPECT_EQ(SyncInventory::scan(day, root(), state), SyncInventory::Scan{});
  }
  EXPECT_EQ(SyncInventory::scan(kDay, root() / "missing", state), SyncInventory::Scan{});
}

// A record verifies a clip when day, group folder, card and path below the card agree and its
// kind, if it has one, is that of the root. Each record that must not verify differs from a real
// file in a single respect or is itself unverified.
TEST_F(SyncInventoryDay, VerifiedFlagsComeFromMatchingRecords) {
  const std::string decomposedName = "Sc" + kDecomposedE + "ne.MP4";
  m_tree.writeFile(kVideoDay + "A-Cam/Card01/" + decomposedName, "v");
  // The card is the folder directly below the group. C0003.MP4 lies in the group itself and so has
  // an empty card, and M4ROOT counts as a card when it stands in that place. The kind is compared
  // with the root's, not with the clip's own: SOUND.WAV is an audio clip, yet an audio record does
  // not verify it under the footage root.
  const ProjectState state = stateWith({
      record(MediaKind::video, "A-Cam", "Card01", "C0001.MP4"),
      record(MediaKind::video, "A-Cam", "Card01", "CLIP/C0002.MP4"),
      record(MediaKind::video, "A-Cam", "", "C0003.MP4"),
      record(MediaKind::video, "A-Cam", "M4ROOT", "SUB/C0001S01.MP4"),
      // Composed in the record, decomposed on the drive.
      record(MediaKind::video, "A-Cam", "Card01", "Sc" + kComposedE + "ne.MP4"),
      // Without a kind: verifies whichever root the file lies under.
      record(std::nullopt, "A-Cam", "Card03", "C0005.MP4"),
      record(std::nullopt, "Audio-F8n", "Card01", "ZOOM0001_Tr1.WAV"),
      // A kind that is not the root's does not verify.
      record(MediaKind::audio, "A-Cam", "Card01", "SOUND.WAV"),
      // Not verified.
      record(MediaKind::audio, "Audio-F8n", "Card01", "ZOOM0001_TrLR.WAV", false),
      // Another day, another card, another letter case of the group.
      record(MediaKind::video, "AB-Cam", "Card02", "C0001.MOV", true, "Day02_2024-05-02"),
      record(MediaKind::video, "a-Cam", "Card02", "C0001.MOV"),
      record(MediaKind::audio, "Audio-F8n", "Card01", "ZOOM0002.WAV"),
  });
  const SyncInventory::Scan scan = SyncInventory::scan(kDay, root(), state);
  // Collected in scan order, so the expected list below must be in byte order too.
  std::vector<std::string> verified;
  for (const SyncClip& clip : scan.clips) {
    if (clip.verified) verified.push_back(clip.id);
  }
  EXPECT_EQ(verified, (std::vector<std::string>{
                          kVideoDay + "A-Cam/C0003.MP4",
                          kVideoDay + "A-Cam/Card01/C0001.MP4",
                          kVideoDay + "A-Cam/Card01/CLIP/C0002.MP4",
                          kVideoDay + "A-Cam/Card01/" + decomposedName,
                          kVideoDay + "A-Cam/M4ROOT/SUB/C0001S01.MP4",
                          kAudioDay + "A-Cam/Card03/C0005.MP4",
                          kAudioDay + "Audio-F8n/Card01/ZOOM0001_Tr1.WAV",
                      }));
  // The id keeps the drive's bytes.
  ASSERT_NE(find(scan.clips, kVideoDay + "A-Cam/Card01/" + decomposedName), nullptr);
}

// A day's clips are verified by the records of that day only, its name compared as the keys
// compare it: a day folder named in decomposed form is still the recorded day.
TEST_F(SyncInventoryDay, OnlyTheDaysRecordsVerifyItsClipsInEitherNormalForm) {
  // The record carries the composed name and the drive the decomposed one. The day goes straight
  // to scan(), without passing through days().
  const std::string composed = "Day05_Cr" + kComposedE + "me_2024-05-05";
  const std::string decomposed = "Day05_Cr" + kDecomposedE + "me_2024-05-05";
  const std::string folder = "01_Footage/01_Captured/" + decomposed + "/A-Cam/Card01/";
  m_tree.writeFile(folder + "C0001.MP4", "v");
  m_tree.writeFile(folder + "C0002.MP4", "v");
  // Both records agree with their files in group, card, path and kind. The second differs only in
  // its day, so that alone must keep C0002.MP4 unverified.
  const ProjectState state = stateWith({
      record(MediaKind::video, "A-Cam", "Card01", "C0001.MP4", true, composed),
      record(MediaKind::video, "A-Cam", "Card01", "C0002.MP4", true, kDay),
  });
  const SyncInventory::Scan scan = SyncInventory::scan(decomposed, root(), state);
  const SyncClip* first = find(scan.clips, folder + "C0001.MP4");
  const SyncClip* second = find(scan.clips, folder + "C0002.MP4");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(first->verified);
  EXPECT_FALSE(second->verified) << "a record of another day";
}

// The bytes FF and FE never occur in valid UTF-8, so this name has no normal form. The id, the url
// and the match with the record must then all work on the raw bytes; replacing or dropping them
// would give a url that names no file.
TEST_F(SyncInventoryDay, InvalidUtf8NamesKeepTheirBytes) {
  const std::string name = "C\xFF\xFE.MP4";
  m_tree.writeFile(kVideoDay + "A-Cam/Card01/" + name, "v");
  const ProjectState state = stateWith({record(MediaKind::video, "A-Cam", "Card01", name)});
  const SyncInventory::Scan scan = SyncInventory::scan(kDay, root(), state);
  const SyncClip* clip = find(scan.clips, kVideoDay + "A-Cam/Card01/" + name);
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->url, root() / clip->id);
  EXPECT_TRUE(clip->verified);
}

TEST_F(SyncInventoryDay, LinksAreNeverFollowedNorListed) {
  const std::string card = kVideoDay + "A-Cam/Card01/";
  m_tree.makeSymlink(card + "LINK.MP4", "C0001.MP4");
  m_tree.makeSymlink(card + "dangling.MP4", "nowhere.MP4");
  // Points back at the camera folder. A walk that followed it would meet the same clips again
  // under ever longer paths.
  m_tree.makeSymlink(card + "loop", "..");    // a folder loop
  m_tree.makeSymlink(card + "self", "self");  // a link to itself
  // Leads to a real folder with a real clip, so following it would bring another day's file into
  // this one.
  m_tree.makeSymlink(card + "outside", root() / "01_Footage/01_Captured/Day02_2024-05-02");
  m_tree.makeFifo(card + "pipe.MP4");  // never opened, never listed
  const SyncInventory::Scan scan = SyncInventory::scan(kDay, root(), stateWith({}));
  for (const SyncClip& clip : scan.clips) {
    EXPECT_EQ(clip.id.find("LINK"), std::string::npos) << clip.id;
    EXPECT_EQ(clip.id.find("loop"), std::string::npos) << clip.id;
    EXPECT_EQ(clip.id.find("outside"), std::string::npos) << clip.id;
    EXPECT_EQ(clip.id.find("pipe"), std::string::npos) << clip.id;
  }
  // The same totals as for the untouched fixture. They also cover the dangling link and the link
  // to itself, which the loop above does not look for, and show that links and pipes are not
  // reported as skipped either.
  EXPECT_EQ(scan.clips.size(), 13u);
  EXPECT_EQ(scan.skipped.size(), 6u);
}

// An unreadable folder must not shorten the list quietly, because the missing clips would look as
// if they had never been recorded.
TEST_F(SyncInventoryDay, AFolderTheWalkCannotReadMakesTheScanThrow) {
  auto scanAsDroppedUser = [this] {
    return testing::runAsDroppedUser([this] {
      // The outcomes are 0 for a complete scan, 1 for a wrong number of clips, 10 for the expected
      // EACCES and 11 for another error. The control run needs the 0: without it, a 10 could
      // merely mean that the dropped user cannot reach the tree at all.
      try {
        return SyncInventory::scan(kDay, root(), stateWith({})).clips.size() == 13u ? 0 : 1;
      } catch (const PosixError& error) {
        return error.code() == EACCES ? 10 : 11;
      }
    });
  };
  // Control: the dropped user reads the whole day.
  EXPECT_EQ(scanAsDroppedUser(), 0);

  // A card folder deep in the walk: the walk goes on, then throws; nothing partial.
  const fs::path card = m_tree.at(kVideoDay + "AB-Cam/Card02");
  // Mode 0 takes away both listing and searching for this one card, while the rest of the day
  // stays readable.
  ASSERT_EQ(::chmod(card.c_str(), 0), 0);
  EXPECT_EQ(scanAsDroppedUser(), 10);
  // Restored so that the next failure can come only from the audio day folder.
  ASSERT_EQ(::chmod(card.c_str(), 0755), 0);

  // The day folder itself, under the audio root after the video root was walked.
  const fs::path audioDay = m_tree.at(kAudioDay);
  ASSERT_EQ(::chmod(audioDay.c_str(), 0), 0);
  EXPECT_EQ(scanAsDroppedUser(), 10);
}

// Hidden names are left out at every depth, whether the folder (".x") or the file (".y.mov") is
// hidden. The order is by bytes of the whole relative path: "a.mov" precedes "a/z.mov" because '.'
// is 2E and '/' is 2F.
TEST(SyncInventory, FilesAreSortedWithPathsBelowTheFolder) {
  testing::TempTree tree;
  for (const char* path : {"b/2.mov", "a/z.mov", "B.mov", "a.mov", ".x/1.mov", "a/.y.mov"}) {
    tree.writeFile(path, "x");
  }
  // The folder is given with a trailing "./" on purpose. Filesystem paths compare element by
  // element, so a url that kept the "." would not equal the plain path expected below.
  const auto files = SyncInventory::files(tree.at("./"));
  std::vector<std::string> relative;
  for (const auto& [url, path] : files) {
    relative.push_back(path);
    EXPECT_EQ(url, tree.path() / path);
  }
  EXPECT_EQ(relative, (std::vector<std::string>{"B.mov", "a.mov", "a/z.mov", "b/2.mov"}));
  // A missing folder and a file given in place of a folder both yield an empty list, not an error.
  EXPECT_TRUE(SyncInventory::files(tree.at("missing")).empty());
  EXPECT_TRUE(SyncInventory::files(tree.at("B.mov")).empty());
}

// The result is the earlier of the modification time and, where the filesystem keeps one, the
// creation time. The two files cover both directions: one modified long before it was created
// here, one with a modification date far ahead.
TEST(SyncInventory, RecordedAtIsTheEarlierKnownDate) {
  testing::TempTree tree;
  const fs::path old = tree.writeFile("old.mov", "x");
  const Date oldDate = sys_days{2020y / January / 2} + 3h;
  // Only the modification time can be set back; the creation time stays at the moment of the test.
  // The older date must therefore win, whether or not a creation time is known.
  tree.setModified("old.mov", oldDate);
  EXPECT_EQ(SyncInventory::recordedAt(old), oldDate);  // older than any creation time

  const fs::path later = tree.writeFile("later.mov", "x");
  const Date future = sys_days{2090y / January / 1};
  tree.setModified("later.mov", future);
  const Date recorded = SyncInventory::recordedAt(later);
  struct statx info {};
  // Not every filesystem stores a creation time. statx reports in stx_mask whether it filled the
  // field, and without it the modification time is the only date left, even one in the future.
  ASSERT_EQ(::statx(AT_FDCWD, later.c_str(), 0, STATX_BTIME, &info), 0);
  if (info.stx_mask & STATX_BTIME) {
    EXPECT_LT(recorded, future);  // the creation time is earlier
    EXPECT_GT(recorded, oldDate);
  } else {
    EXPECT_EQ(recorded, future);
  }
  // A file that cannot be examined gives a fixed earliest date instead of an exception.
  EXPECT_EQ(SyncInventory::recordedAt(tree.at("missing.mov")), dates::distantPast());
}

// The main root wins whenever it is a folder, in both scopes. Backups stand in only for a project
// backed up whole.
TEST(SyncInventory, ReadableRoot) {
  testing::TempTree tree;
  const fs::path main = tree.makeFolder("main");
  const fs::path backup1 = tree.makeFolder("backup1");
  const fs::path backup2 = tree.makeFolder("backup2");
  const fs::path missing = tree.at("missing");
  const fs::path file = tree.writeFile("file", "x");
  // The order matters: the first two entries are no folders and must be passed over, and backup1
  // must then be chosen ahead of backup2.
  const std::vector<fs::path> roots = {missing, file, backup1, backup2};
  struct Case {
    fs::path main;
    BackupScope scope;
    std::optional<fs::path> root;
  };
  // The last case has a main path that exists but is a file. Existence alone is not enough, so it
  // falls back to backup1 just like a missing one.
  const Case cases[] = {
      {main, BackupScope::wholeProject, main},
      {main, BackupScope::capturedOnly, main},
      {missing, BackupScope::wholeProject, backup1},
      {missing, BackupScope::capturedOnly, std::nullopt},  // even with a backup connected
      {file, BackupScope::wholeProject, backup1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.main.string() + " " + BackupScopes::toRaw(c.scope));
    EXPECT_EQ(SyncInventory::readableRoot(roots, c.main, c.scope), c.root);
  }
  // With no folder among the candidates, or no candidates at all, the answer is empty, so a caller
  // has to handle having nothing to read from.
  EXPECT_EQ(SyncInventory::readableRoot({missing, file}, missing, BackupScope::wholeProject),
            std::nullopt);
  EXPECT_EQ(SyncInventory::readableRoot({}, missing, BackupScope::wholeProject), std::nullopt);
}

}  // namespace
}  // namespace ardentwick
