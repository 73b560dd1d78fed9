/*
 * Checks how a card's type is worked out from a list of its files. Folder names and extensions are
 * tried first, then the contents of WAV files, then the make stored in the first movie and after
 * that in the first HEIC photo. The tests follow the same order: the first uses paths alone, and
 * the next two write real files, because their answers depend on contents. The last two cover the
 * limit on how many files are looked at and the overload that scans a folder itself.
 */
#include "engine/sources/card_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/platform/error.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {

// Kept in the namespace of CardType, outside the anonymous one, because GoogleTest finds it by
// argument-dependent lookup.
void PrintTo(CardType type, std::ostream* out) { *out << CardTypes::toRaw(type); }

namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// Builds list entries without creating anything on disk. A test that needs contents has to write
// the files under the same relative paths.
std::vector<SourceFile> filesAt(const std::vector<std::string>& paths) {
  std::vector<SourceFile> files;
  for (const std::string& path : paths) files.push_back(SourceFile{path, 1, {}});
  return files;
}

// RIFF stores its sizes with the lowest byte first: 614 = 0x266 becomes 66 02 00 00.
std::string le32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int index = 0; index < 4; ++index) {
    bytes[static_cast<size_t>(index)] = static_cast<char>((value >> (8 * index)) & 0xFF);
  }
  return bytes;
}

// A WAV file whose only chunk is a bext chunk with this originator.
std::string bwf(std::string_view originator) {
  // Copied and appended, not replaced and added: g++ 12 at -O3 warns falsely about the latter.
  std::string data(602, '\0');
  // In a bext chunk the originator follows a 256-byte description and has 32 bytes, so the text
  // passed in must fit in those. The zeros already in the buffer end it.
  std::copy(originator.begin(), originator.end(), data.begin() + 256);
  std::string file = "RIFF";
  // The RIFF size counts what follows it: 4 bytes for WAVE, 8 for the chunk's name and size, and
  // 602 for its data, 614 in all.
  file += le32(4 + 8 + 602);
  file += "WAVEbext";
  file += le32(602);
  file += data;
  return file;
}

void makeClipWithMake(const fs::path& path, const std::string& make) {
  testing::ClipOptions options;
  options.durationSeconds = 0.1;
  options.make = make;
  testing::makeClip(path, options);
}

TEST(CardDetector, FolderSignaturesAndExtensions) {
  struct Case {
    std::vector<std::string> paths;
    CardType expected;
  };
  // The cases with two files fix the precedence. R3D beats a Sony folder, ARI beats CRM, CRM beats
  // BRAW, and BRAW beats M4ROOT, wherever the deciding file stands in the list. A DJI card needs
  // both signs, a 100MEDIA folder and a DJI_ file name, and either one alone gives unknown. With
  // both, it wins over a Sony folder and over a CR2 file.
  const std::vector<Case> cases = {
      {{}, CardType::unknown},
      {{"DCIM/100CANON/IMG_0001.CR3"}, CardType::canon},
      {{"IMG_0001.CR3"}, CardType::canon},
      {{"DCIM/IMG_0001.CR3"}, CardType::canon},
      {{"dcim/100canon/img_0001.jpg"}, CardType::canon},
      {{"DCIM/100CANON"}, CardType::unknown},  // a file, two components: no signature
      {{"PRIVATE/M4ROOT/CLIP/C0001.MP4"}, CardType::sony},
      {{"DCIM/100MSDCF/DSC00001.JPG"}, CardType::sony},
      {{"DSC00001.ARW"}, CardType::sony},
      {{"DCIM/100MSDCF/DSC00001.ARW", "A001_C001.R3D"}, CardType::red},
      {{"A001.RDC/A001_001.R3D"}, CardType::red},
      {{"Reel/A001.RDC/clip.mov"}, CardType::red},
      {{"Reel/A001.RDC"}, CardType::unknown},  // the last component is the file itself
      {{"A001C001.ARI", "A001.crm"}, CardType::arriRaw},
      {{"A001.CRM", "A001.braw"}, CardType::canonRaw},
      {{"A001.braw", "PRIVATE/M4ROOT/CLIP/C0001.MP4"}, CardType::blackmagicRaw},
      {{"DCIM/100_PANA/P1000001.JPG", "PRIVATE/M4ROOT/CLIP/C0001.MP4"}, CardType::sony},
      {{"DCIM/100_PANA/P1000001.JPG"}, CardType::lumix},
      {{"PRIVATE/PANA_GRP/C0001.MP4"}, CardType::lumix},
      {{"DCIM/100PANA/P1000001.JPG"}, CardType::unknown},
      {{"P1000001.RW2"}, CardType::lumix},
      {{"CONTENTS/CLIPS001/A001C001.MXF"}, CardType::canon},
      {{"DCIM/100NIKON/DSC_0001.JPG"}, CardType::nikon},
      {{"DCIM/100_FUJI/DSCF0001.JPG", "DSC_0001.NEF"}, CardType::nikon},
      {{"DCIM/100_FUJI/DSCF0001.JPG"}, CardType::fujifilm},
      {{"DCIM/100OLYMP/P1010001.JPG"}, CardType::omSystem},
      {{"DCIM/100OMSYS/P1010001.ORI"}, CardType::omSystem},
      {{"DCIM/100PENTX/IMGP0001.JPG"}, CardType::pentax},
      {{"L1000001.RWL"}, CardType::leica},
      {{"B0000001.3FR"}, CardType::hasselblad},
      {{"DCIM/100GOPRO/GX010001.MP4"}, CardType::gopro},
      {{"DCIM/100MEDIA/DJI_0001.MP4"}, CardType::djiCamera},
      {{"DCIM/100MEDIA/IMG_0001.JPG"}, CardType::unknown},
      {{"DCIM/DJI_0001.MP4"}, CardType::unknown},
      {{"DCIM/100MEDIA/DJI_0001.MP4", "DCIM/100MSDCF/DSC00001.JPG"}, CardType::djiCamera},
      {{"DCIM/100MEDIA/DJI_0001.MP4", "DSC00001.CR2"}, CardType::djiCamera},
      {{"Phone/IMG_0001.MP4", "notes.txt"}, CardType::unknown},
  };
  // The tree stays empty, so none of the listed paths exists and the answer has to come from the
  // names alone.
  TempTree tree;
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.paths));
    EXPECT_EQ(CardDetector::detect(filesAt(test.paths), tree.path()), test.expected);
  }
}

TEST(CardDetector, RecordersByOriginatorAndName) {
  TempTree tree;
  tree.writeFile("zoom/ZOOM0001.WAV", bwf("ZOOM F8n"));
  // This file is given no originator, so its DJI_ name has to decide. TX01_MIC1.WAV below is the
  // reverse: DJI appears in its originator, in lower case, and not in its file name.
  tree.writeFile("dji/DJI_001.WAV", "RIFF\0\0\0\0WAVE");
  tree.writeFile("mic/TX01_MIC1.WAV", bwf("dji mic"));
  tree.writeFile("plain/take1.wav", bwf("Sound Devices"));
  struct Case {
    std::vector<std::string> paths;
    CardType expected;
  };
  // A WAV that cannot be opened counts as one that says nothing, so the missing file gives unknown
  // and not an error.
  const std::vector<Case> cases = {
      {{"zoom/ZOOM0001.WAV"}, CardType::zoomF8n},
      {{"dji/DJI_001.WAV"}, CardType::djiMic},
      {{"mic/TX01_MIC1.WAV"}, CardType::djiMic},
      {{"plain/take1.wav"}, CardType::unknown},
      {{"missing/take1.wav"}, CardType::unknown},
      // Every WAV is asked about ZOOM before any is asked about DJI.
      {{"dji/DJI_001.WAV", "mic/TX01_MIC1.WAV", "zoom/ZOOM0001.WAV"}, CardType::zoomF8n},
      // Names come first: a recorder file does not outweigh a camera folder.
      {{"zoom/ZOOM0001.WAV", "DCIM/100CANON/IMG_0001.JPG"}, CardType::canon},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.paths));
    EXPECT_EQ(CardDetector::detect(filesAt(test.paths), tree.path()), test.expected);
  }
}

TEST(CardDetector, MakeOfTheFirstMovieThenOfTheFirstHeic) {
  TempTree tree;
  makeClipWithMake(tree.at("apple.mov"), "Apple");
  makeClipWithMake(tree.at("bmd.mov"), "Blackmagic Design");
  makeClipWithMake(tree.at("canon.mov"), "Canon");
  // The make has to match in full, so Apple Inc. is not taken for Apple.
  makeClipWithMake(tree.at("inc.mov"), "Apple Inc.");
  makeClipWithMake(tree.at("apple.mp4"), "Apple");
  testing::makeHeic(tree.at("apple.heic"), "Apple");
  testing::makeHeic(tree.at("canon.heic"), "Canon");
  // The same bytes under another extension, so this case tests that .heif is accepted like .heic.
  std::filesystem::copy_file(tree.at("apple.heic"), tree.at("apple.heif"));
  struct Case {
    std::vector<std::string> paths;
    CardType expected;
  };
  // An MP4 is not asked for its make, even when it says Apple, and it does not use up the turn of
  // the first movie: with apple.mp4 ahead of it, bmd.mov still decides. A first movie that is
  // missing or has a make that decides nothing passes the question on to the HEIC, not to the next
  // movie. The first HEIC is likewise the last one asked.
  const std::vector<Case> cases = {
      {{"apple.mov"}, CardType::iPhone},
      {{"bmd.mov"}, CardType::blackmagicProRes},
      {{"inc.mov"}, CardType::unknown},
      {{"apple.mp4"}, CardType::unknown},
      {{"apple.mp4", "bmd.mov"}, CardType::blackmagicProRes},
      // Only the first movie is asked.
      {{"canon.mov", "apple.mov"}, CardType::unknown},
      {{"canon.mov", "apple.mov", "apple.heic"}, CardType::iPhone},
      {{"apple.heif"}, CardType::iPhone},
      {{"canon.heic", "apple.heic"}, CardType::unknown},
      {{"missing.mov", "apple.heic"}, CardType::iPhone},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.paths));
    EXPECT_EQ(CardDetector::detect(filesAt(test.paths), tree.path()), test.expected);
  }
}

TEST(CardDetector, LooksAtTheFirst200FilesOnly) {
  TempTree tree;
  tree.writeFile("ZOOM0001.WAV", bwf("ZOOM F8n"));
  makeClipWithMake(tree.at("apple.mov"), "Apple");
  // The three deciders cover the three kinds of evidence: an extension, a WAV originator and a
  // movie's make. The limit must hold for each of them.
  for (const char* decider : {"A001.R3D", "ZOOM0001.WAV", "apple.mov"}) {
    SCOPED_TRACE(decider);
    std::vector<std::string> paths;
    // With 199 fillers the decider is file 200, the last one looked at. The filler inserted at the
    // front below moves it to place 201, where it must no longer count.
    for (int index = 0; index < 199; ++index) paths.push_back("notes/" + std::to_string(index));
    paths.push_back(decider);
    // The deciders lead to different types, so the check asks just that some type was found.
    EXPECT_NE(CardDetector::detect(filesAt(paths), tree.path()), CardType::unknown);
    paths.insert(paths.begin(), "notes/first");
    EXPECT_EQ(CardDetector::detect(filesAt(paths), tree.path()), CardType::unknown);
  }
}

TEST(CardDetector, DetectFromRootScansTheFolder) {
  TempTree tree;
  tree.writeFile("card/PRIVATE/M4ROOT/CLIP/C0001.MP4", "x");
  // A ._ name is the kind macOS gives to its companion files. Having one on the card must not
  // change the result.
  tree.writeFile("card/._C0001.MP4", "x");
  EXPECT_EQ(CardDetector::detect(tree.at("card")), CardType::sony);
  // A missing root throws, unlike a missing file in a list, which is passed over.
  EXPECT_THROW(CardDetector::detect(tree.at("missing")), PosixError);
}

}  // namespace
}  // namespace ardentwick
