/*
 * Checks the two steps that lead to the camera name shown for a card. CameraModel::display turns a
 * raw model string and a card type into that name, and CameraModel::read finds the model string in
 * the card's files and returns it in the same display form. The display cases are plain data,
 * while the read cases build files in a temporary folder and pass a list of relative paths beside
 * it. The list decides which file is asked, and the sources come in a fixed order: clip XML, then
 * photo, then movie. Later tests add input that must yield no model without hanging the reader.
 */
#include "engine/sources/camera_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/sources/card_detector.h"
#include "tests/support/child_process.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

TEST(CameraModel, Display) {
  struct Case {
    std::string model;
    CardType type;
    std::optional<std::string> expected;
  };
  // A Sony model that is not in the table, such as ILCE-6700, keeps its own text and just gets the
  // brand. The brand test looks at the start of the string, not at a whole word: OM-1 already
  // begins with OM and stays as it is, while E-M1X becomes OM E-M1X. The literal before FC3582 is
  // split because a hex escape takes every hex digit that follows, so F, C and the digits would be
  // swallowed. Its bytes are a zero-width space and, at the end, a no-break space; both are
  // trimmed.
  const std::vector<Case> cases = {
      // The Sony table: a longer prefix wins over the shorter one it begins with.
      {"ILME-FX3", CardType::sony, "Sony FX3"},
      {"ILME-FX30", CardType::sony, "Sony FX30"},
      {"ILCE-1M2", CardType::sony, "Sony A1 II"},
      {"ILCE-1", CardType::sony, "Sony A1"},
      {"ILCE-7SM3", CardType::sony, "Sony A7S III"},
      {"MPC-3610", CardType::sony, "Sony Venice 2"},
      {"ILCE-6700", CardType::sony, "Sony ILCE-6700"},
      {"ilme-fx3", CardType::sony, "Sony FX3"},
      // The table is for Sony cards only, and unknown cards get no brand.
      {"ILME-FX3", CardType::unknown, "ILME-FX3"},
      {"ILME-FX3", CardType::canon, "Canon ILME-FX3"},
      // The brand is the first word of the family's name, matched without regard to case.
      {"Canon EOS R5", CardType::canon, "Canon EOS R5"},
      {"EOS C70", CardType::canon, "Canon EOS C70"},
      {"EOS C500 Mark II", CardType::canonRaw, "Canon EOS C500 Mark II"},
      {"canon eos r6", CardType::canon, "canon eos r6"},
      {"iPhone 15 Pro", CardType::iPhone, "iPhone 15 Pro"},
      {"OM-1", CardType::omSystem, "OM-1"},
      {"E-M1X", CardType::omSystem, "OM E-M1X"},
      {"Pocket Cinema Camera 6K", CardType::blackmagicRaw, "Blackmagic Pocket Cinema Camera 6K"},
      {"F8n Pro", CardType::zoomF8n, "Zoom F8n Pro"},
      {"Mic 2", CardType::djiMic, "DJI Mic 2"},
      // Trimming of white space, line breaks and control characters, before the table.
      {" \t\x01ILME-FX3\x1f\r\n", CardType::sony, "Sony FX3"},
      {"\xE2\x80\x8B"
       "FC3582 \xC2\xA0",
       CardType::djiCamera, "DJI FC3582"},
      {" \t\x01\x7f\n", CardType::sony, std::nullopt},
      {"", CardType::unknown, std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.model);
    EXPECT_EQ(CameraModel::display(test.model, test.type), test.expected);
  }
}

// Wraps a complete Device element in a small clip document. The header declares UTF-8 even when a
// caller passes Latin-1 bytes, so the reader cannot rely on the declaration to choose the
// encoding.
std::string clipXml(std::string_view device) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NonRealTimeMeta>\n") +
         std::string(device) + "\n</NonRealTimeMeta>\n";
}

TEST(CameraModel, ReadsTheSonyClipXmlInUtf8OrLatin1) {
  TempTree tree;
  tree.writeFile(
      "utf8/PRIVATE/M4ROOT/CLIP/C0001M01.XML",
      clipXml("<Device manufacturer=\"Sony\" modelName=\"ILME-FX3\" note=\"caf\xC3\xA9\"/>"));
  // A lone E9 byte is é in Latin-1 but not valid UTF-8 here. It sits in an attribute that is not
  // the model, so this case shows that a bad byte elsewhere does not cost the model.
  tree.writeFile("latin1/PRIVATE/M4ROOT/CLIP/C0001M01.XML",
                 clipXml("<Device note=\"caf\xE9\" modelName=\"ILME-FX30\"/>"));
  // Here the Latin-1 byte is in the model itself and must come back as the UTF-8 pair C3 A9. The
  // card type is unknown in this case, so no brand is added to the text. The lower-case path shows
  // that the clip folder is matched without regard to case.
  tree.writeFile("latin1model/private/m4root/clip/c0001m01.xml",
                 clipXml("<Device modelName=\"Cam\xE9ra\"/>"));
  struct Case {
    const char* folder;
    std::string xml;
    CardType type;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"utf8", "PRIVATE/M4ROOT/CLIP/C0001M01.XML", CardType::sony, "Sony FX3"},
      {"latin1", "PRIVATE/M4ROOT/CLIP/C0001M01.XML", CardType::sony, "Sony FX30"},
      {"latin1model", "private/m4root/clip/c0001m01.xml", CardType::unknown, "Cam\xC3\xA9ra"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.folder);
    // The MP4 is listed first but is not written to disk, so the expected model can come from the
    // XML alone.
    std::vector<SourceFile> files = {{"PRIVATE/M4ROOT/CLIP/C0001.MP4", 1, {}}, {test.xml, 1, {}}};
    EXPECT_EQ(CameraModel::read(tree.at(test.folder), files, test.type), test.expected);
  }
}

// A FIFO under the clip XML's name would block a plain open until a writer came.
TEST(CameraModel, FifoAsTheClipXml_GivesNothingAtOnce) {
  TempTree tree;
  tree.makeFifo("PRIVATE/M4ROOT/CLIP/C0001M01.XML");
  const std::vector<SourceFile> files = {{"PRIVATE/M4ROOT/CLIP/C0001M01.XML", 1, {}}};
  // The read runs in a child process so that a blocked open ends as a missing exit code after 20
  // seconds instead of stopping the whole test run. The child answers 1 if it got a model and 0 if
  // it got none.
  std::optional<int> code = testing::runInChild(
      [&] { return CameraModel::read(tree.path(), files, CardType::sony) ? 1 : 0; },
      std::chrono::seconds(20));
  // This has to be an ASSERT, because the next check dereferences the optional.
  ASSERT_TRUE(code.has_value()) << "the XML reader hung on the FIFO";
  EXPECT_EQ(*code, 0);
}

// All cases share one set of files and differ in which paths they list and in what order. Each is
// read as a Sony card, which is why the model from the Canon photo comes out as Sony Canon EOS R5.
TEST(CameraModel, FallsBackFromXmlToPhotoToMovie) {
  TempTree tree;
  tree.writeFile("PRIVATE/M4ROOT/CLIP/A.XML", clipXml("<Device manufacturer=\"Sony\"/>"));
  tree.writeFile("PRIVATE/M4ROOT/CLIP/B.XML", clipXml("<Device modelName=\"ILME-FX6\"/>"));
  tree.writeFile("PRIVATE/M4ROOT/CLIP/EMPTY.XML", clipXml("<Device modelName=\"\"/>"));
  tree.writeFile("PRIVATE/M4ROOT/CLIP/BLANK.XML", clipXml("<Device modelName=\" \t\"/>"));
  // Built in a named string: g++ 12 at -O3 warns falsely about a temporary added to.
  std::string longXml(65536, ' ');
  // The 65,536 spaces fill exactly 64 KiB, so the element starts at the first byte past the cut.
  // If the reader went further, the case would give FX6 instead of the movie's FX3.
  longXml += "<Device modelName=\"ILME-FX6\"/>";
  tree.writeFile("PRIVATE/M4ROOT/CLIP/LONG.XML", longXml);
  tree.writeFile("PRIVATE/M4ROOT/CLIP/FX9.XML", clipXml("<Device modelName=\"PXW-FX9\"/>"));
  fs::path photo = tree.at("DCIM/100CANON/IMG_0001.JPG");
  tree.makeFolder("DCIM/100CANON");
  testing::makeJpeg(photo);
  testing::setExifMakeAndModel(photo, "Canon", "Canon EOS R5");
  // This photo is given no make or model. Listed ahead of IMG_0001.JPG, it shows that the search
  // moves on to the movie and does not try a second photo.
  fs::path bare = tree.at("DCIM/100CANON/IMG_0002.JPG");
  testing::makeJpeg(bare);
  testing::ClipOptions options;
  options.durationSeconds = 0.1;
  options.model = "ILME-FX3";
  testing::makeClip(tree.at("C0001.MOV"), options);
  // The options are reused with another model, so the two movies give different names and the
  // result tells which one was asked.
  options.model = "ILCE-7M4";
  testing::makeClip(tree.at("C0002.mp4"), options);

  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::optional<std::string> expected;
  };
  // An empty model in the XML counts as not found, so the photo is asked next. A blank one, made
  // of a space and a tab, counts as found and rules the photo out, but trims to nothing, which
  // leaves the movie.
  const std::vector<Case> cases = {
      {"the XML first",
       {"C0001.MOV", "DCIM/100CANON/IMG_0001.JPG", "PRIVATE/M4ROOT/CLIP/FX9.XML"},
       "Sony FX9"},
      {"only the first XML is read, then the photo",
       {"PRIVATE/M4ROOT/CLIP/A.XML", "PRIVATE/M4ROOT/CLIP/B.XML", "DCIM/100CANON/IMG_0001.JPG"},
       "Sony Canon EOS R5"},
      {"an empty model in the XML",
       {"PRIVATE/M4ROOT/CLIP/EMPTY.XML", "DCIM/100CANON/IMG_0001.JPG"},
       "Sony Canon EOS R5"},
      {"the XML is cut at 64 KiB", {"PRIVATE/M4ROOT/CLIP/LONG.XML", "C0001.MOV"}, "Sony FX3"},
      {"a blank model skips the photo for the movie",
       {"PRIVATE/M4ROOT/CLIP/BLANK.XML", "DCIM/100CANON/IMG_0001.JPG", "C0001.MOV"},
       "Sony FX3"},
      {"only the first photo is read",
       {"DCIM/100CANON/IMG_0002.JPG", "DCIM/100CANON/IMG_0001.JPG", "C0002.mp4"},
       "Sony A7 IV"},
      {"only the first movie is read", {"C0002.mp4", "C0001.MOV"}, "Sony A7 IV"},
      {"a missing movie ends the search", {"gone.mov", "C0001.MOV"}, std::nullopt},
      {"nothing to ask", {"notes.txt", "PRIVATE/M4ROOT/CLIP/C0001.MXF"}, std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<SourceFile> files;
    for (const std::string& path : test.files) files.push_back(SourceFile{path, 1, {}});
    EXPECT_EQ(CameraModel::read(tree.path(), files, CardType::sony), test.expected);
  }
}

// A card whose first photo is a nest of 100,000 boxes: the photo gives no model (its boxes fail
// the check before the image library sees them), and the card is still a Canon card.
TEST(CameraModel, PhotoFailingTheBoxCheck_GivesNoModelAndTheCardIsStillDetected) {
  TempTree tree;
  // The ftyp box is 0x18 = 24 bytes: 4 for the size, 8 for ftypheic, 4 zero bytes and 8 for
  // mif1heic. The strings with zero bytes are built with an explicit length, since a plain literal
  // would end at the first zero.
  std::string photo = std::string("\0\0\0\x18", 4) + "ftypheic" + std::string(4, '\0') + "mif1heic";
  const std::uint32_t levels = 100'000;
  for (std::uint32_t level = 0; level < levels; ++level) {
    // A box's size covers its own 8-byte header and all the boxes inside it. The outermost is
    // 100,000 * 8 = 800,000 bytes and the innermost is 8, so each box ends exactly at the end of
    // the file.
    const std::uint32_t size = (levels - level) * 8;
    // Box sizes are big-endian, so the highest byte goes first: 800,000 is written as 00 0C 35 00.
    for (int shift = 24; shift >= 0; shift -= 8) photo.push_back(static_cast<char>(size >> shift));
    photo += "ipco";
  }
  tree.writeFile("DCIM/100CANON/IMG_0001.HEIC", photo);
  const std::vector<SourceFile> files = {
      SourceFile{"DCIM/100CANON/IMG_0001.HEIC", static_cast<std::int64_t>(photo.size()), {}}};
  EXPECT_EQ(CardDetector::detect(files, tree.path()), CardType::canon);
  EXPECT_EQ(CameraModel::read(tree.path(), files, CardType::canon), std::nullopt);
}

}  // namespace
}  // namespace ardentwick
