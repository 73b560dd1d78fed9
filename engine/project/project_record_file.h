#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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

// What names this process as the writer of a record's temporary file, in the file's name
// (".project.json.<pid>-<start>-<random>-<count>.tmp"): its process id and its start time in
// clock ticks after the system's boot, which tells it from a later process given the same id.
std::string writerTag();

// Removes from a root's record folder the temporary files of record saves whose writer no
// longer runs, as a killed save leaves them, by TemporaryFiles::mayRemove:
// - a name carrying its writer: its writer is gone from here when no process of that id runs,
//   or the one that does started at another time than the writer; its file then goes once it
//   has long been left. This process's own, and any other running writer's, stay.
// - a name of the earlier form, without its writer: only when it was last written (or made)
//   well before this system started, so that no process running now can be writing it.
// Only regular files of those exact name forms are removed; failures are ignored. Returns the
// files removed.
std::vector<std::filesystem::path> removeAbandonedTemporaries(const std::filesystem::path& root,
                                                              FileCalls& calls);

}  // namespace ardentwick::ProjectStore
