#include "engine/helper/jobs.h"

#include <array>

#include "engine/sources/media_probe.h"
#include "engine/timecode/asset_probe.h"

namespace ardentwick::ReaderJobs {

namespace {

const std::array kJobs = {
    Helper::JobEntry{MediaProbe::kJobName, MediaProbe::runJob},
    Helper::JobEntry{AssetProbeJob::kJobName, AssetProbeJob::runJob},
};

}  // namespace

std::span<const Helper::JobEntry> all() { return kJobs; }

}  // namespace ardentwick::ReaderJobs
