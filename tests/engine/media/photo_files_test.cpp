/*
 * Checks which files of a card count as photos, and how a file list is divided into photos and the
 * rest. The first test covers the decision for a single path, made from its extension and its
 * folders. The split tests build on it: a file that is no photo itself can still join the photos
 * as a sidecar, and both resulting lists are compared in order.
 */
#include "engine/media/photo_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ardentwick {
namespace {

// Sizes count up from 1, so two entries differ even apart from their paths and a mixed-up size
// shows when whole files are compared.
std::vector<SourceFile> filesAt(const std::vector<std::string>& paths) {
  std::vector<SourceFile> files;
  std::int64_t size = 1;
  for (const std::string& path : paths) files.push_back(SourceFile{path, size++, {}});
  return files;
}

// Keeps the order of the list, so comparing the result also checks the order of a split.
std::vector<std::string> pathsOf(const std::vector<SourceFile>& files) {
  std::vector<std::string> paths;
  for (const SourceFile& file : files) paths.push_back(file.relativePath);
  return paths;
}

TEST(PhotoFiles, IsPhoto_ByExtensionOutsideVideoStructures) {
  struct Case {
    const char* path;
    bool photo;
  };
  // Only the last extension of the last component counts: "a/b.jpg.mov" is no photo, and neither
  // is "folder.jpg/file". Extensions and folder names match in any letter case. PRIVATE excludes a
  // photo only as the first folder, so "DCIM/PRIVATE/x.jpg" stays one, and RDC must be a folder's
  // extension, not its whole name.
  const Case cases[] = {
      {"DCIM/100MSDCF/DSC00001.ARW", true},
      {"DCIM/100MSDCF/DSC00001.JPG", true},
      {"DCIM/100MSDCF/DSC00001.XMP", false},
      {"DCIM/100MSDCF/C0001.MP4", false},
      {"IMG_0001.HEIC", true},
      {"IMG_0001.heif", true},
      {"a/b.Tiff", true},
      {"a/b.3FR", true},
      {"a/b.x3f", true},
      {"a/b.jpg.mov", false},
      {"README", false},
      {"folder.jpg/file", false},
      // Thumbnails inside video card structures, the first folder decides.
      {"PRIVATE/M4ROOT/THMBNL/C0001T01.JPG", false},
      {"private/photo.jpg", false},
      {"Contents/x.jpg", false},
      {"AVCHD/x.jpg", false},
      {"XDROOT/x.jpg", false},
      {"M4ROOT/x.jpg", false},
      {"DCIM/PRIVATE/x.jpg", true},
      // Any M4ROOT or RED clip folder, at any depth.
      {"CLIPS/M4ROOT/THMBNL/x.jpg", false},
      {"A001.RDM/A001_C001.RDC/frame.jpg", false},
      {"A001.RDM/A001_C001.rdc/deeper/frame.tif", false},
      {"A001.RDM/frame.jpg", true},
      {"RDC/frame.jpg", true},
      // Empty pieces are dropped before the first folder is looked at.
      {"/PRIVATE/x.jpg", false},
      {"DCIM//100/x.jpg", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PhotoFiles::isPhoto(c.path), c.photo) << c.path;
  }
  // Adding or removing a photo extension changes this count, so it has to be updated along with
  // the list.
  EXPECT_EQ(PhotoFiles::extensions().size(), 28u);
}

TEST(PhotoFiles, Split_SidecarsFollowPhotosInTheSameFolder) {
  struct Case {
    const char* name;
    std::vector<std::string> input;
    std::vector<std::string> photos;
    std::vector<std::string> other;
  };
  // Both outputs keep the input order: in the first case the XMP stays between the ARW and the JPG
  // once the MP4 is taken out. A sidecar needs a photo in its own folder with the same base name,
  // or the photo's whole name before its extension, as in IMG_0001.HEIC.xmp. A clip never follows
  // a photo this way, and a file without extension does when its name equals the photo's base
  // name.
  const Case cases[] = {
      {"sony card",
       {"DCIM/100MSDCF/DSC00001.ARW", "DCIM/100MSDCF/C0001.MP4", "DCIM/100MSDCF/DSC00001.XMP",
        "DCIM/100MSDCF/DSC00001.JPG"},
       {"DCIM/100MSDCF/DSC00001.ARW", "DCIM/100MSDCF/DSC00001.XMP", "DCIM/100MSDCF/DSC00001.JPG"},
       {"DCIM/100MSDCF/C0001.MP4"}},
      {"thumbnail sharing a photo's base name stays with the clips",
       {"PRIVATE/M4ROOT/THMBNL/C0001T01.JPG", "PRIVATE/M4ROOT/THMBNL/C0001T01.ARW"},
       {},
       {"PRIVATE/M4ROOT/THMBNL/C0001T01.JPG", "PRIVATE/M4ROOT/THMBNL/C0001T01.ARW"}},
      {"clip named like a photo stays with the clips",
       {"IMG_0001.HEIC", "IMG_0001.MOV"},
       {"IMG_0001.HEIC"},
       {"IMG_0001.MOV"}},
      {"sidecar by base name and by whole name",
       {"IMG_0001.HEIC", "IMG_0001.AAE", "IMG_0001.HEIC.xmp"},
       {"IMG_0001.HEIC", "IMG_0001.AAE", "IMG_0001.HEIC.xmp"},
       {}},
      {"sidecar in another folder",
       {"DCIM/100/IMG_0001.JPG", "DCIM/101/IMG_0001.XMP"},
       {"DCIM/100/IMG_0001.JPG"},
       {"DCIM/101/IMG_0001.XMP"}},
      {"file without extension",
       {"DCIM/IMG_0001.JPG", "DCIM/IMG_0001", "DCIM/IMG_0002"},
       {"DCIM/IMG_0001.JPG", "DCIM/IMG_0001"},
       {"DCIM/IMG_0002"}},
      {"letter case and composition are ignored for sidecars",
       {"DCIM/Caf\xC3\xA9.JPG", "dcim/CAFE\xCC\x81.xmp"},
       {"DCIM/Caf\xC3\xA9.JPG", "dcim/CAFE\xCC\x81.xmp"},
       {}},
      {"no photos keeps the input order",
       {"b.wav", "a.txt", "c.MXF"},
       {},
       {"b.wav", "a.txt", "c.MXF"}},
      {"empty", {}, {}, {}},
  };
  for (const Case& c : cases) {
    PhotoFiles::Split split = PhotoFiles::split(filesAt(c.input));
    EXPECT_EQ(pathsOf(split.photos), c.photos) << c.name;
    EXPECT_EQ(pathsOf(split.other), c.other) << c.name;
  }
}

// Compares whole SourceFile values rather than paths, so a split that rebuilt the entries and lost
// a size would fail here.
TEST(PhotoFiles, Split_KeepsEachFileWhole) {
  std::vector<SourceFile> files = filesAt({"IMG_0001.JPG", "IMG_0001.XMP", "C0001.MP4"});
  PhotoFiles::Split split = PhotoFiles::split(files);
  EXPECT_EQ(split.photos, (std::vector<SourceFile>{files[0], files[1]}));
  EXPECT_EQ(split.other, (std::vector<SourceFile>{files[2]}));
}

}  // namespace
}  // namespace ardentwick
