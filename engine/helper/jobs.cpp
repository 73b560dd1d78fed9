#include "engine/helper/jobs.h"

#include <array>

#include "engine/sources/media_probe.h"
#include "engine/timecode/audio_loader.h"

namespace ardentwick::ReaderJobs {

namespace {

const std::array kJobs = {
    Helper::JobEntry{MediaProbe::kJobName, MediaProbe::runJob},
    Helper::JobEntry{AudioLoader::kSignalJobName, AudioLoader::runSignalJob},
};

}  // namespace

std::span<const Helper::JobEntry> all() { return kJobs; }

}  // namespace ardentwick::ReaderJobs
