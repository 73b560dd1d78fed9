#include "engine/sources/card_volume.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/mounts.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

TEST(CardVolume, LooksLikeCard) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool expected;
  };
  // Top-level names match in any letter case, but only at the top: DCIM inside Backup does not
  // count. The probe reaches one level down, so Reel/A001.R3D is found while a clip inside
  // Footage/A001.RDC is not.
  const std::vector<Case> cases = {
      {"DCIM", {"DCIM/100CANON/IMG_0001.JPG"}, true},
      {"Private in mixed case", {"Private/notes.txt"}, true},
      {"m4root in lower case", {"m4root/x"}, true},
      {"a top-level RDM item", {"A001.RDM"}, true},
      // The top-level names answer without a probe, which would call a project drive other.
      {"card folder beside a project record",
       {"DCIM/x.jpg", "00_Docs/.qova-offload/project.json"},
       true},
      {"a card the probe finds one level down", {"Reel/A001.R3D"}, true},
      {"an RDC two levels down is not entered", {"Footage/A001.RDC/A001_001.R3D"}, false},
      {"clips of no family", {"Clips/A.MOV"}, false},
      {"DCIM deeper down", {"Backup/DCIM/x"}, false},
      {"empty", {}, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh tree per case keeps the folders of one row from making the next look like a card.
    TempTree tree;
    for (const std::string& file : test.files) tree.writeFile(file, "x");
    EXPECT_EQ(CardVolume::looksLikeCard(tree.path()), test.expected);
  }
  TempTree tree;
  EXPECT_FALSE(CardVolume::looksLikeCard(tree.at("missing")));
}

TEST(CardVolume, VolumeRootLeavesOutTheSystemDisk) {
  struct Case {
    const char* name;
    std::optional<CardVolume::HoldingVolume> volume;
    std::optional<fs::path> expected;
  };
  // Two things rule a volume out: its path is the root in some spelling, or its flag is true, as
  // for /home. Otherwise the path comes back exactly as the lookup gave it, trailing slash
  // included.
  const std::vector<Case> cases = {
      {"a card", CardVolume::HoldingVolume{"/media/crew/CARD", false},
       fs::path("/media/crew/CARD")},
      {"kept as read", CardVolume::HoldingVolume{"/media/crew/CARD/", false},
       fs::path("/media/crew/CARD/")},
      {"the root file system", CardVolume::HoldingVolume{"/", false}, std::nullopt},
      {"the root, spelled loosely", CardVolume::HoldingVolume{"//", false}, std::nullopt},
      {"another partition of the system disk", CardVolume::HoldingVolume{"/home", true},
       std::nullopt},
      {"no volume found", std::nullopt, std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Records what the lookup was asked for, to show that the caller's path reaches it unchanged.
    // Being declared inside the loop, it starts empty for each case.
    fs::path asked;
    auto lookup = [&](const fs::path& path) {
      asked = path;
      return test.volume;
    };
    EXPECT_EQ(CardVolume::volumeRoot("/media/crew/CARD/DCIM", lookup), test.expected);
    EXPECT_EQ(asked, fs::path("/media/crew/CARD/DCIM"));
  }
}

TEST(CardVolume, VolumeRootOfRealPaths) {
  // The tests' temporary folders live on the system disk.
  TempTree tree;
  EXPECT_EQ(CardVolume::volumeRoot(tree.path()), std::nullopt);
  EXPECT_EQ(CardVolume::volumeRoot("/"), std::nullopt);
  EXPECT_EQ(CardVolume::volumeRoot(tree.at("missing/folder")), std::nullopt);

  ARDENTWICK_REQUIRE_MOUNT(testing::MountKind::ext4);
  // Locals are destroyed in reverse order, so card goes before the mounts object that created it.
  testing::Mounts mounts;
  testing::Mount card = mounts.mountExt4("CARD", "0f0e0d0c-0b0a-4908-8706-050403020100", 16);
  TempTree onCard;  // only for its helpers: the paths below are absolute
  onCard.writeFile(card.path() / "DCIM/100CANON/IMG_0001.JPG", "x");
  // A folder on the card and the mount point itself both answer with the mount point.
  EXPECT_EQ(CardVolume::volumeRoot(card.path() / "DCIM/100CANON"), card.path());
  EXPECT_EQ(CardVolume::volumeRoot(card.path()), card.path());
}

}  // namespace
}  // namespace ardentwick
