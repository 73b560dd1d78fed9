/*
 * Builds the file results and offload summaries that the report tests feed to the writers. The
 * file helpers all start from copiedFile and add what went wrong, and summaryWith wraps the
 * results in a summary with fixed names and times. Expected file names, dates and durations in the
 * tests rest on these values, so changing one here breaks expectations elsewhere.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/copy/copy_types.h"
#include "engine/offload/offload_summary.h"
#include "engine/platform/date.h"

namespace ardentwick::testing {

inline Date at(const char* iso) { return dates::parseIso8601(iso).value(); }

// A file copied to every destination with this hash.
inline FileResult copiedFile(std::string path, std::int64_t size, std::uint64_t hash,
                             Date modified = at("2024-05-01T09:00:00Z")) {
  FileResult result;
  result.file = SourceFile{std::move(path), size, modified};
  result.xxh64 = hash;
  return result;
}

// A file the engine could not read from the card: no hash, failed everywhere.
inline FileResult unreadableFile(std::string path, std::int64_t size,
                                 const std::vector<std::filesystem::path>& destinations) {
  // The hash of 0 is a filler that a computed digest could equal; what marks the file as unread is
  // the problem recorded for each destination.
  FileResult result = copiedFile(std::move(path), size, 0);
  for (const auto& destination : destinations) {
    result.failedDestinations.push_back(destination);
    result.problems[destination] = FileProblem::unreadable;
  }
  return result;
}

// A file that reached some destinations and failed to verify on one.
inline FileResult mismatchedFile(std::string path, std::int64_t size, std::uint64_t hash,
                                 const std::filesystem::path& destination) {
  // The hash stays, since this file was read and the failure lies with the copy.
  FileResult result = copiedFile(std::move(path), size, hash);
  result.failedDestinations.push_back(destination);
  result.problems[destination] = FileProblem::mismatch;
  return result;
}

// Verified stays true for an empty list and turns false once any file has a failed destination.
// Day, group and card give the report name Day03_2024-05-01_A-Cam_Card02.
inline OffloadSummary summaryWith(std::vector<FileResult> files) {
  OffloadSummary summary;
  summary.projectName = "Northern Lights";
  summary.day = "Day03_2024-05-01";
  summary.group = "A-Cam";
  summary.card = "Card02";
  summary.cardType = CardType::sony;
  summary.sourceVolumeName = "Untitled";
  summary.destinations = {"Shuttle A", "Backup B"};
  summary.startedAt = at("2024-05-01T14:03:07Z");
  summary.finishedAt = at("2024-05-01T14:25:59Z");
  summary.verified = true;
  // Has to run before the list is moved into the summary below, which leaves the parameter without
  // its contents.
  for (const FileResult& file : files) {
    if (!file.failedDestinations.empty()) summary.verified = false;
  }
  summary.files = std::move(files);
  return summary;
}

// `count` plainly copied files named clip0001.mov, clip0002.mov, …
inline std::vector<FileResult> numberedFiles(int count) {
  std::vector<FileResult> files;
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "clip%04d.mov", i);
    // Sizes and hashes grow with the number, so rows can be told apart: clip0003.mov has 3000000
    // bytes and the hash 0x3000. The LL suffix makes the product 64 bits wide, which int would
    // overflow from file 2148 on.
    files.push_back(copiedFile(name, 1000000LL * i, 0x1000ULL * static_cast<unsigned>(i)));
  }
  return files;
}

}  // namespace ardentwick::testing
