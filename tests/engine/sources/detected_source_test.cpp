/*
 * Checks the record kept for a detected card or drive: its totals, its names and labels, and the
 * questions asked of it before copying or ejecting. The helpers volume() and card() build a source
 * that is ready to copy, and each test then changes the fields it cares about. Readiness and
 * ejecting are derived from shared flags such as isConnected, isStarting and isAwaitingChoice
 * together with the list of halves, so the tables show which flag blocks which action.
 */
#include "engine/sources/detected_source.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using Role = DetectedSource::Role;

// The name comes first here, whereas VolumeInfo takes the url first.
VolumeInfo volume(std::string name, fs::path url, std::optional<std::string> uuid = "ABCD-1234") {
  return VolumeInfo(std::move(url), std::move(name), std::move(uuid), false, false, true);
}

// The defaults matter: one file, the video kind and the card role make the result ready, so a row
// that expects otherwise shows the effect of its own change. Each call draws a new random id.
DetectedSource card(std::optional<VolumeInfo> on, fs::path root,
                    std::vector<SourceFile> files = {SourceFile{"C0001.MP4", 10, {}}},
                    MediaKind kind = MediaKind::video, Role role = Role::card,
                    CardType type = CardType::sony) {
  return DetectedSource(Uuid::random(), std::move(on), std::move(root), type, std::move(files),
                        kind, role);
}

TEST(DetectedSource, StartsConnectedAndIdleWithItsBytesSummed) {
  const Uuid id = Uuid::random();
  DetectedSource source(id, std::nullopt, "/media/u/CARD", CardType::canon,
                        {SourceFile{"a.mp4", 10, {}}, SourceFile{"b.mp4", 32, {}}},
                        MediaKind::video, Role::card);
  EXPECT_EQ(source.id(), id);
  EXPECT_EQ(source.totalBytes(), 42);
  EXPECT_EQ(source.fileCount(), 2u);
  EXPECT_EQ(source.cameraModel, std::nullopt);
  EXPECT_EQ(source.letter, std::nullopt);
  EXPECT_FALSE(source.isScanning);
  EXPECT_TRUE(source.halves.empty());
  EXPECT_FALSE(source.hasStarted());
  EXPECT_TRUE(source.isConnected);
  EXPECT_FALSE(source.isAwaitingChoice);
  EXPECT_EQ(source.identity, std::nullopt);

  DetectedSource empty = card(std::nullopt, "/media/u/CARD", {});
  EXPECT_EQ(empty.totalBytes(), 0);
  EXPECT_FALSE(empty.isReady());
  // Files are replaced through setFiles, after which totalBytes matches the new list: 7 for one
  // file of 7 bytes, and 0 again for an empty list.
  empty.setFiles({SourceFile{"a.mp4", 7, {}}});
  EXPECT_EQ(empty.totalBytes(), 7);
  EXPECT_TRUE(empty.isReady());
  empty.setFiles({});
  EXPECT_EQ(empty.totalBytes(), 0);

  // One id in halves is enough for hasStarted to turn true, even though this source has no files.
  empty.halves.push_back(Uuid::random());
  EXPECT_TRUE(empty.hasStarted());
}

TEST(DetectedSource, NamesAndLabels) {
  struct Case {
    const char* what;
    std::optional<VolumeInfo> volume;
    fs::path root;
    const char* name;
    const char* label;
  };
  const Case cases[] = {
      {"the volume's root", volume("SHOOT", "/media/u/SHOOT"), "/media/u/SHOOT", "SHOOT", "SHOOT"},
      {"the root written differently", volume("SHOOT", "/media/u/SHOOT/"), "/media/u/./SHOOT",
       "SHOOT", "SHOOT"},
      {"a folder below the volume", volume("SHOOT", "/media/u/SHOOT"), "/media/u/SHOOT/A001",
       "SHOOT", "SHOOT \u203A A001"},
      {"a folder with a trailing slash", volume("SHOOT", "/media/u/SHOOT"), "/media/u/SHOOT/A001/",
       "SHOOT", "SHOOT \u203A A001"},
      {"a folder without a volume", std::nullopt, "/home/u/A001", "A001", "A001"},
  };
  for (const Case& c : cases) {
    DetectedSource source = card(c.volume, c.root);
    EXPECT_EQ(source.name(), c.name) << c.what;
    EXPECT_EQ(source.label(), c.label) << c.what;
  }
}

TEST(DetectedSource, TitleAndAssignmentKey) {
  DetectedSource source = card(volume("SHOOT", "/media/u/SHOOT"), "/media/u/SHOOT/A001");
  // The title falls back in steps: camera model, then the type's display name, then the label if
  // the type is unknown. assignmentKey skips that last step and keeps the display name, so unknown
  // cards share one key whatever their volume is called.
  EXPECT_EQ(source.title(), "Sony");
  EXPECT_EQ(source.assignmentKey(), "Sony");
  source.cameraModel = "ILME-FX3";
  EXPECT_EQ(source.title(), "ILME-FX3");
  EXPECT_EQ(source.assignmentKey(), "ILME-FX3");

  source.cameraModel.reset();
  source.cardType = CardType::unknown;
  EXPECT_EQ(source.title(), "SHOOT \u203A A001");
  EXPECT_EQ(source.assignmentKey(), CardTypes::displayName(CardType::unknown));
}

TEST(DetectedSource, GroupLabelAndCameraNeed) {
  struct Case {
    MediaKind kind;
    Role role;
    std::optional<std::string> letter;
    const char* group;
    bool needsCamera;
  };
  // The role is looked at first, so another drive reads as not a card even if it is audio and has
  // a letter. Audio comes next and ignores the letter. A photo card without a letter shows the
  // same group as a video card but does not need a camera.
  const Case cases[] = {
      {MediaKind::video, Role::card, std::nullopt, "No camera chosen", true},
      {MediaKind::video, Role::card, "B", "B Cam", false},
      {MediaKind::audio, Role::card, "B", "Audio", false},
      {MediaKind::audio, Role::card, std::nullopt, "Audio", false},
      {MediaKind::photo, Role::card, std::nullopt, "No camera chosen", false},
      {MediaKind::photo, Role::card, "C", "C Cam", false},
      {MediaKind::video, Role::otherDrive, std::nullopt, "Not a card", false},
      {MediaKind::audio, Role::otherDrive, "A", "Not a card", false},
  };
  for (const Case& c : cases) {
    DetectedSource source = card(std::nullopt, "/x", {}, c.kind, c.role);
    source.letter = c.letter;
    SCOPED_TRACE(std::string(MediaKinds::toRaw(c.kind)) + " " + c.letter.value_or("-"));
    EXPECT_EQ(source.groupLabel(), c.group);
    EXPECT_EQ(source.needsCamera(), c.needsCamera);
  }
}

TEST(DetectedSource, ReadyOnlyWhenConnectedIdleAndHoldingFiles) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(DetectedSource&);
    bool ready;
  };
  // Each row changes one thing on a source that is otherwise ready, so a false result can be
  // traced to that change. The missing letter in the last row does not hold a card back:
  // needsCamera reports it separately.
  const Case cases[] = {
      {"as made", [](DetectedSource&) {}, true},
      {"another drive", [](DetectedSource& s) { s.role = Role::otherDrive; }, false},
      {"disconnected", [](DetectedSource& s) { s.isConnected = false; }, false},
      {"halves queued", [](DetectedSource& s) { s.halves = {Uuid::random()}; }, false},
      {"awaiting a choice", [](DetectedSource& s) { s.isAwaitingChoice = true; }, false},
      {"its offload starting", [](DetectedSource& s) { s.isStarting = true; }, false},
      {"scanning", [](DetectedSource& s) { s.isScanning = true; }, false},
      {"no files", [](DetectedSource& s) { s.setFiles({}); }, false},
      {"a video card without a letter is still ready", [](DetectedSource& s) { s.letter.reset(); },
       true},
  };
  for (const Case& c : cases) {
    DetectedSource source = card(volume("CARD", "/media/u/CARD"), "/media/u/CARD");
    c.change(source);
    EXPECT_EQ(source.isReady(), c.ready) << c.what;
    // A card whose offload is starting is not ready, yet all its bytes are still to copy.
    EXPECT_EQ(source.isToCopy(), c.ready || source.isStarting) << c.what;
  }
}

TEST(DetectedSource, CanEjectPerStatus) {
  const std::vector<TransferStatus> others = {
      TransferStatus::Copying{0.5, 10, 5, 10}, TransferStatus::Verifying{0.5},
      TransferStatus::Failed{"Stopped"}, TransferStatus::Queued{}};
  struct Case {
    const char* what;
    bool hasVolume;
    bool connected;
    bool halves;
    bool awaiting;
    bool verifiedEjects;
    bool readyEjects;
    bool starting = false;
  };
  // Ejecting needs a volume and a connection under either status. A verified card may then go even
  // with halves listed, a question open or an offload starting, while a ready one is held back by
  // each of these three.
  const Case cases[] = {
      {"idle card", true, true, false, false, true, true},
      {"halves queued", true, true, true, false, true, false},
      {"question open", true, true, false, true, true, false},
      {"offload starting", true, true, false, false, true, false, true},
      {"disconnected", true, false, false, false, false, false},
      {"a plain folder", false, true, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The volume is wrapped in std::optional because a conditional expression needs a common type,
    // and a bare VolumeInfo and std::nullopt have none.
    DetectedSource source =
        card(c.hasVolume ? std::optional(volume("CARD", "/media/u/CARD")) : std::nullopt,
             "/media/u/CARD");
    source.isConnected = c.connected;
    if (c.halves) source.halves = {Uuid::random()};
    source.isAwaitingChoice = c.awaiting;
    source.isStarting = c.starting;
    EXPECT_EQ(source.canEject(TransferStatus::Verified{}), c.verifiedEjects);
    EXPECT_EQ(source.canEject(TransferStatus::Ready{}), c.readyEjects);
    // No row may eject while copying, verifying, failed or queued, not even the idle card that
    // passes both checks above.
    for (const TransferStatus& status : others) {
      EXPECT_FALSE(source.canEject(status)) << describe(status);
    }
  }
}

}  // namespace
}  // namespace ardentwick
