#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The cards of the day, written onto mounted images with the ffmpeg command as the cameras and
// the recorder would have left them.
namespace ardentwick::testing {

// A cinema camera's card: `clips` clips with a timecode track and the camera's make and model,
// the XML the camera writes beside each clip, and one photo numbered `photo`. `reel` names the
// clips ("A001" gives A001C001.MOV, …). Returns every file written, relative to the root,
// sorted.
std::vector<std::string> writeCameraCard(const std::filesystem::path& root, const std::string& reel,
                                         int clips, const std::string& model, int photo);

// A sound recorder's card: Broadcast WAV takes whose originator is the recorder and whose time
// reference is the take's timecode. Returns every file written, relative to the root, sorted.
std::vector<std::string> writeSoundCard(const std::filesystem::path& root, int takes);

}  // namespace ardentwick::testing
