#include "engine/helper/jobs.h"

#include <array>

#include "engine/proxies/proxy_job.h"
#include "engine/sources/media_probe.h"

namespace ardentwick::ReaderJobs {

namespace {

const std::array kJobs = {
    Helper::JobEntry{MediaProbe::kJobName, MediaProbe::runJob},
    Helper::JobEntry{ProxyJob::kJobName, ProxyJob::run},
};

}  // namespace

std::span<const Helper::JobEntry> all() { return kJobs; }

}  // namespace ardentwick::ReaderJobs
