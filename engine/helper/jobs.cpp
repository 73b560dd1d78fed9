#include "engine/helper/jobs.h"

#include <array>

#include "engine/sources/media_probe.h"
#include "engine/sync_output/template_sequence.h"

namespace ardentwick::ReaderJobs {

namespace {

const std::array kJobs = {
    Helper::JobEntry{MediaProbe::kJobName, MediaProbe::runJob},
    Helper::JobEntry{TemplateSequence::kJobName, TemplateSequence::runJob},
};

}  // namespace

std::span<const Helper::JobEntry> all() { return kJobs; }

}  // namespace ardentwick::ReaderJobs
