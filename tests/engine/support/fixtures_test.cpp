/*
 * Checks that the media fixtures really carry the metadata other tests would ask of them. Clips
 * and stills are written into a temporary tree and read back with separate command-line tools
 * (ffprobe, exiv2, heif-info), so a fixture is not judged by the code that wrote it. The last test
 * covers the failure path: a command that fails must surface as an exception holding its output.
 */
#include "tests/support/fixtures.h"

#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace ardentwick::testing {
namespace {

// Asks for just the container tags, the stream types and codec tags, and the timecode tag. A
// failing ffprobe throws here instead of yielding JSON to parse.
nlohmann::json probeClip(const std::filesystem::path& clip) {
  return nlohmann::json::parse(
      runCommandOrThrow({"ffprobe", "-v", "error", "-show_entries",
                         "format_tags:stream=codec_type,codec_tag_string:stream_tags=timecode",
                         "-of", "json", clip.string()}));
}

// A stream without a codec type counts as an empty string, so it matches no named type and does
// not throw.
int streamsOfType(const nlohmann::json& probe, const std::string& type) {
  int count = 0;
  for (const auto& stream : probe["streams"]) {
    count += stream.value("codec_type", "") == type ? 1 : 0;
  }
  return count;
}

TEST(Fixtures, MakeClip_WritesTheRequestedTagsTracksAndTimecode) {
  struct Case {
    const char* name;
    ClipOptions options;
    // The two tag styles store the make and model under different keys, so each case names the
    // keys to look up.
    const char* makeKey;
    const char* modelKey;
  };
  const Case cases[] = {
      {"quicktime keys, timecode, audio",
       {1.0, "25", "01:00:00:00", "ARRI", "ALEXA 35", MakeModelTags::quickTimeKeys, true},
       "com.apple.quicktime.make",
       "com.apple.quicktime.model"},
      {"user data, no timecode, no audio",
       {0.5, "24000/1001", std::nullopt, "Sony", "ILME-FX6", MakeModelTags::userData, false},
       "make",
       "model"},
  };
  TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto clip = tree.at(std::string(c.name) + ".mov");
    makeClip(clip, c.options);
    const nlohmann::json probe = probeClip(clip);
    // A clip without container tags gives an empty object, so the lookups below fail as plain
    // mismatches and not as JSON exceptions.
    const nlohmann::json tags = probe["format"].value("tags", nlohmann::json::object());
    EXPECT_EQ(tags.value(c.makeKey, ""), *c.options.make);
    EXPECT_EQ(tags.value(c.modelKey, ""), *c.options.model);
    EXPECT_EQ(streamsOfType(probe, "video"), 1);
    EXPECT_EQ(streamsOfType(probe, "audio"), c.options.audio ? 1 : 0);
    // The timecode track is the one data stream expected, so a clip without timecode must have
    // none.
    EXPECT_EQ(streamsOfType(probe, "data"), c.options.timecode ? 1 : 0);
    for (const auto& stream : probe["streams"]) {
      if (stream.value("codec_tag_string", "") == "tmcd") {
        EXPECT_EQ(stream["tags"].value("timecode", ""), *c.options.timecode);
      }
    }
  }
}

TEST(Fixtures, StillImages_CarryExifMakeAndModel) {
  TempTree tree;
  const auto jpeg = tree.at("IMG_0001.JPG");
  makeJpeg(jpeg);
  setExifMakeAndModel(jpeg, "Canon", "Canon EOS R5");
  const auto heic = tree.at("IMG_0002.HEIC");
  makeHeic(heic, "Apple", "iPhone 15 Pro");

  const struct {
    std::filesystem::path image;
    const char* make;
    const char* model;
  } cases[] = {{jpeg, "Canon", "Canon EOS R5"}, {heic, "Apple", "iPhone 15 Pro"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image.string());
    // The output is the bare value and a newline; comparing it whole also catches stray padding or
    // a second value.
    EXPECT_EQ(runCommandOrThrow({"exiv2", "-q", "-K", "Exif.Image.Make", "-P", "v", c.image}),
              std::string(c.make) + "\n");
    EXPECT_EQ(runCommandOrThrow({"exiv2", "-q", "-K", "Exif.Image.Model", "-P", "v", c.image}),
              std::string(c.model) + "\n");
  }
  EXPECT_NE(runCommandOrThrow({"heif-info", heic.string()}).find("image/heic"), std::string::npos);
}

TEST(Fixtures, FailingCommand_ThrowsWithItsOutput) {
  TempTree tree;
  try {
    makeClip(tree.at("missing/folder/clip.mov"));
    FAIL() << "expected CommandFailed";
  } catch (const CommandFailed& error) {
    EXPECT_NE(std::string(error.what()).find("ffmpeg"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos)
        << error.what();
  }
  // 127 is the shell convention for a command that was not found. runCommand reports it as an exit
  // code and does not throw.
  EXPECT_EQ(runCommand({"no-such-program-here"}).exitCode, 127);
}

}  // namespace
}  // namespace ardentwick::testing
