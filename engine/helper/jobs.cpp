/*
 * Holds the fixed table that pairs each job's name with the function that runs it, and hands it
 * out as a read-only view.
 */
#include "engine/helper/jobs.h"

#include <array>

#include "engine/project/project_template.h"
#include "engine/proxies/proxy_job.h"
#include "engine/sources/media_probe.h"
#include "engine/sync_output/template_sequence.h"
#include "engine/timecode/asset_probe.h"
#include "engine/timecode/audio_loader.h"
#include "engine/timecode/ltc_decoder.h"

namespace ardentwick::ReaderJobs {

namespace {

// The array's length follows from its entries, so a new job needs only its own line here.
const std::array kJobs = {
    Helper::JobEntry{MediaProbe::kJobName, MediaProbe::runJob},
    Helper::JobEntry{TemplateSequence::kJobName, TemplateSequence::runJob},
    Helper::JobEntry{ProjectTemplate::kUnpackJob, ProjectTemplate::runUnpackJob},
    Helper::JobEntry{ProxyJob::kJobName, ProxyJob::run},
    Helper::JobEntry{AudioLoader::kSignalJobName, AudioLoader::runSignalJob},
    Helper::JobEntry{AssetProbeJob::kJobName, AssetProbeJob::runJob},
    Helper::JobEntry{LTCDecoder::kJobName, LTCDecoder::runJob},
};

}  // namespace

// The view stays valid while the program runs, since the table has static storage.
std::span<const Helper::JobEntry> all() { return kJobs; }

}  // namespace ardentwick::ReaderJobs
