/*
 * Checks which protected folder, if any, a source conflicts with, and how a protected folder
 * learns the UUID of its volume. SourceGuard::conflict is tried first with bare paths, then with a
 * DetectedSource against ProtectedFolder values, where nesting or a shared volume UUID counts. It
 * answers with the conflicting folder, or with nothing. The last two tests cover
 * ProtectedFolder::of, which pairs a path with the UUID that the second form compares.
 */
#include "engine/sources/source_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/platform/volumes.h"
#include "tests/support/mounts.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

TEST(SourceGuard, ConflictIsTheFirstProtectedFolderNestingEitherWay) {
  TempTree tree;
  const fs::path show = tree.makeFolder("drive/Show");
  const fs::path other = tree.makeFolder("drive/Other");
  const fs::path footage = tree.makeFolder("drive/Show/01_Footage");
  struct Case {
    const char* what;
    fs::path source;
    std::vector<fs::path> protectedUrls;
    std::optional<fs::path> expected;
  };
  // The answer is the protected folder as listed, not the source: "drive/SHOW" yields show, so
  // letter case is ignored. "drive/Show 2" begins with the same text as show but is a sibling, so
  // a plain string prefix test would fail here. In the order case footage wins although show,
  // later in the list, equals the source.
  const Case cases[] = {
      {"inside", tree.at("drive/Show/01_Footage/Day01"), {other, show}, show},
      {"above", tree.at("drive"), {show, other}, show},
      {"the folder itself", tree.at("drive/SHOW"), {other, show}, show},
      {"beside", tree.makeFolder("drive/Show 2"), {show, other}, std::nullopt},
      // Both directions are tried for one folder before the next.
      {"first in order wins", show, {other, footage, show}, footage},
      {"no folders", show, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SourceGuard::conflict(c.source, c.protectedUrls), c.expected) << c.what;
  }
}

TEST(SourceGuard, ConflictForASourceByPathOrByItsVolume) {
  TempTree tree;
  const fs::path show = tree.makeFolder("drive/Show");
  const fs::path other = tree.makeFolder("other/Show");
  const fs::path missing = tree.at("later/Show");
  // Without a volume, only the root path can cause a conflict.
  auto folderSource = [](fs::path root) {
    return DetectedSource(Uuid::random(), std::nullopt, std::move(root), CardType::unknown, {},
                          MediaKind::video, DetectedSource::Role::otherDrive);
  };
  // The mount point and the root are separate arguments so that a case can set them apart and show
  // which one is tested.
  auto volumeSource = [](fs::path mountPoint, fs::path root, std::optional<std::string> uuid) {
    VolumeInfo volume(std::move(mountPoint), "DRIVE", std::move(uuid), false, false, true);
    return DetectedSource(Uuid::random(), std::move(volume), std::move(root), CardType::sony, {},
                          MediaKind::video, DetectedSource::Role::card);
  };
  // The order matters: two folders carry UUID-A, and show must be found before again/Show. The
  // folder without a UUID is never created on disk, so its match rests on the path alone.
  const std::vector<ProtectedFolder> folders = {
      ProtectedFolder{other, "UUID-B"},
      ProtectedFolder{show, "UUID-A"},
      ProtectedFolder{tree.at("again/Show"), "UUID-A"},
      ProtectedFolder{missing, std::nullopt},
  };
  struct Case {
    const char* what;
    DetectedSource source;
    std::optional<fs::path> expected;
  };
  // In the mount point case the root drive/Cards lies beside show, while the mount point drive
  // lies above it. Testing the root would find no conflict, so the expected show proves that the
  // mount point is used.
  const Case cases[] = {
      {"folder inside a project", folderSource(tree.at("drive/Show/01_Footage")), show},
      {"folder above a project", folderSource(tree.at("drive")), show},
      {"folder beside a project", folderSource(tree.makeFolder("drive/Cards")), std::nullopt},
      {"same volume UUID without nesting: the first such folder",
       volumeSource("/media/u/CARD", "/media/u/CARD", "UUID-A"), show},
      {"other UUID, volume holds the project",
       volumeSource(tree.at("drive"), tree.at("drive"), "UUID-C"), show},
      {"no UUID: the mount point is tested, not the subfolder",
       volumeSource(tree.at("drive"), tree.makeFolder("drive/Cards"), std::nullopt), show},
      {"no UUID, beside", volumeSource(tree.makeFolder("card"), tree.at("card"), std::nullopt),
       std::nullopt},
      {"a folder without a UUID is matched by path only",
       volumeSource(tree.at("later"), tree.at("later"), "UUID-D"), missing},
      {"another volume elsewhere", volumeSource("/media/u/CARD", "/media/u/CARD", "UUID-D"),
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SourceGuard::conflict(c.source, folders), c.expected) << c.what;
  }
}

TEST(ProtectedFolder, OfReadsTheVolumeUuidOfAnExistingFolder) {
  TempTree tree;
  const fs::path project = tree.makeFolder("drive/Show");
  EXPECT_EQ(ProtectedFolder::of(tree.at("drive/Missing")),
            (ProtectedFolder{tree.at("drive/Missing"), std::nullopt}));
  // The volume under the temporary folder differs between machines, so the expected UUID is looked
  // up at run time.
  std::optional<Volume> volume = Volumes().holding(project);
  ASSERT_TRUE(volume.has_value());
  EXPECT_EQ(ProtectedFolder::of(project), (ProtectedFolder{project, volume->uuid}));
}

TEST(ProtectedFolder, OfOnADriveWithAUuid) {
  ARDENTWICK_REQUIRE_MOUNT(testing::MountKind::ext4);
  testing::Mounts mounts;
  testing::Mount drive = mounts.mountExt4("SHUTTLE", "0f1e2d3c-4b5a-4697-8877-665544332211", 8);
  const fs::path project = drive.path() / "Show";
  // The drive is already mounted with a known UUID, yet a folder not made on it gives none: of()
  // does not fall back to the parent folder. The same call after create_directories gives the
  // UUID.
  EXPECT_EQ(ProtectedFolder::of(project).volumeUUID, std::nullopt) << "not made yet";
  fs::create_directories(project);
  EXPECT_EQ(ProtectedFolder::of(project),
            (ProtectedFolder{project, "0f1e2d3c-4b5a-4697-8877-665544332211"}));
}

}  // namespace
}  // namespace ardentwick
