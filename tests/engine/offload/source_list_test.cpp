/*
 * Checks the questions asked of the list of detected sources: which are ready, which one a mounted
 * volume belongs to, which conflict with a protected project folder, and how many bytes are left
 * to copy. The answers are ids, positions or sums taken from plain vectors, so each test builds
 * its sources with the helpers here and then sets the flags that matter. The last test covers how
 * the choice about duplicates pairs the halves of a card with their reports.
 */
#include "engine/offload/source_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using Role = DetectedSource::Role;
using testing::TempTree;

// The name is taken from the path before the path is moved away; /media/u/CARD gives CARD.
VolumeInfo volume(fs::path url, std::optional<std::string> uuid) {
  std::string name = url.filename().string();
  return VolumeInfo(std::move(url), std::move(name), std::move(uuid), false, false, true);
}

// Each source gets a random id, so tests can tell apart sources that share a path. A byte count of
// zero or less gives a source without files.
DetectedSource source(std::optional<VolumeInfo> on, fs::path root, std::int64_t bytes = 10,
                      Role role = Role::card) {
  std::vector<SourceFile> files;
  if (bytes > 0) files.push_back(SourceFile{"C0001.MP4", bytes, {}});
  return DetectedSource(Uuid::random(), std::move(on), std::move(root), CardType::sony,
                        std::move(files), MediaKind::video, role);
}

// The mount point is used twice in one call, whose arguments have no fixed order of evaluation, so
// it is copied rather than moved. The source starts out disconnected, the state in which a remount
// can match it.
DetectedSource onVolume(fs::path mountPoint, std::optional<std::string> uuid) {
  DetectedSource result = source(volume(mountPoint, std::move(uuid)), mountPoint);
  result.isConnected = false;
  return result;
}

TEST(SourceList, ReadyKeepsListOrder) {
  std::vector<DetectedSource> sources = {source(std::nullopt, "/a"), source(std::nullopt, "/b"),
                                         source(std::nullopt, "/c"), source(std::nullopt, "/d")};
  // One source drops out for each reason: /b is still being scanned and /d is not a card. That
  // leaves /a and /c in list order.
  sources[1].isScanning = true;
  sources[3].role = Role::otherDrive;
  std::vector<DetectedSource> ready = SourceList::ready(sources);
  ASSERT_EQ(ready.size(), 2u);
  EXPECT_EQ(ready[0].id(), sources[0].id());
  EXPECT_EQ(ready[1].id(), sources[2].id());

  // A card whose offload is starting is no longer ready, but still to copy.
  sources[0].isStarting = true;
  ready = SourceList::ready(sources);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].id(), sources[2].id());
  const std::vector<DetectedSource> toCopy = SourceList::toCopy(sources);
  ASSERT_EQ(toCopy.size(), 2u);
  EXPECT_EQ(toCopy[0].id(), sources[0].id());
  EXPECT_EQ(toCopy[1].id(), sources[2].id());
}

TEST(SourceList, RemountIndexMatchesByUuidOrByPathWithoutOne) {
  // No source counts as verified here, so only UUID and path decide the match.
  auto never = [](const DetectedSource&) { return false; };
  struct Case {
    const char* what;
    std::optional<std::string> listedUuid;
    fs::path listedUrl;
    std::optional<std::string> mountedUuid;
    fs::path mountedUrl;
    bool found;
  };
  // A UUID on either side settles the question, and the path counts only when both sides lack one.
  // In the row with /media/u/./CARD/ the paths are compared in normalized form; the trailing slash
  // also leaves that volume's name empty, so the match cannot rest on the name.
  const Case cases[] = {
      {"same UUID", "ABCD-1234", "/media/u/CARD", "ABCD-1234", "/media/u/CARD", true},
      {"same UUID, other mount point", "ABCD-1234", "/media/u/CARD", "ABCD-1234", "/media/u/CARD1",
       true},
      {"other UUID, same mount point", "ABCD-1234", "/media/u/CARD", "ABCD-9999", "/media/u/CARD",
       false},
      {"UUID only on the listed side", "ABCD-1234", "/media/u/CARD", std::nullopt, "/media/u/CARD",
       false},
      {"UUID only on the mounted side", std::nullopt, "/media/u/CARD", "ABCD-1234", "/media/u/CARD",
       false},
      {"no UUID, same mount point", std::nullopt, "/media/u/CARD", std::nullopt, "/media/u/./CARD/",
       true},
      {"no UUID, other mount point", std::nullopt, "/media/u/CARD", std::nullopt, "/media/u/CARD1",
       false},
  };
  for (const Case& c : cases) {
    const std::vector<DetectedSource> sources = {onVolume(c.listedUrl, c.listedUuid)};
    EXPECT_EQ(SourceList::remountIndex(volume(c.mountedUrl, c.mountedUuid), sources, never),
              c.found ? std::optional<std::size_t>(0) : std::nullopt)
        << c.what;
  }
}

TEST(SourceList, RemountIndexSkipsConnectedVerifiedAndFolderSources) {
  const VolumeInfo mounted = volume("/media/u/CARD", "ABCD-1234");
  std::vector<DetectedSource> sources = {
      source(std::nullopt, "/media/u/CARD"),   // a plain folder
      onVolume("/media/u/CARD", "ABCD-1234"),  // verified, see below
      onVolume("/media/u/CARD", "ABCD-1234"),  // still connected, see below
      onVolume("/media/u/CARD", "ABCD-1234"), onVolume("/media/u/CARD", "ABCD-1234"),
  };
  // The folder is marked disconnected so that it is passed over for having no volume, not for
  // being connected, even though its path is the mounted one.
  sources[0].isConnected = false;
  sources[2].isConnected = true;
  const Uuid verified = sources[1].id();
  auto isVerified = [&](const DetectedSource& s) { return s.id() == verified; };
  // Positions 0, 1 and 2 are ruled out as folder, verified and connected. Positions 3 and 4 both
  // match, and the first of them wins.
  EXPECT_EQ(SourceList::remountIndex(mounted, sources, isVerified), 3u);
  EXPECT_EQ(SourceList::remountIndex(mounted, {}, isVerified), std::nullopt);
}

// Members are initialized in the order of their declaration: the folder is made inside the tree,
// and the protected entry copies the folder's path. Reordering the fields would read one before it
// exists.
class SourceListOnDrives : public ::testing::Test {
 protected:
  SourceListOnDrives()
      : m_project(m_tree.makeFolder("drive/Show")),
        m_protected{ProtectedFolder{m_project, "PROJ-UUID"}} {}

  TempTree m_tree;
  fs::path m_project;
  std::vector<ProtectedFolder> m_protected;
};

TEST_F(SourceListOnDrives, OverlappingListsUnstartedSourcesThatConflict) {
  // In order: a folder inside the project, an unrelated folder, a parent of the project, a card
  // that shares only the project's volume UUID, and the parent once more. Conflicts count in both
  // directions, inside and around the project.
  std::vector<DetectedSource> sources = {
      source(std::nullopt, m_tree.makeFolder("drive/Show/01_Footage")),
      source(std::nullopt, m_tree.makeFolder("elsewhere")),
      source(std::nullopt, m_tree.at("drive")),
      source(volume("/media/u/CARD", "PROJ-UUID"), "/media/u/CARD"),
      source(std::nullopt, m_tree.at("drive")),
  };
  // Having halves marks the source as started, so it is left out although its path conflicts just
  // as that of source 2 does.
  sources[4].halves = {Uuid::random()};
  EXPECT_EQ(SourceList::overlapping(sources, m_protected),
            (std::vector<Uuid>{sources[0].id(), sources[2].id(), sources[3].id()}));
  EXPECT_TRUE(SourceList::overlapping(sources, {}).empty());
}

TEST_F(SourceListOnDrives, CardHoldingByPathWhenConnectedAndByUuidWhenNot) {
  // This source matches by path and by UUID alike, so only its role can keep it from being the
  // answer.
  DetectedSource otherDrive =
      source(volume(m_tree.at("drive"), "PROJ-UUID"), m_tree.at("drive"), 10, Role::otherDrive);
  DetectedSource unrelated = source(volume("/media/u/CARD", "CARD-UUID"), "/media/u/CARD");
  DetectedSource byPath = source(std::nullopt, m_tree.at("drive"));
  DetectedSource gone = onVolume("/media/u/GONE", "PROJ-UUID");
  // Its root does contain the project, so a match by path would wrongly pick it once the card is
  // gone.
  DetectedSource goneWithoutUuid = onVolume(m_tree.at("drive"), std::nullopt);

  auto holder = [&](const std::vector<DetectedSource>& sources) -> std::optional<Uuid> {
    std::optional<DetectedSource> found = SourceList::cardHolding(m_protected[0], sources);
    if (!found) return std::nullopt;
    return found->id();
  };
  // Two sources qualify, byPath and gone, and the earlier in the list is returned. The next check
  // swaps them and gets the other one.
  EXPECT_EQ(holder({otherDrive, unrelated, byPath, gone}), byPath.id());
  EXPECT_EQ(holder({otherDrive, gone, byPath}), gone.id());
  // A disconnected card is matched by its volume UUID only, never by path.
  EXPECT_EQ(holder({goneWithoutUuid, unrelated}), std::nullopt);
  // Without a UUID on the protected folder there is nothing to compare a disconnected card with,
  // so the card's own UUID does not help.
  EXPECT_EQ(SourceList::cardHolding(ProtectedFolder{m_project, std::nullopt}, {gone}),
            std::nullopt);
  EXPECT_EQ(holder({}), std::nullopt);
}

TEST(SourceList, BytesToCopyCountsReadySourcesAndHalvesStillToGo) {
  std::vector<DetectedSource> sources = {source(std::nullopt, "/a", 100),
                                         source(std::nullopt, "/b", 1000),
                                         source(std::nullopt, "/c", 7)};
  // A card still being scanned is not ready, so its 1000 bytes stay out and the sources add 100 +
  // 7 = 107.
  sources[1].isScanning = true;
  const std::vector<HalfState> halves = {
      HalfState{CardState::queued(), 500, 2, 0},
      HalfState{CardState::verified(), 300, 2, 0},
      HalfState{std::nullopt, 40, 2, 0},
  };
  // The sum uses each half's own remaining bytes, so this test pins the adding up and only fixes
  // the queued half at its full 500.
  const std::int64_t expected = 100 + 7 + halves[0].remainingBytes() + halves[1].remainingBytes() +
                                halves[2].remainingBytes();
  EXPECT_EQ(halves[0].remainingBytes(), 500);
  EXPECT_EQ(SourceList::bytesToCopy(sources, halves), expected);
  EXPECT_EQ(SourceList::bytesToCopy({}, {}), 0);
  // The start check runs while the cards it checks are starting: they still count.
  sources[0].isStarting = true;
  EXPECT_EQ(SourceList::bytesToCopy(sources, halves), expected);
}

TEST(DuplicateResolution, HalvesToCopyPerChoice) {
  const CardHalf video{MediaKind::video, {SourceFile{"A.MP4", 1, {}}}};
  const CardHalf photo{MediaKind::photo, {SourceFile{"DCIM/IMG_1.JPG", 1, {}}}};
  // A report counts as having found something when its first list holds files or its location is
  // set. The report named nothing fills only the second list, so it is replaced by no report.
  const DuplicateReport found{{SourceFile{"A.MP4", 1, {}}}, {}, std::nullopt};
  const DuplicateReport locatedOnly{{}, {SourceFile{"A.MP4", 1, {}}}, "Day01, A-Cam, Card01"};
  const DuplicateReport nothing{{}, {SourceFile{"DCIM/IMG_1.JPG", 1, {}}}, std::nullopt};
  using Pairs = std::vector<DuplicateResolution::HalfToCopy>;
  struct Case {
    const char* what;
    std::vector<CardHalf> halves;
    std::vector<DuplicateReport> reports;
    DuplicateChoice choice;
    Pairs expected;
  };
  const Case cases[] = {
      {"new only keeps reports that found something",
       {video, photo},
       {found, nothing},
       DuplicateChoice::newOnly,
       Pairs{{video, found}, {photo, std::nullopt}}},
      {"a location alone keeps the report",
       {video},
       {locatedOnly},
       DuplicateChoice::newOnly,
       Pairs{{video, locatedOnly}}},
      {"new only pairs up to the shorter list",
       {video, photo},
       {found},
       DuplicateChoice::newOnly,
       Pairs{{video, found}}},
      {"whole card drops every report",
       {video, photo},
       {found, nothing},
       DuplicateChoice::wholeCard,
       Pairs{{video, std::nullopt}, {photo, std::nullopt}}},
      {"cancel copies nothing", {video, photo}, {found, nothing}, DuplicateChoice::cancel, Pairs{}},
  };
  for (const Case& c : cases) {
    // Halves and reports are matched by position. With two halves and one report, new only yields
    // a single pair and the photo half is left out, while whole card keeps both halves and gives
    // neither a report.
    EXPECT_EQ(DuplicateResolution::halvesToCopy(c.halves, c.reports, c.choice), c.expected)
        << c.what;
  }
}

}  // namespace
}  // namespace ardentwick
