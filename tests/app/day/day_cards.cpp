/*
 * Builds the contents of two kinds of recording card under a given root folder, with media made by
 * the test fixtures. Both writers create their folders, fill them in a loop numbered from 1 and
 * collect each path relative to the root as they go. They share no state.
 */
#include "tests/app/day/day_cards.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "tests/support/audio_fixture.h"
#include "tests/support/fixtures.h"

namespace ardentwick::testing {

namespace fs = std::filesystem;

namespace {

// The result holds at most 31 characters and anything longer is cut. The photo path with a
// four-digit number takes 26.
std::string numbered(const char* format, int number) {
  char text[32];
  std::snprintf(text, sizeof text, format, number);
  return text;
}

}  // namespace

std::vector<std::string> writeCameraCard(const fs::path& root, const std::string& reel, int clips,
                                         const std::string& model, int photo) {
  std::vector<std::string> written;
  const std::string folder = "CONTENTS/CLIPS001/";
  fs::create_directories(root / folder);
  for (int clip = 1; clip <= clips; ++clip) {
    const std::string name = reel + numbered("C%03d", clip);
    ClipOptions options;
    // Clip 2 gets 01:02:00:00. The number fills the minutes, so clip 59 is the last with a valid
    // timecode.
    options.timecode = numbered("01:%02d:00:00", clip);
    options.make = "Canon";
    options.model = model;
    options.audio = true;
    makeClip(root / (folder + name + ".MOV"), options);
    std::ofstream(root / (folder + name + ".XML"))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ClipMetadata><Device "
           "manufacturer=\"Canon\" "
           "model=\""
        << model << "\"/><Clip name=\"" << name << "\" timecode=\"" << *options.timecode
        << "\"/></ClipMetadata>\n";
    written.push_back(folder + name + ".MOV");
    written.push_back(folder + name + ".XML");
  }
  fs::create_directories(root / "DCIM/100CANON");
  const std::string still = numbered("DCIM/100CANON/IMG_%04d.JPG", photo);
  makeJpeg(root / still);
  written.push_back(still);
  std::sort(written.begin(), written.end());
  return written;
}

std::vector<std::string> writeSoundCard(const fs::path& root, int takes) {
  std::vector<std::string> written;
  fs::create_directories(root / "FOLDER01");
  for (int take = 1; take <= takes; ++take) {
    const std::string name = "FOLDER01/" + numbered("ZOOM%04d.WAV", take);
    // The take starts at 01:0<take>:00:00: its time reference counts samples since midnight.
    const long long reference = (3600LL + 60LL * take) * 48000LL;
    const std::vector<float> sound = tone(400 + 100 * take, 2, 48000, 0.125f);
    // The bext chunk that write_bext turns on carries the originator, time reference and
    // description. The reference was computed at 48000 samples per second, so it must change
    // together with the rate given here.
    makeAudioFile(root / name, {{{sound, sound}, 48000, "pcm_s24le"}}, 0,
                  {"-write_bext", "1", "-metadata", "originator=ZOOM F8n", "-metadata",
                   "time_reference=" + std::to_string(reference), "-metadata",
                   "description=sSCENE=1 sTAKE=" + std::to_string(take), "-f", "wav"});
    written.push_back(name);
  }
  std::sort(written.begin(), written.end());
  return written;
}

}  // namespace ardentwick::testing
