#pragma once

#include <span>

#include "engine/platform/helper_process.h"

// The jobs of the reader helper (ardentwick-reader). A reader moves into the helper by adding
// one line to the table in jobs.cpp (its job's name and a function taking the request's bytes
// and descriptors) and calling Helper::sharedPool().call() with that name where it ran the
// reader before; the reader's code itself stays where it is and is called by the job.
namespace ardentwick::ReaderJobs {

std::span<const Helper::JobEntry> all();

}  // namespace ardentwick::ReaderJobs
