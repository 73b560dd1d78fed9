#include "engine/sources/media_probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
}

#include "engine/media/media_library.h"
#include "tests/support/bounded_run.h"
#include "tests/support/fixtures.h"
#include "tests/support/helper_cost.h"
#include "tests/support/hostile_files.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::runBounded;
using testing::TempTree;
namespace HostileFiles = testing::HostileFiles;

std::string le32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int index = 0; index < 4; ++index) {
    bytes[static_cast<size_t>(index)] = static_cast<char>((value >> (8 * index)) & 0xFF);
  }
  return bytes;
}

// A chunk with its header, its data and the pad byte an odd size needs.
std::string chunk(std::string_view id, std::string_view data) {
  std::string bytes = std::string(id) + le32(static_cast<std::uint32_t>(data.size()));
  bytes += data;
  if (data.size() % 2 == 1) bytes += '\0';
  return bytes;
}

// bext data of `size` bytes: an empty description, then the originator field.
std::string bextData(std::string_view originator, size_t size = 602) {
  std::string data(size, '\0');
  data.replace(256, std::min(originator.size(), size - 256), originator.substr(0, size - 256));
  return data;
}

std::string wave(const std::vector<std::string>& chunks, std::string_view form = "RIFF",
                 std::string_view type = "WAVE") {
  std::string bytes = std::string(form) + le32(0) + std::string(type);
  for (const std::string& part : chunks) bytes += part;
  return bytes;
}

const std::string kFormat = chunk("fmt ", std::string(16, '\x01'));

TEST(MediaProbe, WavOriginator_FollowsTheChunkWalk) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> originator;
  };
  std::string invalidUtf8 = "ZOOM\xff";
  std::string thirtyTwo = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  const std::vector<Case> cases = {
      {"bext first, 602 bytes", wave({chunk("bext", bextData("ZOOM F8n"))}), "ZOOM F8n"},
      {"bext after fmt and data",
       wave({kFormat, chunk("data", std::string(40, '\x7f')), chunk("bext", bextData("DJI Mic"))}),
       "DJI Mic"},
      {"odd chunk padded to an even start",
       wave({chunk("junk", "12345"), chunk("bext", bextData("ZOOM F8n"))}), "ZOOM F8n"},
      {"RF64 walked like RIFF, ds64 stepped over by its size",
       wave({chunk("ds64", std::string(28, '\xff')), chunk("bext", bextData("ZOOM F6"))}, "RF64"),
       "ZOOM F6"},
      {"bext of 256 bytes is too short", wave({chunk("bext", bextData("ZOOM", 256))}),
       std::nullopt},
      {"bext of 287 bytes is too short", wave({chunk("bext", bextData("ZOOM", 287))}),
       std::nullopt},
      {"bext of exactly 288 bytes", wave({chunk("bext", bextData("ZOOM", 288))}), "ZOOM"},
      {"32 bytes without a zero", wave({chunk("bext", bextData(thirtyTwo))}), thirtyTwo},
      {"stops at the first zero", wave({chunk("bext", bextData(std::string("AB\0CD", 5)))}), "AB"},
      {"trimmed", wave({chunk("bext", bextData(" \tZOOM F8n\r\n"))}), "ZOOM F8n"},
      {"only spaces", wave({chunk("bext", bextData("      "))}), std::nullopt},
      {"invalid UTF-8 replaced", wave({chunk("bext", bextData(invalidUtf8))}), "ZOOM\xEF\xBF\xBD"},
      {"big-endian RIFX", wave({chunk("bext", bextData("ZOOM"))}, "RIFX"), std::nullopt},
      {"form type not WAVE", wave({chunk("bext", bextData("ZOOM"))}, "RIFF", "AVI "), std::nullopt},
      {"shorter than a header", "RIFF\0\0\0\0WAV", std::nullopt},
      {"no bext chunk", wave({kFormat, chunk("data", "abcd")}), std::nullopt},
      {"chunk size runs past the end",
       wave({std::string("data") + le32(1000) + "abcd", chunk("bext", bextData("ZOOM"))}),
       std::nullopt},
      {"bext cut short after the originator starts",
       wave({}) + "bext" + le32(602) + std::string(256, '\0') + "ZOOM", "ZOOM"},
      {"bext cut short before the originator",
       wave({}) + "bext" + le32(602) + std::string(200, ' '), std::nullopt},
  };
  TempTree tree;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    fs::path file = tree.writeFile("probe.wav", test.bytes);
    EXPECT_EQ(MediaProbe::wavOriginator(file), test.originator);
  }
}

TEST(MediaProbe, WavOriginator_ReachesAChunkBeyondFourGibibytes) {
  // Two data chunks of nearly 4 GiB each put bext past 8 GiB; the file is sparse.
  TempTree tree;
  std::string head = wave({});
  std::string bigChunk = std::string("data") + le32(0xFFFFFFFEu);
  std::uint64_t firstAt = head.size();
  std::uint64_t secondAt = firstAt + 8 + 0xFFFFFFFEull;
  std::uint64_t bextAt = secondAt + 8 + 0xFFFFFFFEull;
  std::string bext = chunk("bext", bextData("ZOOM F8n"));
  fs::path file = tree.writeFile("long.wav", head + bigChunk);
  int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bigChunk.data(), bigChunk.size(), static_cast<off_t>(secondAt)),
            static_cast<ssize_t>(bigChunk.size()));
  ASSERT_EQ(::pwrite(fd, bext.data(), bext.size(), static_cast<off_t>(bextAt)),
            static_cast<ssize_t>(bext.size()));
  ::close(fd);
  EXPECT_EQ(MediaProbe::wavOriginator(file), "ZOOM F8n");
}

TEST(MediaProbe, WavOriginator_GivesNoneForWhatIsNotAReadableFile) {
  TempTree tree;
  EXPECT_EQ(MediaProbe::wavOriginator(tree.at("missing.wav")), std::nullopt);
  EXPECT_EQ(MediaProbe::wavOriginator(tree.makeFolder("folder.wav")), std::nullopt);
  // A FIFO would block a plain open until a writer came.
  EXPECT_EQ(MediaProbe::wavOriginator(tree.makeFifo("pipe.wav")), std::nullopt);
}

TEST(MediaProbe, QuickTimeMakeAndModel_ReadEitherKeyStyle) {
  using testing::MakeModelTags;
  struct Case {
    const char* name;
    testing::ClipOptions options;
    std::optional<std::string> make;
    std::optional<std::string> model;
  };
  auto clip = [](std::optional<std::string> make, std::optional<std::string> model,
                 MakeModelTags tags) {
    testing::ClipOptions options;
    options.durationSeconds = 0.2;
    options.make = std::move(make);
    options.model = std::move(model);
    options.tags = tags;
    return options;
  };
  const std::vector<Case> cases = {
      {"mdta keys", clip("Apple", "iPhone 15 Pro", MakeModelTags::quickTimeKeys), "Apple",
       "iPhone 15 Pro"},
      {"udta items", clip("Blackmagic Design", "Pocket Cinema Camera 6K", MakeModelTags::userData),
       "Blackmagic Design", "Pocket Cinema Camera 6K"},
      {"trimmed", clip("  Apple \t", std::nullopt, MakeModelTags::quickTimeKeys), "Apple",
       std::nullopt},
      {"empty value is none", clip("   ", "  ", MakeModelTags::userData), std::nullopt,
       std::nullopt},
      {"no tags", clip(std::nullopt, std::nullopt, MakeModelTags::quickTimeKeys), std::nullopt,
       std::nullopt},
  };
  TempTree tree;
  int index = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    fs::path file = tree.at("clip" + std::to_string(index++) + ".mov");
    testing::makeClip(file, test.options);
    EXPECT_EQ(MediaProbe::quickTimeMake(file), test.make);
    EXPECT_EQ(MediaProbe::quickTimeModel(file), test.model);
  }
}

TEST(MediaProbe, QuickTimeMake_PrefersTheQuickTimeKeyAndSkipsEmptyValues) {
  TempTree tree;
  auto clipWith = [&](const std::string& name, const std::vector<std::string>& metadata) {
    std::vector<std::string> command = {"ffmpeg",
                                        "-nostdin",
                                        "-v",
                                        "error",
                                        "-y",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "testsrc2=size=64x36:rate=25:duration=0.2",
                                        "-c:v",
                                        "mpeg4",
                                        "-movflags",
                                        "use_metadata_tags"};
    for (const std::string& item : metadata) command.insert(command.end(), {"-metadata", item});
    command.push_back(tree.at(name).string());
    testing::runCommandOrThrow(command);
    return tree.at(name);
  };
  fs::path both = clipWith("both.mov", {"make=Canon", "com.apple.quicktime.make=Apple",
                                        "model=EOS R5", "com.apple.quicktime.model=iPhone"});
  EXPECT_EQ(MediaProbe::quickTimeMake(both), "Apple");
  EXPECT_EQ(MediaProbe::quickTimeModel(both), "iPhone");
  fs::path emptyFirst = clipWith("empty.mov", {"make=Canon", "com.apple.quicktime.make= "});
  EXPECT_EQ(MediaProbe::quickTimeMake(emptyFirst), "Canon");
}

TEST(MediaProbe, QuickTimeMake_GivesNoneForWhatIsNotAMovie) {
  TempTree tree;
  EXPECT_EQ(MediaProbe::quickTimeMake(tree.at("missing.mov")), std::nullopt);
  EXPECT_EQ(MediaProbe::quickTimeMake(tree.writeFile("text.mov", "not a movie at all")),
            std::nullopt);
  EXPECT_EQ(MediaProbe::quickTimeMake(tree.writeFile("empty.mov", "")), std::nullopt);
  EXPECT_EQ(MediaProbe::quickTimeModel(tree.makeFifo("pipe.mov")), std::nullopt);
  // Only the QuickTime demuxer is asked: another one would read this text as metadata.
  fs::path text = tree.writeFile("metadata.mov", ";FFMETADATA1\nmake=Apple\nmodel=iPhone\n");
  EXPECT_EQ(MediaProbe::quickTimeMake(text), std::nullopt);
  EXPECT_EQ(MediaProbe::quickTimeModel(text), std::nullopt);
}

TEST(MediaProbe, TiffMakeAndModel_ReadJpegAndHeic) {
  TempTree tree;
  fs::path jpeg = tree.at("IMG_0001.JPG");
  testing::makeJpeg(jpeg);
  testing::setExifMakeAndModel(jpeg, "Canon", "Canon EOS R5");
  EXPECT_EQ(MediaProbe::tiffMake(jpeg), "Canon");
  EXPECT_EQ(MediaProbe::tiffModel(jpeg), "Canon EOS R5");

  fs::path heic = tree.at("IMG_0002.HEIC");
  testing::makeHeic(heic, "Apple", "iPhone 15 Pro");
  EXPECT_EQ(MediaProbe::tiffMake(heic), "Apple");
  EXPECT_EQ(MediaProbe::tiffModel(heic), "iPhone 15 Pro");

  fs::path plain = tree.at("plain.jpg");
  testing::makeJpeg(plain);
  EXPECT_EQ(MediaProbe::tiffMake(plain), std::nullopt);
  EXPECT_EQ(MediaProbe::tiffModel(plain), std::nullopt);
}

TEST(MediaProbe, TiffMake_GivesNoneForWhatIsNotAnImage) {
  TempTree tree;
  EXPECT_EQ(MediaProbe::tiffMake(tree.at("missing.jpg")), std::nullopt);
  EXPECT_EQ(MediaProbe::tiffMake(tree.writeFile("text.jpg", "not an image")), std::nullopt);
  EXPECT_EQ(MediaProbe::tiffMake(tree.writeFile("cut.jpg", "\xFF\xD8\xFF\xE1\x10\x00Exif")),
            std::nullopt);
  EXPECT_EQ(MediaProbe::tiffMake(tree.writeFile("cut.heic", std::string("\0\0\0\x18"
                                                                        "ftypheic",
                                                                        12))),
            std::nullopt);
  EXPECT_EQ(MediaProbe::tiffModel(tree.makeFifo("pipe.jpg")), std::nullopt);
}

std::string be32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int index = 0; index < 4; ++index) {
    bytes[static_cast<size_t>(index)] = static_cast<char>((value >> (8 * (3 - index))) & 0xFF);
  }
  return bytes;
}

// `levels` boxes of `type`, each the only content of the one around it.
std::string nested(std::string_view type, std::uint32_t levels) {
  std::string bytes;
  bytes.reserve(std::size_t{levels} * 8);
  for (std::uint32_t level = 0; level < levels; ++level) {
    bytes += be32((levels - level) * 8) + std::string(type);
  }
  return bytes;
}

// A still image's boxes are checked, bounded, before the image library walks them: 100,000
// nested boxes (800 KB) drove the library to gigabytes and a crash. A file that fails the check
// gives no make or model; a real HEIC still gives its own.
TEST(MediaProbe, TiffMake_ChecksTheBoxesOfIsoImagesFirst) {
  TempTree tree;
  const std::string heicType = be32(24) + "ftypheic" + be32(0) + "mif1heic";
  fs::path real = tree.at("real.heic");
  testing::makeHeic(real, "Apple", "iPhone 15 Pro");
  const std::string realBytes = tree.readFile("real.heic");
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> make;
  };
  const Case cases[] = {
      {"a real HEIC", realBytes, "Apple"},
      {"100,000 nested boxes", heicType + nested("ipco", 100'000), std::nullopt},
      // After its own boxes, so that the places its items name stay true.
      {"a real HEIC and 15 nested boxes", realBytes + nested("dinf", 15), "Apple"},
      {"a real HEIC and 16 nested boxes", realBytes + nested("dinf", 16), std::nullopt},
      {"a box larger than the file", heicType + be32(4096) + "meta" + std::string(8, '\0'),
       std::nullopt},
      {"a QuickTime movie under a still's name",
       be32(20) + "ftypqt  " + be32(0) + "qt  " + nested("moov", 3), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = tree.writeFile("IMG_0001.HEIC", c.bytes);
    EXPECT_EQ(MediaProbe::tiffMake(file), c.make);
  }
}

// A movie header of 21 bytes asks the video library for 671 MB; the program caps the library's
// largest single allocation far below that as soon as it first uses it.
TEST(MediaProbe, QuickTimeMake_HeaderAskingForHundredsOfMegabytesIsRefused) {
  TempTree tree;
  const std::string header("\x00\x00\x02\x41trak\x00\x00\xff\xffstco\xbd\xbb\xb1\xb7\x05", 21);
  // The cap is the library's in any process that reads movies: here, the probe run in this one.
  EXPECT_EQ(MediaProbe::InProcess::quickTimeMake(tree.writeFile("C0001.MOV", header)),
            std::nullopt);
  void* forged = av_malloc(671'088'640);
  EXPECT_EQ(forged, nullptr);
  av_free(forged);
  void* largest = av_malloc(MediaLibrary::kLargestAllocation);
  EXPECT_NE(largest, nullptr);
  av_free(largest);
  EXPECT_EQ(av_malloc(MediaLibrary::kLargestAllocation + 1), nullptr);
}

// A JPEG whose Make entry has the unknown TIFF type 255 instead of ASCII: exiv2 warns about it.
fs::path jpegWithUntypedMake(TempTree& tree) {
  fs::path jpeg = tree.at("untyped.jpg");
  testing::makeJpeg(jpeg);
  testing::setExifMakeAndModel(jpeg, "Apple", "iPhone 15 Pro");
  std::string bytes = tree.readFile("untyped.jpg");
  size_t entry = bytes.find(std::string("\x0f\x01\x02\x00", 4));  // tag 0x010F, type ASCII
  if (entry == std::string::npos) return {};
  bytes[entry + 2] = '\xff';
  return tree.writeFile("untyped.jpg", bytes);
}

TEST(MediaProbe, TiffMake_GivesNoneForAMakeThatIsNotText) {
  TempTree tree;
  fs::path jpeg = jpegWithUntypedMake(tree);
  ASSERT_FALSE(jpeg.empty());
  EXPECT_EQ(MediaProbe::tiffMake(jpeg), std::nullopt);
  EXPECT_EQ(MediaProbe::tiffModel(jpeg), "iPhone 15 Pro");
}

// What cards may hold that claims far more than it holds: movies of a few kilobytes whose sample
// tables claim millions of samples, one as large as its claims but beyond what the demuxer may
// index, and a WAV of nothing but empty chunks. Each probe answers none, within its bound.
TEST(MediaProbe, HostileFiles_AnswerNoneWithinTheReadersBound) {
  struct Case {
    const char* name;
    const char* file;
    std::function<void(const fs::path&)> write;
  };
  const std::vector<Case> cases = {
      {"ten tracks of ten million samples in 4 KB", "MVI_0001.MOV",
       [](const fs::path& file) { HostileFiles::claimingMovie(file, 10, 10'000'000); }},
      {"one track of ten million samples", "MVI_0002.MOV",
       [](const fs::path& file) { HostileFiles::claimingMovie(file, 1, 10'000'000); }},
      {"ten tracks of a million samples in 12 MB", "MVI_0003.MOV",
       [](const fs::path& file) { HostileFiles::claimingMovie(file, 10, 1'000'000, 12'000'000); }},
      {"8 MiB of empty chunks before bext", "T001.WAV",
       [](const fs::path& file) { HostileFiles::wavOfEmptyChunks(file, 8 << 20); }},
  };
  TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = tree.at(c.file);
    c.write(file);
    const testing::BoundedRun run = runBounded([&] {
      return MediaProbe::quickTimeMake(file) || MediaProbe::quickTimeModel(file) ||
                     MediaProbe::wavOriginator(file)
                 ? 1
                 : 0;
    });
    RecordProperty(c.name, run.describe());
    EXPECT_TRUE(run.within(0)) << run.describe();
  }
}

// Files that drove the probe's libraries for seconds and hundreds of MiB though every check in
// front of them passed: the probe now reads in the reader helper, so the caller's own process
// spends next to nothing on them, the helper spends what the file's size allows, and each gives
// no make or model.
TEST(MediaProbe, FilesPastTheLibrariesBounds_AnswerNoneWithinTheCallersBound) {
  enum class Probe { movie, sound };
  struct Case {
    const char* name;
    const char* file;
    Probe probe;
    std::function<void(const fs::path&)> write;
  };
  const std::vector<Case> cases = {
      {"1,000 empty tracks and 10,000 empty fragments", "MVI_0001.MOV", Probe::movie,
       [](const fs::path& file) { HostileFiles::emptyFragmentsMovie(file); }},
      {"1,000 empty tracks and 100,000 empty fragments", "MVI_0002.MOV", Probe::movie,
       [](const fs::path& file) { HostileFiles::emptyFragmentsMovie(file, 1000, 100'000); }},
      {"the same without a file type box", "MVI_0003.MOV", Probe::movie,
       [](const fs::path& file) { HostileFiles::emptyFragmentsMovie(file, 1000, 100'000, false); }},
      {"1,000 tracks and a segment index of 65,535 references", "MVI_0004.MOV", Probe::movie,
       [](const fs::path& file) { HostileFiles::segmentIndexMovie(file); }},
      {"one fragment run of 2.9 M samples", "C0001.MP4", Probe::movie,
       [](const fs::path& file) { HostileFiles::longRunFragmentedMovie(file); }},
      {"MXF of 100,000 metadata sets under a movie's name", "C0002.MOV", Probe::movie,
       [](const fs::path& file) { HostileFiles::manyMetadataSetsMxf(file); }},
      {"a CAF packet table of 11 M zeros named .WAV", "T001.WAV", Probe::sound,
       [](const fs::path& file) { HostileFiles::zeroPacketTableCaf(file); }},
  };
  TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = tree.at(c.file);
    c.write(file);
    // The helper spends its own seconds of CPU before it is ended; on a loaded machine that
    // takes far longer on the wall clock, which only guards against a hang here.
    // The helper's own CPU follows the file's size: a few seconds for these few MB, for the make
    // and the model together (a file that ended the first at its limit is not read again).
    const double bound = testing::helperCpuBound(fs::file_size(file));
    const testing::BoundedRun run = runBounded(
        [&] {
          const bool any = c.probe == Probe::sound ? MediaProbe::wavOriginator(file).has_value()
                                                   : MediaProbe::quickTimeMake(file) ||
                                                         MediaProbe::quickTimeModel(file);
          const double helper = testing::helperCpuSeconds();
          std::fprintf(stderr, "%s: %.2f s of the helpers' CPU, %.2f s allowed\n", c.name, helper,
                       bound);
          if (helper > bound) return 3;
          return any ? 1 : 0;
        },
        std::chrono::minutes(4));
    RecordProperty(c.name, run.describe());
    EXPECT_TRUE(run.within(0)) << run.describe();
  }
}

// The probe reads the file the caller opened, through the descriptor passed to the helper: a
// real clip gives its make and model however many times it is asked, with one helper for all.
TEST(MediaProbe, AMovieProbedManyTimes_GivesItsMakeEachTime) {
  TempTree tree;
  const fs::path clip = tree.at("A001.MOV");
  testing::ClipOptions options;
  options.make = "Sony";
  options.model = "ILME-FX3";
  testing::makeClip(clip, options);
  for (int index = 0; index < 30; ++index) {
    ASSERT_EQ(MediaProbe::quickTimeMake(clip), "Sony");
    ASSERT_EQ(MediaProbe::quickTimeModel(clip), "ILME-FX3");
  }
}

TEST(MediaProbe, MalformedFiles_PrintNothing) {
  TempTree tree;
  fs::path movie = tree.writeFile("bad.mov", std::string("\0\0\0\x14"
                                                         "ftypqt  \0\0\0\0"
                                                         "junkjunk",
                                                         24));
  fs::path jpeg = jpegWithUntypedMake(tree);
  ASSERT_FALSE(jpeg.empty());
  ::testing::internal::CaptureStderr();
  MediaProbe::quickTimeMake(movie);
  MediaProbe::tiffMake(jpeg);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace ardentwick
