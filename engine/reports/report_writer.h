#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/offload/offload_summary.h"
#include "engine/platform/file_calls.h"

namespace ardentwick::ReportWriter {

// Writes the enabled reports of one card half into the reports folder of every project root:
// per root the hash list first, then the PDF. Every failure is logged (category "reports")
// and never stops the other report or root. Returns the files written, in writing order.
std::vector<std::filesystem::path> writeAll(const OffloadSummary& summary,
                                            const std::vector<std::filesystem::path>& projectRoots,
                                            bool pdf, bool mhl);

// The same, but only the reports a root's folder lacks: a report counts as there under its
// own name or a numbered one ("name (2).pdf"). For a half whose finish step was interrupted
// between its record and its reports: the temporary files the interrupted writes left go
// first (removeAbandonedTemporaries).
std::vector<std::filesystem::path> writeMissing(
    const OffloadSummary& summary, const std::vector<std::filesystem::path>& projectRoots, bool pdf,
    bool mhl);

// How many of the enabled reports the roots' folders lack, counted as writeMissing does.
std::size_t countMissing(const OffloadSummary& summary,
                         const std::vector<std::filesystem::path>& projectRoots, bool pdf,
                         bool mhl);

// Creates a project's reports folder (<project root>/00_Docs/Offload Reports) and its missing
// parents below the project root, syncing each new folder's parent so the names last. The
// project root must exist and is never created, and no folder is reached through a link
// below it. An existing folder is fine; a file or link in the way fails. Throws PosixError.
void createFolder(const std::filesystem::path& folder, FileCalls& calls = systemFileCalls());

// Removes the temporary files of report writes that no running write owns from a reports
// folder: those a killed program left (their process no longer runs) and those of this
// process whose write is over, once they have long been left (TemporaryFiles::mayRemove). A
// write in progress, here or in another running process, keeps its file. Failures are
// ignored. Returns the files removed.
std::vector<std::filesystem::path> removeAbandonedTemporaries(const std::filesystem::path& folder,
                                                              FileCalls& calls = systemFileCalls());
// The same in the reports folder of every project root.
std::vector<std::filesystem::path> removeAbandonedTemporaries(
    const std::vector<std::filesystem::path>& projectRoots);

// Stores a new report in an existing folder without ever replacing a file: the bytes go to a
// hidden temporary file, are synced, and the file is moved to `fileName`, or when that is
// taken to "name (2).ext", "name (3).ext"…, before the folder is synced. On any failure
// nothing of this write is left behind. Returns the path written; throws PosixError.
std::filesystem::path storeNew(const std::filesystem::path& folder, const std::string& fileName,
                               std::string_view bytes, FileCalls& calls = systemFileCalls());

}  // namespace ardentwick::ReportWriter
