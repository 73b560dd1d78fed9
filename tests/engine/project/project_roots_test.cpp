#include "engine/project/project_roots.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/project/layout.h"
#include "engine/project/project_recorder.h"
#include "engine/project/project_store.h"
#include "tests/support/mounts.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::Mount;
using testing::MountKind;
using testing::Mounts;
using testing::TempTree;

const Date kCreated = *dates::parseIso8601("2024-05-01T07:00:00Z");

ProjectState project() {
  return ProjectState("Show", kCreated, kCreated, BackupScope::wholeProject);
}

// A project whose main root is the top of an ext4 drive, the way a crew gives a whole drive to
// one show, and whose backup root is a folder of the test tree.
class ProjectRootsOnDrives : public ::testing::Test {
 protected:
  void SetUp() override {
    ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4);
    m_drive.emplace(m_mounts.mountExt4("SHOW_A", "5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", 16));
    m_backup = m_tree.makeFolder("B/Show");
    ProjectStore::save(project(), {m_drive->path(), m_backup});
  }

  std::vector<fs::path> roots() const { return {m_drive->path(), m_backup}; }

  TempTree m_tree;
  Mounts m_mounts;
  std::optional<Mount> m_drive;
  fs::path m_backup;
};

TEST_F(ProjectRootsOnDrives, AMountFolderLeftBehindOrAnotherDriveOnItIsNoRoot) {
  const ProjectRoots::KnownVolumes known = ProjectRoots::identify(roots());
  ASSERT_EQ(known.count(m_drive->path()), 1u);
  EXPECT_EQ(known.at(m_drive->path()), "5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d:/");
  EXPECT_EQ(ProjectRoots::available(roots(), known), roots());

  // Pulled: its mount folder stays behind, empty, on the disk that held it.
  const fs::path folder = m_drive->path();
  m_drive->unmount();
  ASSERT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(ProjectRoots::holdsProject(folder));
  EXPECT_EQ(ProjectRoots::available(roots(), known), std::vector<fs::path>{m_backup});
  EXPECT_EQ(ProjectRoots::available(roots(), {}), std::vector<fs::path>{m_backup});

  // Another drive mounted there, even one carrying a record of the same project: where the
  // project knows the volume the root was on, the root is not this drive.
  Mount other = m_mounts.mountExt4("SHOW_A", "0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9", 16);
  testing::runCommandOrThrow({"mount", "--bind", other.path().string(), folder.string()});
  ProjectStore::save(project(), {folder});
  EXPECT_TRUE(ProjectRoots::holdsProject(folder));
  EXPECT_EQ(ProjectRoots::available(roots(), known), std::vector<fs::path>{m_backup});
  testing::runCommandOrThrow({"umount", "-l", folder.string()});
}

// The record saved on every drive, never on a mount folder that a pulled drive left behind.
TEST_F(ProjectRootsOnDrives, TheRecorderSavesOnlyOnTheProjectsDrives) {
  ProjectRecorder recorder(project(), roots(), ProjectRoots::identify(roots()));
  EXPECT_EQ(recorder.availableRoots(), roots());
  ProjectRecorder::Outcome both = recorder.replaceState(project());
  EXPECT_EQ(both.savedRoots, roots());

  const fs::path folder = m_drive->path();
  m_drive->unmount();
  ProjectRecorder::Outcome one = recorder.replaceState(project());
  EXPECT_TRUE(one.saved) << "a drive that is not there is skipped, not a failure";
  EXPECT_EQ(one.savedRoots, std::vector<fs::path>{m_backup});
  EXPECT_EQ(recorder.availableRoots(), std::vector<fs::path>{m_backup});
  EXPECT_TRUE(testing::namesIn(folder).empty()) << "nothing is made on the system disk";
}

// The project's folders without its record: what a drive whose first save failed, or whose
// record folder was removed, holds.
void removeRecord(const fs::path& root) {
  fs::remove_all(Layout::stateFile(root).parent_path());
  ASSERT_FALSE(fs::exists(Layout::stateFile(root)));
}

void makeLayout(const fs::path& root) {
  fs::create_directories(root / "00_Docs");
  fs::create_directories(Layout::capturedRoot(root, MediaKind::video));
}

// A project folder whose record is gone is still the project's on its own drive, known or not,
// and gets the record back with the next save; its folders on the system disk, or another drive
// mounted where the known one was, do not count.
TEST_F(ProjectRootsOnDrives, AProjectFolderThatLostItsRecordCountsOnItsDriveAndGetsItBack) {
  Mount backupDrive = m_mounts.mountExt4("BACKUP", "6d5c4b3a-2f1e-4d0c-9b8a-7f6e5d4c3b2a", 16);
  const fs::path backup = backupDrive.path() / "Show";
  makeLayout(backup);
  ProjectStore::save(project(), {backup});
  const std::vector<fs::path> both = {m_drive->path(), backup};
  const ProjectRoots::KnownVolumes known = ProjectRoots::identify(both);
  ASSERT_EQ(known.count(backup), 1u);
  removeRecord(backup);

  // Known from when it held the record, and unknown (its record was gone when the project was
  // opened).
  for (const ProjectRoots::KnownVolumes& volumes : {known, ProjectRoots::KnownVolumes{}}) {
    SCOPED_TRACE(volumes.size());
    EXPECT_TRUE(ProjectRoots::isAvailable(backup, volumes));
    EXPECT_EQ(ProjectRoots::available(both, volumes), both);
    ProjectRecorder recorder(project(), both, volumes);
    ProjectRecorder::Outcome saved = recorder.replaceState(project());
    EXPECT_TRUE(saved.saved);
    EXPECT_EQ(saved.savedRoots, both);
    EXPECT_EQ(ProjectStore::load({backup}), project());
    removeRecord(backup);
  }
  // A folder without the project's folders is no project on an unknown drive.
  fs::remove_all(backup / "00_Docs");
  EXPECT_FALSE(ProjectRoots::holdsProject(backup));
  EXPECT_TRUE(ProjectRoots::isAvailable(backup, known));
  makeLayout(backup);

  // Pulled: the project's folders made again in the mount folder it left behind, on the
  // system disk, are no root, known or not; nor is another drive mounted there with them.
  const fs::path folder = m_drive->path();
  m_drive->unmount();
  makeLayout(folder);
  EXPECT_FALSE(ProjectRoots::holdsProject(folder));
  EXPECT_EQ(ProjectRoots::available({folder, backup}, known), std::vector<fs::path>{backup});
  EXPECT_EQ(ProjectRoots::available({folder, backup}, {}), std::vector<fs::path>{backup});
  Mount other = m_mounts.mountExt4("SHOW_A", "0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9", 16);
  makeLayout(other.path());
  testing::runCommandOrThrow({"mount", "--bind", other.path().string(), folder.string()});
  EXPECT_TRUE(ProjectRoots::holdsProject(folder));
  EXPECT_EQ(ProjectRoots::available({folder, backup}, known), std::vector<fs::path>{backup});
  ProjectRecorder recorder(project(), {folder, backup}, known);
  EXPECT_EQ(recorder.replaceState(project()).savedRoots, std::vector<fs::path>{backup});
  EXPECT_FALSE(fs::exists(Layout::stateFile(other.path())));
  testing::runCommandOrThrow({"umount", "-l", folder.string()});
}

TEST(ProjectRoots, AFolderCountsOnceItHoldsTheRecordAndAnAddedOneFromItsFirstSave) {
  TempTree tree;
  const fs::path withRecord = tree.makeFolder("A/Show");
  const fs::path plain = tree.makeFolder("B/Show");
  const fs::path gone = tree.at("C/Show");
  ProjectStore::save(project(), {withRecord});
  EXPECT_EQ(ProjectRoots::available({gone, plain, withRecord}, {}),
            std::vector<fs::path>{withRecord});
  // The project's folders alone, on the disk the test tree is on, are not enough.
  makeLayout(plain);
  EXPECT_FALSE(ProjectRoots::holdsProject(plain));
  // A file where the record belongs is no record.
  tree.makeFolder(Layout::stateFile(plain));
  EXPECT_FALSE(ProjectRoots::holdsProject(plain));
  fs::remove(Layout::stateFile(plain));

  // A folder the user adds as a drive gets the record with the next save, and counts from then.
  ProjectRecorder recorder(project(), {withRecord, gone});
  ProjectRecorder::Outcome before = recorder.replaceState(project());
  EXPECT_EQ(before.savedRoots, std::vector<fs::path>{withRecord});
  recorder.add(plain);
  ProjectRecorder::Outcome added = recorder.replaceState(project());
  EXPECT_EQ(added.savedRoots, (std::vector<fs::path>{withRecord, plain}));
  EXPECT_TRUE(ProjectRoots::holdsProject(plain));
  EXPECT_EQ(recorder.availableRoots(), (std::vector<fs::path>{withRecord, plain}));
  EXPECT_FALSE(fs::exists(gone));
}

}  // namespace
}  // namespace ardentwick
