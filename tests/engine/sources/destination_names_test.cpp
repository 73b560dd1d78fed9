/*
 * Checks the short names that tell offload destinations apart and the search for the destination
 * root that holds a path. A Place joins a project folder with its volume's name and root;
 * Place::of fills it from the mount table or, when that fails, from the shape of the path, and
 * names() turns a list of places into labels. The tests feed names() with handmade places first,
 * then run Place::of against a faked system tree, and finish with root() on real folders and a
 * symlink.
 */
#include "engine/sources/destination_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using DestinationNames::Place;

TEST(DestinationNames, Names_BaseNamesAndTheTailsThatTellThemApart) {
  struct Case {
    const char* title;
    std::vector<Place> places;
    std::vector<std::string> expected;
  };
  // The base name is the project's parent folder, or the volume's name when the project lies
  // directly at the volume's root. Equal base names get a tail of the parent's path, starting at
  // two components where there are that many: Untitled and Untitled 1 would differ after one, yet
  // Volumes is shown too. In the three-way row b/Jobs is still shared, so the tail grows to
  // a/b/Jobs, c/b/Jobs and x/b/Jobs. A place listed twice runs out of components and shows them
  // all, and a parent of / has none to show.
  const std::vector<Case> cases = {
      {"a project at the top of its volume takes the volume's name",
       {Place("/media/anna/SHOOT_A/Film", "SHOOT_A", "/media/anna/SHOOT_A")},
       {"SHOOT_A"}},
      {"a project inside a folder takes the folder's name",
       {Place("/home/x/Offloads/Film", "/", "/")},
       {"Offloads"}},
      {"a project right below / takes the volume's name", {Place("/Film", "root", "/")}, {"root"}},
      {"paths are standardised first",
       {Place("/media/anna/SHOOT_A/./Film/", "SHOOT_A", "/media/anna/SHOOT_A/")},
       {"SHOOT_A"}},
      {"same folder name on two volumes",
       {Place("/Volumes/A/Jobs/Film", "A", "/Volumes/A"),
        Place("/Volumes/B/Jobs/Film", "B", "/Volumes/B")},
       {"Jobs (A/Jobs)", "Jobs (B/Jobs)"}},
      {"two volumes with the same name",
       {Place("/Volumes/Untitled/Film", "Untitled", "/Volumes/Untitled"),
        Place("/Volumes/Untitled 1/Film", "Untitled", "/Volumes/Untitled 1")},
       {"Untitled (Volumes/Untitled)", "Untitled (Volumes/Untitled 1)"}},
      {"distinct base names get no suffix even on volumes of one name",
       {Place("/media/anna/X/Jobs/Film", "X", "/media/anna/X"),
        Place("/media/anna/X/Work/Film", "X", "/media/anna/X")},
       {"Jobs", "Work"}},
      {"the tail grows until it differs",
       {Place("/srv/a/b/Jobs/Film", "/", "/"), Place("/srv/a/c/b/Jobs/Film", "/", "/"),
        Place("/srv/x/b/Jobs/Film", "/", "/")},
       {"Jobs (a/b/Jobs)", "Jobs (c/b/Jobs)", "Jobs (x/b/Jobs)"}},
      {"a shorter tail differs by its length",
       {Place("/Jobs/Film", "/", "/"), Place("/srv/Jobs/Film", "/", "/")},
       {"Jobs (Jobs)", "Jobs (srv/Jobs)"}},
      {"the same place twice shows the whole tail",
       {Place("/srv/a/Jobs/Film", "/", "/"), Place("/srv/a/Jobs/Film", "/", "/")},
       {"Jobs (srv/a/Jobs)", "Jobs (srv/a/Jobs)"}},
      {"an empty tail keeps the base name",
       {Place("/Film", "disk", "/"), Place("/Other", "disk", "/")},
       {"disk", "disk"}},
      {"base names are compared exactly",
       {Place("/media/a/jobs/Film", "a", "/media/a"), Place("/media/b/Jobs/Film", "b", "/media/b")},
       {"jobs", "Jobs"}},
      {"no places", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DestinationNames::names(c.places), c.expected) << c.title;
  }
}

TEST(DestinationNames, PlaceOf_FallsBackToTheFoldersWhereDrivesAreMounted) {
  // No readable mount table: the volume cannot be read, as when the drive is gone.
  testing::TempTree tree;
  SystemLocations locations;
  // Nothing is created at this path, so reading the mount table fails and Place::of has to work
  // from the path alone.
  locations.mountInfo = tree.at("no-mountinfo");
  Volumes unreadable(locations, {});
  struct Case {
    fs::path projectRoot;
    std::string name;
    fs::path volumeRoot;
  };
  // The volume is taken to be the third component under /media, the fourth under /run/media and
  // the second under /mnt: /run/media/anna/CARD/Jobs/Film gives CARD. Dot-dot parts are resolved
  // before the components are counted.
  const std::vector<Case> cases = {
      {"/media/anna/SHOOT_A/Film", "SHOOT_A", "/media/anna/SHOOT_A"},
      {"/media/anna/SHOOT_A", "SHOOT_A", "/media/anna/SHOOT_A"},
      {"/media/anna/SHOOT A/Jobs/../Film", "SHOOT A", "/media/anna/SHOOT A"},
      {"/run/media/anna/CARD/Jobs/Film", "CARD", "/run/media/anna/CARD"},
      {"/mnt/backup/Jobs/Film", "backup", "/mnt/backup"},
      {"/mnt/backup", "backup", "/mnt/backup"},
      // Too short for a mount place, or another letter case: the parent folder.
      {"/media/anna", "media", "/media"},
      {"/run/media/anna", "media", "/run/media"},
      {"/Media/anna/SHOOT_A/Film", "SHOOT_A", "/Media/anna/SHOOT_A"},
      {"/srv/Offloads/Film", "Offloads", "/srv/Offloads"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Place::of(c.projectRoot, unreadable), Place(c.projectRoot, c.name, c.volumeRoot))
        << c.projectRoot;
  }
}

TEST(DestinationNames, PlaceOf_ReadsTheVolumeOfTheFolder) {
  testing::TempTree tree;
  fs::path drive = tree.makeFolder("media/anna/SHOOT_A");
  fs::path project = tree.makeFolder("media/anna/SHOOT_A/Jobs/Film");
  // The link's name holds a literal \x20, the escape for a space in by-label names, so the label
  // must come back as Shoot A. Its target ties it to sdb1, the device that mountinfo below gives
  // for the drive.
  tree.makeSymlink("dev/disk/by-label/Shoot\\x20A", "../../sdb1");
  tree.makeFolder("dev/disk/by-uuid");
  tree.makeFolder("sys");
  // Each mountinfo line gives mount id, parent id, device number, root within the file system,
  // mount point and options, then after the dash the type, source and further options. The drive
  // is mounted below the root mount 27, so the entry with the longer mount point has to win for
  // paths on it.
  tree.writeFile("mountinfo",
                 "27 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                 "40 27 8:17 / " +
                     drive.string() + " rw - ext4 /dev/sdb1 rw\n");
  SystemLocations locations{tree.at("mountinfo"), tree.at("dev/disk/by-uuid"),
                            tree.at("dev/disk/by-label"), tree.at("sys")};
  Volumes volumes(locations, {});

  Place place = Place::of(project, volumes);
  EXPECT_EQ(place, Place(project, "Shoot A", drive));
  // The volume was read, but the project lies in a folder on it, so that folder names the
  // destination.
  EXPECT_EQ(DestinationNames::names({place}), std::vector<std::string>{"Jobs"});
  EXPECT_EQ(DestinationNames::names({Place::of(drive / "Film2", volumes)}),
            std::vector<std::string>{"SHOOT_A"});  // gone: the mount folder's name
  // Once the project folder exists, the same kind of path gives the volume's label instead of the
  // mount folder's name, even though the Volumes object was made earlier.
  tree.makeFolder("media/anna/SHOOT_A/Film3");
  EXPECT_EQ(DestinationNames::names({Place::of(drive / "Film3", volumes)}),
            std::vector<std::string>{"Shoot A"});
}

TEST(DestinationNames, Root_TheFirstRootThatContainsTheUrl) {
  testing::TempTree tree;
  fs::path main = tree.makeFolder("Main/Film");
  fs::path backup = tree.makeFolder("Backup/Film");
  fs::path nested = tree.makeFolder("Main/Film/Nested");
  fs::path link = tree.makeSymlink("Link", backup);
  // The order matters: nested lies inside main but comes after it, so a path in nested is answered
  // with main.
  const std::vector<fs::path> roots = {main, backup, nested};
  struct Case {
    fs::path url;
    std::optional<fs::path> expected;
  };
  // What comes back is the root as listed, whatever spelling the url used: another letter case or
  // a symlink still leads to it. The paths below the roots need not exist. Main/Film2 is rejected
  // although its text starts with Main/Film, because whole components are compared.
  const std::vector<Case> cases = {
      {main / "01_Footage/01_Captured/Day01_2024-05-01/A-Cam/Card01", main},
      {backup / "01_Footage/01_Captured/Day01_2024-05-01/A-Cam/Card01", backup},
      {backup, backup},
      {nested / "x", main},  // the first in the given order
      {tree.at("MAIN/FILM/01_Footage"), main},
      {link / "01_Footage", backup},
      {tree.at("Main/Film2/01_Footage"), std::nullopt},
      {tree.at("Other"), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DestinationNames::root(c.url, roots), c.expected) << c.url;
  }
  EXPECT_EQ(DestinationNames::root(main, {}), std::nullopt);
}

}  // namespace
}  // namespace ardentwick
