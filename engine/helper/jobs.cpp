#include "engine/helper/jobs.h"

namespace ardentwick::ReaderJobs {

// No reader runs in the helper yet.
std::span<const Helper::JobEntry> all() { return {}; }

}  // namespace ardentwick::ReaderJobs
