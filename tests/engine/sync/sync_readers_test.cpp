#include "engine/sync/sync_readers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/log.h"
#include "engine/timecode/asset_probe.h"
#include "tests/support/bounded_run.h"
#include "tests/support/fixtures.h"
#include "tests/support/hostile_files.h"
#include "tests/support/long_takes.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
namespace HostileFiles = testing::HostileFiles;
using testing::TempTree;

struct Case {
  const char* name;
  const char* file;
  std::function<void(const fs::path&)> write;
};

// What the sync's probe gave when it read the file in its own process.
MediaFacts inProcess(const fs::path& file) {
  std::optional<AssetProbe> asset = AssetProbe::open(file);
  if (!asset) return {};
  MediaFacts facts;
  std::optional<double> duration = asset->duration();
  if (duration && std::isfinite(*duration) && *duration > 0) facts.duration = *duration;
  facts.audioChannelCount = asset->audioChannelCount();
  return facts;
}

void longTake(const fs::path& file, double seconds) {
  testing::LongTakes::Layout layout;
  layout.seconds = seconds;
  layout.rateNumerator = 60;
  layout.rateDenominator = 1;
  layout.pcmTracks = 1;
  testing::LongTakes::write(file, layout);
}

// Clips as cameras and recorders make them keep the answer they had when read in the sync's own
// process, a twelve-hour take's long sample tables included, and the sync's process spends
// nothing past its bound on them.
TEST(MediaReaders, Probe_ReadsRealClipsInAHelperWithTheirOwnAnswer) {
  const std::vector<Case> cases = {
      {"a 2 s clip with a tone", "A001C001.MOV",
       [](const fs::path& file) {
         testing::ClipOptions options;
         options.durationSeconds = 2.0;
         options.audio = true;
         testing::makeClip(file, options);
       }},
      {"a minute of two-channel 24-bit sound", "T001.WAV",
       [](const fs::path& file) { HostileFiles::pcmSound(file, 2, 48000, 24, 60 * 48000 * 6); }},
      {"twelve hours of 60p with one PCM track", "A001C002.MOV",
       [](const fs::path& file) { longTake(file, 12 * 3600); }},
  };
  TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = tree.at(c.file);
    c.write(file);
    const MediaFacts expected = inProcess(file);
    ASSERT_GT(expected.duration, 0);
    ASSERT_GT(expected.audioChannelCount, 0);
    const testing::BoundedRun run = testing::runBounded([&] {
      MediaReaders readers;
      return readers.probe(file) == expected ? 0 : 1;
    });
    RecordProperty(c.name, run.describe());
    EXPECT_TRUE(run.within(0)) << run.describe();
  }
}

// Files whose headers drive the demuxers for seconds and through gigabytes: the helper is
// stopped at its limits and the file gives what a file that does not read gives (no length, no
// sound), with the reason in the log, while the sync's own process stays within its bound.
TEST(MediaReaders, Probe_AFileThatOutrunsTheHelpersLimitsGivesNothingKnownAndIsLogged) {
  const std::vector<Case> cases = {
      {"1,000 empty tracks and 10,000 empty fragments", "C0003.MOV",
       [](const fs::path& file) { HostileFiles::emptyFragmentsMovie(file); }},
      {"1,000 empty tracks and 100,000 empty fragments", "C0004.MOV",
       [](const fs::path& file) { HostileFiles::emptyFragmentsMovie(file, 1000, 100'000); }},
      {"the same without its leading ftyp", "C0005.MOV",
       [](const fs::path& file) { HostileFiles::emptyFragmentsMovie(file, 1000, 100'000, false); }},
      {"1,000 tracks and a segment index of 65,535 references", "C0006.MOV",
       [](const fs::path& file) { HostileFiles::segmentIndexMovie(file); }},
      {"MXF of 100,000 metadata sets", "C0007.MXF",
       [](const fs::path& file) { HostileFiles::manyMetadataSetsMxf(file); }},
      {"a packet table of 11 million packets named .WAV", "T003.WAV",
       [](const fs::path& file) { HostileFiles::zeroPacketTableCaf(file); }},
  };
  // 11,000,000 packets of 1,024 frames at 48 kHz.
  const double cafSeconds = 11'000'000.0 * 1024 / 48000;
  TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = tree.at(c.file);
    c.write(file);
    const testing::BoundedRun run = testing::runBounded(
        [&] {
          auto log = std::make_shared<MemoryLogSink>();
          setLogSink(log);
          MediaReaders readers;
          const MediaFacts facts = readers.probe(file);
          // The packet table costs seconds to walk but is honest about its length: where the
          // helper walks it within its limits (unsanitized builds), it gives what the header
          // states.
          if (std::string_view(c.file) == "T003.WAV" && facts.audioChannelCount == 2 &&
              std::abs(facts.duration - cafSeconds) < 0.01) {
            return 0;
          }
          if (facts != MediaFacts{}) return 1;
          for (const LogRecord& record : log->records()) {
            if (record.message.find(file.string()) != std::string::npos &&
                record.message.find("limit") != std::string::npos) {
              return 0;
            }
          }
          return 2;  // stopped, but nobody was told why
        },
        std::chrono::seconds(120));
    RecordProperty(c.name, run.describe());
    EXPECT_TRUE(run.within(0)) << run.describe();
  }
}

}  // namespace
}  // namespace ardentwick
