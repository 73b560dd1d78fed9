#include "engine/media/movie_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/error.h>
}

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/media/byte_source.h"
#include "engine/media/ffmpeg_input.h"
#include "engine/timecode/asset_probe.h"
#include "tests/support/hostile_files.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using MovieCheck::Refusal;
using testing::TempTree;

std::string bigEndian(std::uint64_t value, int width) {
  std::string bytes;
  for (int i = width - 1; i >= 0; --i)
    bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}

std::string box(std::string_view type, std::string_view body) {
  return bigEndian(8 + body.size(), 4) + std::string(type) + std::string(body);
}

std::string fullBox(std::string_view type, std::string_view body, std::uint32_t version = 0) {
  return box(type, bigEndian(version << 24, 4) + std::string(body));
}

// One entry of each table, as the claims of a track: `samples` samples of `sampleSize` bytes in
// `chunks` chunks of `perChunk` samples, each `duration` long.
struct Claims {
  std::uint32_t samples = 10;
  std::uint32_t sampleSize = 1;
  std::uint32_t chunks = 1;
  std::uint32_t perChunk = 10;
  std::uint32_t duration = 1;
  std::string handler = "vide";
  std::string format = "raw ";
  std::string extraTables;       // more boxes at the end of the sample table
  std::string extraDescription;  // bytes at the end of the sample description
  std::string descriptions;      // when set, the sample descriptions' box in place of one's
};

std::string sampleTable(const Claims& claims) {
  std::string entry =
      std::string(6, '\0') + bigEndian(1, 2) + std::string(28, '\0') + claims.extraDescription;
  std::string table = claims.descriptions.empty()
                          ? fullBox("stsd", bigEndian(1, 4) + box(claims.format, entry))
                          : claims.descriptions;
  table += fullBox("stts",
                   bigEndian(1, 4) + bigEndian(claims.samples, 4) + bigEndian(claims.duration, 4));
  table += fullBox(
      "stsc", bigEndian(1, 4) + bigEndian(1, 4) + bigEndian(claims.perChunk, 4) + bigEndian(1, 4));
  table += fullBox("stsz", bigEndian(claims.sampleSize, 4) + bigEndian(claims.samples, 4));
  std::string offsets;
  for (std::uint32_t i = 0; i < claims.chunks; ++i) offsets += bigEndian(64, 4);
  table += fullBox("stco", bigEndian(claims.chunks, 4) + offsets);
  return box("stbl", table + claims.extraTables);
}

std::string track(const Claims& claims) {
  std::string handler = fullBox("hdlr", "mhlr" + claims.handler + std::string(13, '\0'));
  return box("trak", box("mdia", handler + box("minf", sampleTable(claims))));
}

std::string movie(const std::string& moovChildren) {
  return box("ftyp", "qt  " + bigEndian(0, 4) + "qt  ") + box("moov", moovChildren);
}

std::optional<Refusal> checkPath(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  DescriptorBytes bytes(fd, fs::file_size(file));
  std::optional<Refusal> refusal = MovieCheck::check(bytes);
  ::close(fd);
  return refusal;
}

// The check over a file whose bytes are `head` and, as a hole, up to `size` bytes.
std::optional<Refusal> checkFile(TempTree& tree, const std::string& head, std::uint64_t size = 0) {
  const fs::path file = tree.writeFile("movie.mov", head);
  if (size > head.size()) {
    EXPECT_EQ(::truncate(file.c_str(), static_cast<off_t>(size)), 0);
  }
  return checkPath(file);
}

// Movies as the ffmpeg command writes them, of the layouts cameras use, pass: what the check
// finds no fault with, the demuxer still reads.
TEST(MovieCheck, MoviesOfTheFfmpegCommand_Pass) {
  TempTree tree;
  const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc2=s=64x36:r=30000/1001:d=2"};
  const std::vector<std::string> sound = {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=2"};
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  const std::vector<Case> cases = {
      {"eight.mov",
       {"-map", "0", "-map", "1",     "-map", "1",         "-map",      "1",
        "-map", "1", "-map", "1",     "-map", "1",         "-map",      "1",
        "-map", "1", "-c:v", "mpeg4", "-c:a", "pcm_s24le", "-timecode", "01:00:00;00"}},
      {"bframes.mp4", {"-c:v", "libx264", "-bf", "2", "-c:a", "aac"}},
      {"fragments.mp4",
       {"-c:v", "libx264", "-c:a", "aac", "-movflags", "frag_keyframe+empty_moov"}},
      {"faststart.mov", {"-c:v", "mpeg4", "-c:a", "pcm_s16be", "-movflags", "+faststart"}},
      {"cut.mp4", {"-ss", "0.5", "-c:v", "libx264", "-c:a", "aac"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> command = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    command.insert(command.end(), video.begin(), video.end());
    command.insert(command.end(), sound.begin(), sound.end());
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    command.push_back(tree.at(c.name).string());
    testing::runCommandOrThrow(command);
    const fs::path file = tree.at(c.name);
    EXPECT_EQ(checkPath(file), std::nullopt);
    std::optional<AssetProbe> probe = AssetProbe::open(file);
    ASSERT_TRUE(probe);
    EXPECT_GT(probe->duration().value_or(0), 1.5);
  }
}

// Every claim a header makes of the demuxer, honest and forged, by the box that makes it.
TEST(MovieCheck, ClaimsOfSampleTables) {
  const std::string header = fullBox("mvhd", std::string(96, '\0'));
  auto tracks = [&](std::vector<Claims> all) {
    std::string children = header;
    for (const Claims& claims : all) children += track(claims);
    return movie(children);
  };
  Claims pcm;  // sound indexed by chunks: a packet's worth of samples per entry
  pcm.handler = "soun";
  pcm.format = "twos";
  pcm.samples = 172'800'000;  // an hour at 48 kHz
  pcm.sampleSize = 2;
  pcm.chunks = 3600;
  pcm.perChunk = 48000;
  Claims pcmAsVideo = pcm;  // the same tables indexed sample by sample
  pcmAsVideo.handler = "vide";
  Claims timedPcm = pcm;  // sound whose samples have a duration of their own
  timedPcm.duration = 2;
  Claims hiddenTable;
  hiddenTable.extraDescription = fullBox("stts", bigEndian(0, 4));
  // A sound description of the least fields, 36 bytes, and a picture's of 86.
  const std::string sound =
      box("twos", std::string(6, '\0') + bigEndian(1, 2) + std::string(20, '\0'));
  const std::string picture =
      box("raw ", std::string(6, '\0') + bigEndian(1, 2) + std::string(66, '\0') +
                      bigEndian(24, 2) + bigEndian(0xFFFF, 2));
  Claims longDescription;  // one description longer than the box that holds it
  longDescription.descriptions =
      fullBox("stsd", bigEndian(1, 4) + bigEndian(170, 4) + "raw " + std::string(40, '\0'));
  Claims shortThenMore;  // a description shorter than its fields may be, then another
  shortThenMore.descriptions = fullBox("stsd", bigEndian(2, 4) + sound + sound);
  Claims twoPictures;
  twoPictures.descriptions = fullBox("stsd", bigEndian(2, 4) + picture + picture);
  Claims twoTables;
  twoTables.extraTables = fullBox("stts", bigEndian(0, 4));
  struct Case {
    const char* name;
    std::string head;
    std::uint64_t size;
    std::optional<Refusal> expected;
  };
  const std::uint64_t hour = 172'800'000ULL * 2 + 1024 * 1024;
  const std::vector<Case> cases = {
      {"ten samples in a small file", tracks({Claims{}}), 4096, std::nullopt},
      {"an hour of PCM in a file that holds it", tracks({pcm}), hour, std::nullopt},
      {"an hour of PCM indexed by samples", tracks({pcmAsVideo}), hour, Refusal::indexOverBudget},
      {"PCM whose samples last two units", tracks({timedPcm}), hour, Refusal::indexOverBudget},
      {"the same PCM in a file of 4 KB", tracks({pcm}), 4096, Refusal::samplesBeyondFile},
      {"a stts claiming 10 entries in a box of one",
       movie(header + box("trak", box("mdia", box("minf", box("stbl", fullBox("stts",
                                                                             bigEndian(10, 4) +
                                                                                 bigEndian(1, 8))))))),
       4096, Refusal::entriesBeyondBox},
      {"a table inside a sample description", tracks({hiddenTable}), 4096,
       Refusal::tableOutOfPlace},
      {"a sample description longer than its box", tracks({longDescription}), 4096,
       Refusal::descriptionOutOfBox},
      {"a short sample description before another", tracks({shortThenMore}), 4096,
       Refusal::descriptionOutOfBox},
      {"two picture descriptions", tracks({twoPictures}), 4096, std::nullopt},
      {"a table outside a track", movie(header + fullBox("stts", bigEndian(0, 4))), 4096,
       Refusal::tableOutOfPlace},
      {"two time tables in a track", tracks({twoTables}), 4096, Refusal::repeatedTable},
      {"a compressed movie header", movie(header + box("cmov", std::string(16, '\0'))), 4096,
       Refusal::compressedMovie},
      {"keys claiming more than their box",
       movie(header + box("meta", fullBox("hdlr", "mhlrmdta" + std::string(13, '\0')) +
                                      fullBox("keys", bigEndian(1'000'000, 4)))),
       4096, Refusal::entriesBeyondBox},
      {"a fragment run of ten million samples without a byte each",
       box("ftyp", "isom" + bigEndian(0, 4)) + box("moov", header) +
           box("moof", box("traf", fullBox("trun", bigEndian(10'000'000, 4)))),
       1 << 20, Refusal::samplesBeyondFile},
      {"a track inside a movie inside a track",
       movie(header + box("trak", box("moov", header + track(Claims{})))), 4096,
       Refusal::trackInTrack},
      {"boxes nested twenty deep",
       [] {
         std::string nest = box("free", "");
         for (int i = 0; i < 20; ++i) nest = box("udta", nest);
         return movie(nest);
       }(),
       4096, Refusal::tooDeep},
      {"no movie at all", std::string("RIFF\x24\0\0\0WAVEfmt ", 16), 4096, std::nullopt},
  };
  TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checkFile(tree, c.head, c.size), c.expected);
  }
}

// Many tracks, each claiming what a file of its size may hold: the index over all of them must
// fit the budget. At 12 MB, ten tracks of a million samples are within the bytes but over it.
TEST(MovieCheck, IndexOverEveryTrack_HasABudget) {
  TempTree tree;
  const fs::path file = tree.at("MVI_0001.MOV");
  testing::HostileFiles::claimingMovie(file, 10, 1'000'000, 12'000'000);
  EXPECT_EQ(checkPath(file), Refusal::indexOverBudget);
  testing::HostileFiles::claimingMovie(file, 2, 1'000'000, 12'000'000);
  EXPECT_EQ(checkPath(file), std::nullopt);
}

// The index may grow with the file: an entry for every eight bytes, beyond the 3 million any
// file may ask for. Tracks of a million one-byte samples each, in files of these sizes.
TEST(MovieCheck, IndexBudget_FollowsTheFilesSize) {
  struct Case {
    int tracks;
    std::uint64_t mediaBytes;
    std::optional<Refusal> expected;
  };
  const Case cases[] = {
      {3, 3'000'000, std::nullopt},                // within what any file may ask
      {4, 4'000'000, Refusal::indexOverBudget},    // a byte an entry
      {4, 31'900'000, Refusal::indexOverBudget},   // a little under eight bytes an entry
      {4, 32'100'000, std::nullopt},               // eight bytes an entry
      {10, 12'000'000, Refusal::indexOverBudget},  // 1.2 bytes an entry
      {10, 80'100'000, std::nullopt},              // eight bytes an entry
      {2, 1'500'000, Refusal::samplesBeyondFile},  // fewer bytes than samples
  };
  TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.tracks) + " tracks in " + std::to_string(c.mediaBytes));
    const fs::path file = tree.at("MVI_0001.MOV");
    testing::HostileFiles::claimingMovie(file, c.tracks, 1'000'000, c.mediaBytes);
    EXPECT_EQ(checkPath(file), c.expected);
  }
}

// A movie box past 32 MiB is taken while the media beside it is at least a quarter of its size.
TEST(MovieCheck, LargeMovieBox_IsTakenBesideItsMedia) {
  const std::uint64_t movieBytes = 40ULL << 20;
  struct Case {
    std::uint64_t mediaBytes;
    std::optional<Refusal> expected;
  };
  const Case cases[] = {
      {movieBytes / 4 + 1024, std::nullopt},
      {movieBytes / 4 - 1024, Refusal::movieBoxTooLarge},
      {0, Refusal::movieBoxTooLarge},
  };
  TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mediaBytes);
    const std::string header = fullBox("mvhd", std::string(96, '\0'));
    const std::string fileType = box("ftyp", "qt  " + bigEndian(0, 4) + "qt  ");
    // The movie box's header, its movie header and a 'free' box whose body is a hole; the
    // media data follows it as a hole too.
    const std::string head = fileType + bigEndian(movieBytes, 4) + "moov" + header +
                             bigEndian(movieBytes - 8 - header.size(), 4) + "free";
    const fs::path file = tree.writeFile("C0001.MOV", head);
    const std::uint64_t mediaAt = fileType.size() + movieBytes;
    std::uint64_t size = mediaAt;
    if (c.mediaBytes > 0) {
      size += 8 + c.mediaBytes;
      const std::string media = bigEndian(8 + c.mediaBytes, 4) + "mdat";
      const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, media.data(), media.size(), static_cast<off_t>(mediaAt)),
                static_cast<ssize_t>(media.size()));
      ::close(fd);
    }
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(size)), 0);
    EXPECT_EQ(checkPath(file), c.expected);
  }
}

// The movie box is taken up to 32 MiB, as the timecode readers take it.
TEST(MovieCheck, MovieBoxOfAtMost32MiB) {
  TempTree tree;
  for (std::uint64_t payload : {MovieCheck::kLargestMovieBox, MovieCheck::kLargestMovieBox + 1}) {
    SCOPED_TRACE(payload);
    const fs::path file = tree.at("C0001.MOV");
    testing::HostileFiles::largeMovieBox(file, payload);
    std::optional<Refusal> expected;
    if (payload > MovieCheck::kLargestMovieBox) expected = Refusal::movieBoxTooLarge;
    EXPECT_EQ(checkPath(file), expected);
  }
}

// A file that fails the check is one no demuxer reads, whichever opens it.
TEST(MovieCheck, RefusedFiles_AreOnesNoDemuxerReads) {
  TempTree tree;
  const fs::path file = tree.at("MVI_0001.MOV");
  testing::HostileFiles::claimingMovie(file, 1, 10'000'000);
  FfmpegInput::FileReader reader(file);
  int status = 0;
  EXPECT_FALSE(FfmpegInput::openDemuxer(reader.get(), file.string(), {}, status));
  EXPECT_EQ(status, AVERROR_INVALIDDATA);
  EXPECT_FALSE(AssetProbe::open(file));
}

// A read that fails while the check walks is a file that cannot be checked.
TEST(MovieCheck, FailedRead_IsRefused) {
  class Failing : public ByteSource {
   public:
    std::uint64_t size() const override { return 1 << 20; }
    std::optional<std::size_t> read(std::uint64_t, std::span<std::byte>) override {
      return std::nullopt;
    }
  };
  Failing failing;
  EXPECT_EQ(MovieCheck::check(failing), Refusal::unreadable);
}

}  // namespace
}  // namespace ardentwick
