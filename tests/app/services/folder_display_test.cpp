#include "app/services/folder_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;

// A machine whose mount table lists the root file system and one labelled drive.
class FolderDisplayTest : public ::testing::Test {
 protected:
  FolderDisplayTest() {
    m_drive = m_tree.makeFolder("media/dit/CARD_A");
    m_tree.makeSymlink("dev/disk/by-label/Card\\x20A", "../../sdb1");
    m_tree.makeFolder("dev/disk/by-uuid");
    m_tree.makeFolder("sys");
    m_tree.writeFile("mountinfo",
                     "27 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                     "40 27 8:17 / " +
                         m_drive.string() + " rw - ext4 /dev/sdb1 rw\n");
  }
  Volumes volumes() const {
    return Volumes(SystemLocations{m_tree.at("mountinfo"), m_tree.at("dev/disk/by-uuid"),
                                   m_tree.at("dev/disk/by-label"), m_tree.at("sys")},
                   {});
  }

  testing::TempTree m_tree;
  fs::path m_drive;
};

TEST_F(FolderDisplayTest, NamesTheDriveAndTheFolder) {
  fs::path shoot = m_tree.makeFolder("media/dit/CARD_A/Shoot");
  fs::path deeper = m_tree.makeFolder("media/dit/CARD_A/Jobs/Film");
  fs::path local = m_tree.makeFolder("Projects/Film");
  struct Case {
    fs::path folder;
    std::string drive;
    std::string name;
  };
  const std::vector<Case> cases = {
      {shoot, "Card A", "Card A \u203A Shoot"},
      {shoot.string() + "/", "Card A", "Card A \u203A Shoot"},
      {deeper, "Card A", "Card A \u203A Film"},
      // The top of a drive is named by the drive alone, also through a link to it.
      {m_drive, "Card A", "Card A"},
      {m_tree.makeSymlink("Link", m_drive), "Card A", "Card A"},
      // On the unlabelled root file system.
      {local, "/", "/ \u203A Film"},
      // Gone: the place drives are mounted, else the parent folder.
      {"/media/dit/SHOOT_B/Day 1", "SHOOT_B", "SHOOT_B \u203A Day 1"},
      {"/media/dit/SHOOT_B", "SHOOT_B", "SHOOT_B"},
      {"/run/media/dit/SHOOT_C/x/Film", "SHOOT_C", "SHOOT_C \u203A Film"},
      {"/srv/Offloads/Film", "Offloads", "Offloads \u203A Film"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FolderDisplay::driveName(c.folder, volumes()), c.drive) << c.folder;
    EXPECT_EQ(FolderDisplay::name(c.folder, volumes()), c.name) << c.folder;
  }
}

}  // namespace
}  // namespace ardentwick
