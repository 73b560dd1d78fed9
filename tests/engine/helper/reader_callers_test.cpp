// The readers that call the reader helper: what reaches their callers when the helper cannot read
// a file (the application's words, the raw text in the log), a reply that lies, and a seam's
// failed open.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/ffmpeg_input.h"
#include "engine/platform/error.h"
#include "engine/platform/file_calls.h"
#include "engine/platform/helper_process.h"
#include "engine/platform/log.h"
#include "engine/platform/reader_file.h"
#include "engine/timecode/audio_loader.h"
#include "tests/support/audio_fixture.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

class ReaderCallers : public ::testing::Test {
 protected:
  void SetUp() override {
    ReaderFile::forgetLimitedFiles();
    m_previousSink = setLogSink(m_log);
  }
  void TearDown() override {
    setLogSink(m_previousSink);
    ReaderFile::forgetLimitedFiles();
  }

  std::string logText() const {
    std::string text;
    for (const LogRecord& record : m_log->records()) text += record.message + "\n";
    return text;
  }

  // What a sound load ends with: "signal", or the error's type and text.
  static std::string loadOutcome(const fs::path& file, FileCalls& calls = systemFileCalls()) {
    try {
      SignalRequest request;
      request.sampleRate = 8000;
      AudioLoader::loadSignal(file, request, {}, calls);
      return "signal";
    } catch (const AudioLoadError& error) {
      return std::string("AudioLoadError: ") + error.what();
    } catch (const MediaError& error) {
      return "MediaError from " + error.call() + ": " + error.what();
    } catch (const Error& error) {
      return std::string("Error: ") + error.what();
    }
  }

  TempTree m_tree;
  std::shared_ptr<MemoryLogSink> m_log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> m_previousSink;
};

// A sound file the decoder refuses reaches the sync in the application's words, with the
// decoder's text in the log; before, the decoder's text was all the user saw.
TEST_F(ReaderCallers, SoundLoad_ADamagedFile_IsToldInTheApplicationsWords) {
  // A stereo 16-bit WAV whose data ends 2 bytes into a sample frame: the decoder refuses the
  // last packet.
  const fs::path torn = m_tree.at("torn.wav");
  testing::writeWav(torn, {testing::tone(440, 0.5, 8000), testing::tone(440, 0.5, 8000)}, 8000);
  {
    std::string bytes = m_tree.readFile("torn.wav") + std::string("\x01\x02", 2);
    auto setSize = [&](std::size_t at, std::size_t value) {
      for (int i = 0; i < 4; ++i) bytes[at + std::size_t(i)] = char((value >> (8 * i)) & 0xFF);
    };
    setSize(4, bytes.size() - 8);
    setSize(40, bytes.size() - 44);
    m_tree.writeFile("torn.wav", bytes);
  }
  const fs::path text = m_tree.writeFile("notes.wav", "not a sound file at all");
  for (const fs::path& file : {torn, text}) {
    SCOPED_TRACE(file.filename().string());
    EXPECT_EQ(loadOutcome(file), "AudioLoadError: the file is damaged");
    const std::string log = logText();
    EXPECT_NE(log.find(file.string()), std::string::npos) << log;
    EXPECT_NE(log.find("Invalid data found when processing input"), std::string::npos) << log;
  }
}

// A helper whose reply names another rate than the one asked for gives no signal: its sound
// would be matched as if it were at the rate asked for. The file fails as a damaged one.
TEST_F(ReaderCallers, SoundLoad_AReplyAtAnotherRate_IsAReadFailure) {
  const fs::path wav = m_tree.at("tone.wav");
  testing::writeWav(wav, {testing::tone(440, 2.0, 8000)}, 8000);
  ASSERT_EQ(loadOutcome(wav), "signal");

  Helper::Pool lying(testing::buildRoot() / "helpers" / "ardentwick-test-reader");
  Helper::Pool* previous = ReaderFile::usePool(&lying);
  const std::string outcome = loadOutcome(wav);
  ReaderFile::usePool(previous);
  EXPECT_EQ(outcome, "AudioLoadError: the file is damaged");
  EXPECT_NE(logText().find("a short message from the helper"), std::string::npos) << logText();
}

// A failed open reports the seam's error, not whatever errno holds on the thread that opened.
TEST_F(ReaderCallers, SoundLoad_AFailedOpen_ReportsTheSeamsError) {
  const fs::path wav = m_tree.at("tone.wav");
  testing::writeWav(wav, {testing::tone(440, 0.5, 8000)}, 8000);
  for (int error : {EACCES, EIO}) {
    SCOPED_TRACE(error);
    FaultInjectingFileCalls calls;
    calls.add({FaultInjectingFileCalls::Operation::open, "tone.wav", error, 0, 1});
    try {
      SignalRequest request;
      AudioLoader::loadSignal(wav, request, {}, calls);
      ADD_FAILURE() << "loaded";
    } catch (const MediaError& failure) {
      EXPECT_EQ(failure.call(), "read");
      EXPECT_EQ(failure.code(), AVERROR(error));
    }
  }
}

}  // namespace
}  // namespace ardentwick
