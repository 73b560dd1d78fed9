#pragma once

#include <span>

#include "engine/platform/helper_process.h"

// The jobs of the reader helper (ardentwick-reader). A reader moves into the helper in two files:
// its own, which gains the job (a function taking the request's bytes and descriptors and
// calling the reader's code, which stays where it is) and calls it through ReaderFile::call
// (engine/platform/reader_file.h, which opens the file, sizes the limits and words the failure),
// and this table in jobs.cpp, which gains the job's line.
namespace ardentwick::ReaderJobs {

std::span<const Helper::JobEntry> all();

}  // namespace ardentwick::ReaderJobs
