#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>

#include "engine/platform/file_calls.h"
#include "engine/project/project_state.h"

// A project record file read from a drive in steps, never held whole, with the XXH64 of its
// bytes: what tells one drive's record from another's without decoding it again.
namespace ardentwick::ProjectStore {

// The file's record and the XXH64 of its bytes. Throws the reading error (a file past
// kMaxRecordBytes is refused before a byte of it is read) or ProjectDecodingError.
std::pair<ProjectState, std::uint64_t> decodeFile(const std::filesystem::path& file,
                                                  FileCalls& calls);

// The XXH64 of a record file's bytes, read as decodeFile reads them.
std::uint64_t digestOf(const std::filesystem::path& file, FileCalls& calls);

}  // namespace ardentwick::ProjectStore
