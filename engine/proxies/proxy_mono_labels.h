#pragma once

#include <optional>
#include <string>
#include <vector>

// FFmpeg's movie writer leaves out the layout of every mono track of a movie with several (it
// takes them for the channels of one sound); these give each its Mono label back, in the movie
// box the writer puts last in the file.
namespace ardentwick::ProxyMonoLabels {

// The movie box `moov` with a Mono 'chan' box added to the sample entry of every sound track
// that `mono` names (by its place among the sound tracks) and whose entry has none; nothing
// when nothing changed or the box is not laid out as the writer lays it out.
std::optional<std::string> withMonoLabels(std::string moov, const std::vector<bool>& mono);

// Labels the sound tracks `mono` names in the finished movie open at `fd` (read and written),
// when at least two are mono. Throws ProxyError::failed with the system's text when the file
// cannot be read or written.
void label(int fd, const std::vector<bool>& mono);

}  // namespace ardentwick::ProxyMonoLabels
