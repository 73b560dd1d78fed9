/*
 * Pins how a path is judged to be media by its name alone: the text after the last dot of its last
 * component, compared without regard to case, must be one of a fixed set. The paths are plain
 * strings and no files are created.
 */
#include "engine/media/media_extensions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ardentwick {
namespace {

TEST(MediaExtensions, TheTenLowerCaseExtensions) {
  const std::set<std::string, std::less<>> expected = {"mp4", "mov", "mxf", "crm", "braw",
                                                       "r3d", "ari", "arx", "wav", "mts"};
  // The whole set is compared, so an extension added or dropped fails here until the list above is
  // changed too.
  EXPECT_EQ(MediaExtensions::all(), expected);
}

TEST(MediaExtensions, ExtensionOfTheLastComponent) {
  struct Case {
    const char* path;
    const char* extension;
  };
  // Case is kept as written, and a leading dot counts: ".mov" gives "mov", where std::filesystem
  // would give no extension.
  const Case cases[] = {
      {"A001C001.MXF", "MXF"},
      {"CLIP/clip.take2.Mov", "Mov"},
      {"dir.mov/clip", ""},  // the folder's dot does not count
      {"mov", ""},
      {"clip.", ""},
      {".mov", "mov"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(MediaExtensions::extensionOf(c.path), c.extension);
  }
}

TEST(MediaExtensions, MediaFilesByLowerCasedExtension) {
  struct Case {
    const char* path;
    bool media;
  };
  // The match is exact: "clip.mov " fails on its trailing space.
  const Case cases[] = {
      {"A001C001.MXF", true},   {"clip.Mov", true},       {"PRIVATE/M4ROOT/CLIP/C0001.MP4", true},
      {"A001_C001.braw", true}, {"A001_C001.R3D", true},  {"ZOOM0001.WAV", true},
      {"00000.MTS", true},      {"A_0001C001.ARI", true}, {"A_0001C001.arx", true},
      {"MVI_0001.CRM", true},   {"notes.txt", false},     {"DSC00001.JPG", false},
      {"README", false},        {"mov", false},           {"clip.mov.xml", false},
      {"clip.mo", false},       {"clip.mov ", false},     {"clips.mov/notes", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(MediaExtensions::isMediaFile(c.path), c.media);
  }
}

}  // namespace
}  // namespace ardentwick
