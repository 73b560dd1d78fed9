#pragma once

#include <filesystem>
#include <string>

#include "engine/offload/offload_summary.h"

namespace ardentwick::MHLWriter {

// The hash list (version 1.1) of a card half: creator, start and finish, then one block per
// file with its path, size, modification time and XXH64. Files the engine could not read have
// no hash and are left out. Pure.
std::string xml(const OffloadSummary& summary);

// Stores the hash list in `folder` (a project's reports folder, created as
// ReportWriter::createFolder does when missing) as "<base>.mhl", or "<base> (n).mhl"
// when that name is taken; never replaces a file and leaves nothing behind when it fails.
// Returns the file written; throws PosixError.
std::filesystem::path write(const OffloadSummary& summary, const std::filesystem::path& folder);

}  // namespace ardentwick::MHLWriter
