/*
 * Checks how sequence settings, a frame rate and a frame size, are read from Premiere project
 * files, plain or gzipped, and which source supplies the defaults. Small XML documents are put
 * together from text helpers, written to a temporary tree and read back. A read either gives
 * settings or fails as unreadable or as sequenceNotFound, and the tests keep these two apart. The
 * defaults try a template folder, then an installed support folder, then a bundled zip, and end in
 * a fixed fallback. The later tests feed very large, deeply nested or otherwise excessive files
 * and measure that the reader stays within its limits.
 */
#include "engine/sync_output/template_sequence.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/platform/resources.h"
#include "tests/support/bounded_run.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/hostile_documents.h"
#include "tests/support/hostile_files.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using Kind = TemplateSequenceError::Kind;

// Frame durations in the project's time base.
const std::string kTicks23976 = "10594584000";  // 254016000000 × 1001 / 24000
// Ticks for one frame, so a higher rate has a smaller number: 254016000000 / 25 = 10160640000, and
// at 50 frames half of that.
const std::string kTicks25 = "10160640000";
const std::string kTicks5994 = "4237833600";  // 254016000000 × 1001 / 60000
const std::string kTicks50 = "5080320000";

// --- Project documents built in the test ---------------------------------------------------

std::string sequence(const std::string& name, const std::vector<std::string>& refs) {
  // The references keep the order given and are numbered from 0, since the tests depend on which
  // track group is tried first. Names go in without escaping, so they must not contain markup
  // characters.
  std::string xml = "  <Sequence ObjectUID=\"s-1\" ClassID=\"c\" Version=\"9\">\n    <Name>" +
                    name + "</Name>\n    <TrackGroups>\n";
  int index = 0;
  for (const std::string& ref : refs) {
    xml += "      <TrackGroup Version=\"1\" Index=\"" + std::to_string(index++) +
           "\">\n        <First>x</First>\n        <Second ObjectRef=\"" + ref +
           "\"/>\n      </TrackGroup>\n";
  }
  return xml + "    </TrackGroups>\n  </Sequence>\n";
}

std::string videoGroup(const std::string& id, const std::string& ticks, const std::string& rect) {
  // Ticks and rectangle are inserted as text and not as numbers, which lets a test put in "x" or a
  // long run of spaces as a damaged value.
  return "  <VideoTrackGroup ObjectID=\"" + id +
         "\" ClassID=\"v\" Version=\"9\">\n    <TrackGroup Version=\"1\">\n      <FrameRate>" +
         ticks + "</FrameRate>\n    </TrackGroup>\n    <FrameRect>" + rect +
         "</FrameRect>\n  </VideoTrackGroup>\n";
}

std::string audioGroup(const std::string& id) {
  // Has a readable rate and rectangle just like a video group, so only the element's name tells
  // the reader to pass it over.
  return "  <AudioTrackGroup ObjectID=\"" + id +
         "\">\n    <TrackGroup Version=\"1\">\n      <FrameRate>" + kTicks25 +
         "</FrameRate>\n    </TrackGroup>\n    <FrameRect>0,0,10,10</FrameRect>\n"
         "  </AudioTrackGroup>\n";
}

std::string project(const std::vector<std::string>& objects) {
  // The objects stand in the order given, which lets the tests put a track group before or after
  // the sequence that refers to it.
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<PremiereData Version=\"3\">\n";
  for (const std::string& object : objects) xml += object;
  return xml + "</PremiereData>\n";
}

// A readable template project at 25 fps, 1920 × 1080, gzipped.
std::string readableProject(const std::string& ticks = kTicks25,
                            const std::string& rect = "0,0,1920,1080") {
  return testing::hostile::gzipped(
      project({videoGroup("7", ticks, rect), sequence("Sequence Template", {"7"})}));
}

std::string repeated(std::string_view unit, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += unit;
  return text;
}

// A zip with the given entries (a name ending in "/" is a folder).
void writeZip(const fs::path& path,
              const std::vector<std::pair<std::string, std::string>>& entries) {
  // The deleter frees the writer even when an ASSERT below leaves the function early. Such an
  // ASSERT ends only this helper, and the calling test goes on.
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                 archive_write_free);
  ASSERT_EQ(archive_write_set_format_zip(writer.get()), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(writer.get(), path.c_str()), ARCHIVE_OK);
  for (const auto& [name, bytes] : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    archive_entry_set_pathname(entry.get(), name.c_str());
    // The last character decides between folder and file, so an entry name must not be empty.
    bool folder = name.back() == '/';
    archive_entry_set_filetype(entry.get(), folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry.get(), folder ? 0755 : 0644);
    // The size has to be set before the header is written, and the data that follows must have
    // exactly that length.
    archive_entry_set_size(entry.get(), folder ? 0 : static_cast<la_int64_t>(bytes.size()));
    ASSERT_EQ(archive_write_header(writer.get(), entry.get()), ARCHIVE_OK);
    if (!folder) {
      ASSERT_EQ(archive_write_data(writer.get(), bytes.data(), bytes.size()),
                static_cast<la_ssize_t>(bytes.size()));
    }
  }
  // Closing writes the zip's directory, so its result is checked here; the deleter alone would
  // drop a failure at this point.
  ASSERT_EQ(archive_write_close(writer.get()), ARCHIVE_OK);
}

// No value means that the read succeeded. Only TemplateSequenceError is caught, so a PosixError,
// as for a missing file, passes on to the test.
std::optional<Kind> failureOf(const fs::path& file) {
  try {
    TemplateSequence::read(file);
  } catch (const TemplateSequenceError& error) {
    return error.kind();
  }
  return std::nullopt;
}

// --- Values ---------------------------------------------------------------------------------

TEST(TemplateSequence, GroupSettingsMapRateAndSize) {
  struct Case {
    std::string ticks;
    std::string rect;
    std::optional<SequenceSettings> expected;
  };
  // The rectangle is left, top, right and bottom, so 100,50,1380,770 gives 1280 × 720, and an
  // empty or reversed one gives nothing. Parts that are not numbers are dropped before the count
  // is checked: "0,,0,x,1920,1080" still leaves four, while a line break after 1080 spoils that
  // part and leaves three. White space around the ticks is accepted. Nearness is measured in
  // frames per second: in ticks, 24.5 would be closer to 25, by 207,360,000 against 216,000,000.
  const Case cases[] = {
      {kTicks23976, "0,0,3840,2160", SequenceSettings{FrameRate::fps23_976, {3840, 2160}}},
      {kTicks25, "0,0,1920,1080", SequenceSettings{FrameRate::fps25, {1920, 1080}}},
      {kTicks5994, "0,0,1920,1080", SequenceSettings{FrameRate::fps59_94, {1920, 1080}}},
      // Exactly 24.5 frames per second lies as near to 24 as to 25: the earlier rate wins.
      {"10368000000", "0,0,1920,1080", SequenceSettings{FrameRate::fps24, {1920, 1080}}},
      {"\n  " + kTicks25 + "\t\n", "0, 0, 1920, 1080",
       SequenceSettings{FrameRate::fps25, {1920, 1080}}},
      {kTicks25, "100,50,1380,770", SequenceSettings{FrameRate::fps25, {1280, 720}}},
      {kTicks25, "0,0,1920,1080\n", std::nullopt},
      {kTicks25, "1920,0,1920,1080", std::nullopt},
      {kTicks25, "0,1080,1920,0", std::nullopt},
      {kTicks25, "0,0,1920", std::nullopt},
      {kTicks25, "0,0,1920,1080,5", std::nullopt},
      {kTicks25, "0,,0,x,1920,1080", SequenceSettings{FrameRate::fps25, {1920, 1080}}},
      {"0", "0,0,1920,1080", std::nullopt},
      {"-10160640000", "0,0,1920,1080", std::nullopt},
      {"25fps", "0,0,1920,1080", std::nullopt},
      {"", "0,0,1920,1080", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks + " / " + c.rect);
    EXPECT_EQ(TemplateSequence::settings({c.ticks, c.rect}), c.expected);
  }
  // A value that was absent from the project is passed as nullopt, and either one missing is
  // enough to give no settings.
  EXPECT_EQ(TemplateSequence::settings({std::nullopt, "0,0,1,1"}), std::nullopt);
  EXPECT_EQ(TemplateSequence::settings({kTicks25, std::nullopt}), std::nullopt);
}

TEST(TemplateSequence, NearestRateOfEveryRate) {
  for (FrameRate rate : FrameRates::kAllCases) {
    // Dividing without rounding to whole ticks gives the exact frame duration, from which each
    // rate must be found again.
    double ticks = TemplateSequence::kTicksPerSecond / FrameRates::framesPerSecond(rate);
    EXPECT_EQ(TemplateSequence::nearestRate(ticks), rate) << FrameRates::label(rate);
  }
  // A thousand frames per second and, below, one frame per second lie outside the known rates;
  // they go to the highest and the lowest one instead of failing.
  EXPECT_EQ(TemplateSequence::nearestRate(TemplateSequence::kTicksPerSecond / 1000),
            FrameRate::fps60);
  EXPECT_EQ(TemplateSequence::nearestRate(TemplateSequence::kTicksPerSecond), FrameRate::fps23_976);
}

// --- Reading project files -------------------------------------------------------------------

TEST(TemplateSequence, ReadsTheSequenceTemplatesFirstReadableVideoGroup) {
  struct Case {
    const char* name;
    std::vector<std::string> objects;
    std::optional<SequenceSettings> expected;
    std::optional<Kind> failure = std::nullopt;
  };
  const SequenceSettings hd25{FrameRate::fps25, {1920, 1080}};
  // Two outcomes need to be told apart. A referenced group that is an audio group or has
  // unreadable values is skipped and the next reference is tried, but a reference to an object
  // that doesn't exist ends the search, even when a good group follows. The sequence's name must
  // match exactly, including case and spaces.
  const Case cases[] = {
      {"group before the sequence",
       {videoGroup("7", kTicks25, "0,0,1920,1080"), sequence("Sequence Template", {"7"})},
       hd25},
      {"group after the sequence",
       {sequence("Sequence Template", {"7"}), videoGroup("7", kTicks25, "0,0,1920,1080")},
       hd25},
      {"audio group first, video second",
       {audioGroup("3"), sequence("Sequence Template", {"3", "7"}),
        videoGroup("7", kTicks25, "0,0,1920,1080")},
       hd25},
      {"an unreadable video group is passed over",
       {videoGroup("2", "x", "0,0,1,1"), videoGroup("7", kTicks25, "0,0,1920,1080"),
        sequence("Sequence Template", {"2", "7"})},
       hd25},
      {"the first object with an ID wins",
       {videoGroup("7", kTicks25, "0,0,1920,1080"), videoGroup("7", kTicks50, "0,0,640,480"),
        sequence("Sequence Template", {"7"})},
       hd25},
      {"other sequences are not read",
       {videoGroup("4", kTicks50, "0,0,640,480"), sequence("Sequence 01", {"4"}),
        videoGroup("7", kTicks25, "0,0,1920,1080"), sequence("Sequence Template", {"7"})},
       hd25},
      {"the first reference names no object",
       {sequence("Sequence Template", {"99", "7"}), videoGroup("7", kTicks25, "0,0,1920,1080")},
       std::nullopt,
       Kind::sequenceNotFound},
      {"name with a trailing space",
       {videoGroup("7", kTicks25, "0,0,1920,1080"), sequence("Sequence Template ", {"7"})},
       std::nullopt,
       Kind::sequenceNotFound},
      {"name in lower case",
       {videoGroup("7", kTicks25, "0,0,1920,1080"), sequence("sequence template", {"7"})},
       std::nullopt,
       Kind::sequenceNotFound},
      {"no sequence at all",
       {videoGroup("7", kTicks25, "0,0,1920,1080")},
       std::nullopt,
       Kind::sequenceNotFound},
      // 60 KiB of white space before the number is kept; past 64 KiB the number is cut off.
      {"a long value within the bound",
       {videoGroup("7", std::string(60 * 1024, ' ') + kTicks25, "0,0,1920,1080"),
        sequence("Sequence Template", {"7"})},
       hd25},
      {"a value beyond the bound",
       {videoGroup("7", std::string(64 * 1024, ' ') + kTicks25, "0,0,1920,1080"),
        sequence("Sequence Template", {"7"})},
       std::nullopt,
       Kind::sequenceNotFound},
  };
  testing::TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string xml = project(c.objects);
    // A project may be stored gzipped or as plain XML, so each case has to give the same answer in
    // both forms.
    for (bool compressed : {true, false}) {
      fs::path file =
          tree.writeFile("project.prproj", compressed ? testing::hostile::gzipped(xml) : xml);
      if (c.expected) {
        EXPECT_EQ(TemplateSequence::read(file), *c.expected);
      } else {
        EXPECT_EQ(failureOf(file), c.failure);
      }
    }
  }
}

TEST(TemplateSequence, DamagedFilesAreUnreadable) {
  const std::string good = project({sequence("Sequence Template", {"1", "7"}), audioGroup("1"),
                                    videoGroup("7", kTicks25, "0,0,1920,1080")});
  const std::string compressed = testing::hostile::gzipped(good);
  std::string corrupted = compressed;
  // Changes some bits of one byte in the middle, so the length and the header stay right and only
  // the compressed data is wrong.
  corrupted[corrupted.size() / 2] ^= 0x55;
  struct Case {
    const char* name;
    std::string bytes;
  };
  // All of these must be unreadable and not sequenceNotFound, since a damaged file says nothing
  // about what it held. The cut of 40 bytes takes away only closing tags, so the settings still
  // stand in the text, and the entity would spell the wanted sequence name if it were expanded.
  const Case cases[] = {
      {"gzip cut short", compressed.substr(0, compressed.size() / 2)},
      {"gzip with damaged data", corrupted},
      {"a gzip header only", compressed.substr(0, 10)},
      {"malformed XML", "<PremiereData><Sequence></PremiereData>"},
      {"XML cut short", good.substr(0, good.size() - 40)},
      {"empty file", ""},
      {"not XML", "\x1F"},
      {"an entity declaration",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE P [<!ENTITY e \"Sequence Template\">]>\n"
       "<P><Sequence><Name>&e;</Name></Sequence></P>"},
  };
  testing::TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureOf(tree.writeFile("project.prproj", c.bytes)), Kind::unreadable);
  }
  // A file that isn't there is reported as a system error and not as a damaged project, so callers
  // have to expect both types of exception.
  EXPECT_THROW(TemplateSequence::read(tree.at("missing.prproj")), PosixError);
  // A FIFO with a project's name answers at once instead of waiting for a writer.
  EXPECT_EQ(failureOf(tree.makeFifo("fifo.prproj")), Kind::unreadable);
}

// --- Where projects are looked for ---------------------------------------------------------

TEST(TemplateSequence, PremiereProjectsAreTheFolderOwnInNameOrder) {
  testing::TempTree tree;
  // Three of these count: the extension matches in either case, while hidden files, other
  // extensions, a name without a dot and files in subfolders are left out. The names sort by code
  // point, upper case first.
  for (const char* name : {"b.prproj", "B.prproj", "a.PRPROJ", ".hidden.prproj", "notes.txt",
                           "prproj", "sub/c.prproj"}) {
    tree.writeFile(fs::path("04_Project Files/01_Premiere") / name, "x");
  }
  std::vector<std::string> names;
  for (const fs::path& file : TemplateSequence::premiereProjects(tree.path())) {
    names.push_back(file.filename().string());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"B.prproj", "a.PRPROJ", "b.prproj"}));
  // A folder that doesn't exist gives an empty list and no error, so a caller need not check for
  // it first.
  EXPECT_TRUE(TemplateSequence::premiereProjects(tree.at("nowhere")).empty());
}

// Builds the places the defaults are read from: template folders, support folders and zip
// archives, all inside one temporary tree.
class TemplateDefaultsTest : public ::testing::Test {
 protected:
  // A template folder with projects of the given names and bytes.
  fs::path templateFolder(const std::string& name,
                          const std::vector<std::pair<std::string, std::string>>& projects) {
    // The name may itself be a path, which the tests use to put a template inside a support
    // folder.
    fs::path folder = m_tree.makeFolder(name);
    for (const auto& [file, bytes] : projects) {
      m_tree.writeFile(folder / "04_Project Files/01_Premiere" / file, bytes);
    }
    return folder;
  }

  fs::path zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    // The counter gives each archive its own path, so one test can hold several archives at the
    // same time.
    fs::path path = m_tree.at("QOVATemplate-" + std::to_string(m_zips++) + ".zip");
    writeZip(path, entries);
    return path;
  }

  testing::TempTree m_tree;
  int m_zips = 0;
};

TEST_F(TemplateDefaultsTest, TheFirstSourceThatReadsWins) {
  const SequenceSettings hd25{FrameRate::fps25, {1920, 1080}};
  const SequenceSettings vga50{FrameRate::fps50, {640, 480}};
  const SequenceSettings uhd5994{FrameRate::fps59_94, {3840, 2160}};
  // The three projects differ in rate and size, so the settings that come back show which source
  // was read.
  const std::string p25 = readableProject(kTicks25, "0,0,1920,1080");
  const std::string p50 = readableProject(kTicks50, "0,0,640,480");
  const std::string p5994 = readableProject(kTicks5994, "0,0,3840,2160");
  const std::string noSequence =
      testing::hostile::gzipped(project({videoGroup("7", kTicks25, "0,0,1,1")}));
  // Passed to most of the calls below, so a result other than 59.94 at 3840 × 2160 shows that an
  // earlier source was used before the archive.
  const fs::path bundled = zip({{"QOVA Project/04_Project Files/01_Premiere/QOVA.prproj", p5994}});

  // B sorts before a: it is tried first.
  EXPECT_EQ(TemplateSequence::defaults(templateFolder("t1", {{"a.prproj", p50}, {"B.prproj", p25}}),
                                       std::nullopt, bundled),
            hd25);
  // B.prproj is tried first but has no sequence, so the next project in the same folder is read
  // before the search moves on to another source.
  EXPECT_EQ(TemplateSequence::defaults(
                templateFolder("t2", {{"a.prproj", p50}, {"B.prproj", noSequence}}), std::nullopt,
                bundled),
            vga50);
  // A template folder without a readable project falls through to the support folder.
  fs::path support = m_tree.makeFolder("support");
  // A support folder counts as having an installed template when this path exists inside it; its
  // projects lie below, in the same layout as in a template folder.
  templateFolder("support/Template/QOVA Project", {{"Z.prproj", p50}});
  EXPECT_EQ(
      TemplateSequence::defaults(templateFolder("t3", {{"x.prproj", "junk"}}), support, bundled),
      vga50);
  // An installed template without a readable project gives the fallback, not the archive.
  fs::path brokenSupport = m_tree.makeFolder("broken-support");
  templateFolder("broken-support/Template/QOVA Project", {{"Z.prproj", noSequence}});
  // The presence of the installed template closes the way to the archive: without that rule the
  // result here would be 59.94 from the bundled project.
  EXPECT_EQ(TemplateSequence::defaults(std::nullopt, brokenSupport, bundled),
            TemplateSequence::fallback());
  // No support folder installed: the built-in archive.
  EXPECT_EQ(TemplateSequence::defaults(std::nullopt, m_tree.makeFolder("empty-support"), bundled),
            uhd5994);
  EXPECT_EQ(TemplateSequence::defaults(std::nullopt, std::nullopt, std::nullopt),
            TemplateSequence::fallback());
  EXPECT_EQ(TemplateSequence::fallback(), (SequenceSettings{FrameRate::fps23_976, {3840, 2160}}));
}

TEST_F(TemplateDefaultsTest, TheArchiveGivesItsFirstProjectByName) {
  const std::string p25 = readableProject(kTicks25, "0,0,1920,1080");
  const std::string p50 = readableProject(kTicks50, "0,0,640,480");
  const std::string dir = "QOVA Project/04_Project Files/01_Premiere/";
  // Every entry that must be passed over holds the 50 fps project, so a wrong choice shows in the
  // result. They are a resource copy under __MACOSX, a file starting with "._", one in a subfolder
  // and one under another top folder. Of the two proper candidates "B.PRPROJ" sorts before
  // "b.prproj", although it is stored later.
  fs::path archive = zip({{"__MACOSX/" + dir + "A.prproj", p50},
                          {"QOVA Project/", ""},
                          {dir + "b.prproj", p50},
                          {dir + "._A.prproj", p50},
                          {dir + "sub/A.prproj", p50},
                          {"Other/04_Project Files/01_Premiere/A.prproj", p50},
                          {dir + "B.PRPROJ", p25},
                          {dir + "notes.txt", "x"}});
  EXPECT_EQ(TemplateSequence::readBundled(archive),
            (SequenceSettings{FrameRate::fps25, {1920, 1080}}));

  // Only the first is tried: when it does not read, the answer is the fallback.
  fs::path firstBroken = zip({{dir + "A.prproj", "junk"}, {dir + "B.prproj", p25}});
  EXPECT_THROW(TemplateSequence::readBundled(firstBroken), TemplateSequenceError);
  EXPECT_EQ(TemplateSequence::defaults(std::nullopt, std::nullopt, firstBroken),
            TemplateSequence::fallback());

  // A FIFO in the archive's place answers at once instead of waiting for a writer.
  const fs::path pipe = m_tree.makeFifo("pipe.zip");
  // Opening a FIFO for reading normally blocks until a writer appears, so the read runs in a child
  // process with a limit of 20 seconds; a hang then costs one failed test and not the whole run.
  // The child gives 0 for the right error, 2 for another kind and 1 when nothing was thrown.
  const std::optional<int> code = testing::runInChild(
      [&] {
        try {
          TemplateSequence::readBundled(pipe);
        } catch (const TemplateSequenceError& error) {
          return error.kind() == Kind::unreadable ? 0 : 2;
        }
        return 1;
      },
      std::chrono::seconds(20));
  ASSERT_TRUE(code.has_value()) << "a FIFO hung the read";
  EXPECT_EQ(*code, 0);

  // An archive with no project, a file that isn't a zip and no archive at all raise the same type
  // of error, so defaults has a single case to turn into the fallback.
  fs::path none = zip({{"QOVA Project/README.txt", "x"}});
  EXPECT_THROW(TemplateSequence::readBundled(none), TemplateSequenceError);
  EXPECT_THROW(TemplateSequence::readBundled(m_tree.writeFile("not.zip", "junk")),
               TemplateSequenceError);
  EXPECT_THROW(TemplateSequence::readBundled(std::nullopt), TemplateSequenceError);
}

// A resident-set figure of /proc/self/status ("VmRSS", "VmHWM") in bytes.
std::int64_t statusBytes(const std::string& field) {
  // The kernel gives these figures in kB, hence the factor of 1024. The number is parsed after the
  // colon, where stoll skips the blanks and stops before the unit.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon is part of the comparison, so the name has to match in full and not just as the
    // start of a longer one.
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1)) * 1024;
  }
  // A field that isn't there gives -1, which the test catches by asking for a figure above 0.
  return -1;
}

// A gzipped project whose sequence template comes after `fillerMiB` top-level objects, each
// holding 1 MiB of text in one element.
void writeFilledProject(const fs::path& path, int fillerMiB) {
  // Level 1 is the fastest compression, which matters when 2 GiB are written; a run of one letter
  // still shrinks to very little.
  gzFile out = gzopen(path.c_str(), "wb1");
  ASSERT_NE(out, nullptr);
  // One block is reused for each filler object, so writing the file needs only about 1 MiB however
  // large the project becomes.
  const std::string blob(1 << 20, 'x');
  gzputs(out, "<?xml version=\"1.0\"?>\n<PremiereData Version=\"3\">\n");
  for (int i = 0; i < fillerMiB; ++i) {
    std::string open = "  <Filler ObjectID=\"f" + std::to_string(i) + "\">\n    <Text>";
    gzputs(out, open.c_str());
    ASSERT_EQ(gzwrite(out, blob.data(), static_cast<unsigned>(blob.size())),
              static_cast<int>(blob.size()));
    gzputs(out, "</Text>\n  </Filler>\n");
  }
  // The answer comes last, so a reader can't find it early and has to go through all the filler
  // first.
  std::string tail = videoGroup("7", kTicks25, "0,0,1920,1080") +
                     sequence("Sequence Template", {"7"}) + "</PremiereData>\n";
  gzputs(out, tail.c_str());
  ASSERT_EQ(gzclose(out), Z_OK);
}

// A small file may inflate to gigabytes: it is inflated in steps straight into the parser,
// an element keeps at most 64 KiB of text, and past 256 MiB of XML the project is unreadable.
TEST(TemplateSequence, AGzipBombIsReadInBoundedMemory) {
  testing::TempTree tree;
  const fs::path small = tree.at("small.prproj");
  // With 16 MiB the project is below the limit of 256 MiB, which shows that filler of this shape
  // is readable; the larger file is then refused for its size alone.
  writeFilledProject(small, 16);
  EXPECT_EQ(TemplateSequence::read(small), (SequenceSettings{FrameRate::fps25, {1920, 1080}}));

  const fs::path bomb = tree.at("bomb.prproj");
  // 2048 objects of 1 MiB make 2 GiB of XML, eight times the limit.
  writeFilledProject(bomb, 2048);
  EXPECT_LT(fs::file_size(bomb), 64u << 20);

  // Writing 5 resets the peak to the current resident set.
  std::ofstream("/proc/self/clear_refs") << "5";
  // Taken after the peak has been reset, so that memory used while writing the files doesn't count
  // towards the read.
  const std::int64_t before = statusBytes("VmRSS");
  EXPECT_EQ(failureOf(bomb), Kind::unreadable);
  const std::int64_t peak = statusBytes("VmHWM");
  // Also catches the -1 of a missing field, which would make the difference below meaningless.
  ASSERT_GT(before, 0);
  // The difference counts and not the peak itself, because the test process already holds memory
  // of its own. 64 MiB is far below the 2 GiB that the file inflates to.
  EXPECT_LT(peak - before, 64 << 20) << "peak " << peak << ", before " << before;
}

// Projects that claim far more than they hold: each is refused as unreadable within the
// reader's bound, as gzip and as the plain XML a project may also be.
TEST(TemplateSequence, HostileProjectsAreRefusedWithinTheBound) {
  testing::TempTree tree;
  // A complete, valid answer: put behind the excess, it would be found if the reader simply went
  // on, so unreadable shows that it stopped.
  const std::string answer = videoGroup("7", kTicks25, "0,0,1920,1080") +
                             sequence("Sequence Template", {"7"}) + "</PremiereData>\n";
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each case goes beyond the reader in a different way, by depth, by the length of an attribute,
  // text or comment, or by the number of elements, so a limit on one of them wouldn't cover the
  // others.
  const Case cases[] = {
      {"314 million nested elements", testing::hostile::nestedElementsProject()},
      {"an attribute of 1,000 MiB", testing::hostile::hugeAttributeProject()},
      {"a text of 64 MiB before the answer",
       testing::hostile::repeatedGzip("<PremiereData><Filler><Text>", "x", 64 << 20,
                                      "</Text></Filler>" + answer)},
      {"a comment of 64 MiB before the answer",
       testing::hostile::repeatedGzip("<PremiereData><!--", "x", 64 << 20, "-->" + answer)},
      {"3 million elements before the answer",
       testing::hostile::repeatedGzip("<PremiereData><Filler>", "<a/>", 3'000'000,
                                      "</Filler>" + answer)},
      {"300 levels of nesting before the answer",
       testing::hostile::repeatedGzip("<PremiereData><Filler>", "<a>", 300, "")},
      {"the plain XML of 300 levels", "<PremiereData><Filler>" + repeated("<a>", 300)},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const fs::path file = tree.at("hostile.prproj");
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(test.bytes.data(), static_cast<std::streamsize>(test.bytes.size()));
      ASSERT_TRUE(out.good());
    }
    // The callback returns 0 only for the expected failure, so a read that succeeds or fails in
    // another way doesn't count as a good run.
    const testing::BoundedRun run =
        testing::runBounded([&] { return failureOf(file) == Kind::unreadable ? 0 : 1; });
    // Puts the measured figures into the test results even when the run passes, which makes a slow
    // drift towards the limit visible.
    RecordProperty(test.name, run.describe());
    EXPECT_TRUE(run.within()) << run.describe();
  }
}

// A project numbers its objects from 1, and a template holds some thousands of them: a track
// group reference or an object's ID longer than any number, or more of them than a project
// keeps, ends the read as unreadable at once, with the memory it holds bounded.
TEST(TemplateSequence, ReferencesBeyondWhatAProjectHoldsAreRefusedWithinTheBound) {
  testing::TempTree tree;
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<PremiereData Version=\"3\">\n"
      "<Sequence ObjectUID=\"s-1\"><Name>Sequence Template</Name><TrackGroups>";
  const std::string tail = "</TrackGroups></Sequence></PremiereData>\n";
  // Repeats one track group reference whose number has the given count of digits. Only the
  // compressed form is kept, since the plain text may be hundreds of megabytes long.
  const auto references = [&](size_t bytes, std::uint64_t count) {
    const std::string unit = "<TrackGroup Version=\"1\"><Second ObjectRef=\"" +
                             std::string(bytes, '7') + "\"/></TrackGroup>";
    return testing::hostile::repeatedGzip(head, unit, count, tail);
  };
  // The same ID is used for the groups and for the sequence's reference, so the reference would
  // resolve if such long numbers were kept.
  const std::string bigID = std::string(4'000'000, '7');
  // Plain XML, as a project may be: each object's number is its own.
  const auto numberedObjects = [](int count) {
    std::string xml = "<PremiereData>";
    for (int i = 1; i <= count; ++i) {
      xml += "<Clip ObjectID=\"";
      xml += std::to_string(i);
      xml += "\"/>";
    }
    return xml + "</PremiereData>";
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The totals stay below the 256 MiB allowed for the whole XML, so that limit can't be what ends
  // the read: 62 × 4,000,000 bytes are 248 MB, and 200,000 references of 1,000 bytes with their
  // markup are about 213 MB. What is tested is the limit on the references and IDs themselves.
  const Case cases[] = {
      {"62 track references of 4 MB each", references(4'000'000, 62)},
      {"62 video groups with IDs of 4 MB each",
       testing::hostile::repeatedGzip("<PremiereData>",
                                      videoGroup(bigID, kTicks25, "0,0,1920,1080"), 62,
                                      sequence("Sequence Template", {bigID}) + "</PremiereData>")},
      {"200,000 track references of 1,000 bytes each", references(1000, 200'000)},
      {"1,900,000 objects numbered apart", numberedObjects(1'900'000)},
      {"the shared 62 references of 4 MiB", {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const fs::path file = tree.writeFile("hostile.prproj", test.bytes);
    // Empty bytes mark the case whose file is made by a shared helper, which writes its content
    // over the empty file just created.
    if (test.bytes.empty()) testing::HostileFiles::longReferencesTemplate(file);
    const testing::BoundedRun run =
        testing::runBounded([&] { return failureOf(file) == Kind::unreadable ? 0 : 1; });
    RecordProperty(test.name, run.describe());
    EXPECT_TRUE(run.within()) << run.describe();
  }
  // Less than 300 KB on disk stands for 248 MB of XML, so the size of a file tells little about
  // the cost of reading it.
  EXPECT_LT(cases[0].bytes.size(), 300'000u);
}

// What real projects hold below the bounds reads, and in time linear in its size: a long
// attribute (its square was the cost when it came in steps), many objects before the sequence
// and a sequence listing thousands of groups, and deep nesting within the bound.
TEST(TemplateSequence, LongValuesAndManyObjectsReadWithinTheBound) {
  testing::TempTree tree;
  const SequenceSettings expected{FrameRate::fps25, {1920, 1080}};
  // Read behind the attribute and the nesting below, so the expected settings show that the reader
  // got through both.
  const std::string answer =
      videoGroup("7", kTicks25, "0,0,1920,1080") + sequence("Sequence Template", {"7"});
  // Appended, not "a" + ..., which g++ 12 at -O3 warns about falsely.
  const auto audioRef = [](int i) {
    std::string ref = "a";
    ref += std::to_string(i);
    return ref;
  };
  std::vector<std::string> refs;
  for (int i = 0; i < 30000; ++i) refs.push_back(audioRef(i));
  // The only video group comes last, so the reader has to pass over 30,000 audio groups before it
  // reaches an answer.
  refs.push_back("7");
  // The sequence stands before all the groups it names, so its references have to be kept until
  // the objects arrive. A search through all objects for every reference would cost up to 30,000 ×
  // 30,000 steps.
  std::string listing = sequence("Sequence Template", refs);
  for (int i = 0; i < 30000; ++i) listing += audioGroup(audioRef(i));
  listing += videoGroup("7", kTicks25, "0,0,1920,1080");
  // 200 levels must still be read, while the 300 of the earlier test are refused; the limit on
  // nesting lies between the two.
  const std::string nested =
      "<Filler>" + repeated("<a>", 200) + repeated("</a>", 200) + "</Filler>";
  struct Case {
    const char* name;
    std::string bytes;
  };
  // These mirror the refused cases at sizes that must be accepted, so tightening a limit too far
  // fails here: an attribute of 3 MiB against 1,000 MiB, for instance.
  const Case cases[] = {
      {"an attribute of 3 MiB",
       testing::hostile::repeatedGzip("<PremiereData><Filler Note=\"", "x", 3 << 20,
                                      "\"/>" + answer + "</PremiereData>")},
      {"a sequence listing 30,000 audio groups before its video group",
       testing::hostile::gzipped(project({listing}))},
      {"200 levels of nesting", testing::hostile::gzipped(project({nested, answer}))},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const fs::path file = tree.at("real.prproj");
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(test.bytes.data(), static_cast<std::streamsize>(test.bytes.size()));
      ASSERT_TRUE(out.good());
    }
    const testing::BoundedRun run =
        testing::runBounded([&] { return TemplateSequence::read(file) == expected ? 0 : 1; });
    RecordProperty(test.name, run.describe());
    EXPECT_TRUE(run.within()) << run.describe();
  }
}

// The shipped template holds no editor project yet, so the built-in answer is the fallback.
TEST(TemplateSequence, TheShippedArchiveGivesTheFallback) {
  // Looks for the archive among the resources of the build, so they have to be built before this
  // test runs.
  std::optional<fs::path> shipped =
      Resources::url(testing::buildRoot() / "resources", "QOVATemplate", "zip");
  ASSERT_TRUE(shipped.has_value());
  // Reading the archive directly raises the error, while defaults turns the same failure into the
  // fallback. Once the shipped template holds a readable project, both checks have to change.
  EXPECT_THROW(TemplateSequence::readBundled(shipped), TemplateSequenceError);
  EXPECT_EQ(TemplateSequence::defaults(std::nullopt, std::nullopt, shipped),
            TemplateSequence::fallback());
}

}  // namespace
}  // namespace ardentwick
