#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/copy/copy_types.h"

namespace ardentwick {

// A file that did not copy and verify on some drives, with those drives and why.
struct FailedFile {
  std::string path;                 // relative to the source root
  std::vector<std::string> drives;  // display names, in the order of the failed destinations
  std::string reason;

  FailedFile() = default;
  FailedFile(std::string path, std::vector<std::string> drives, std::string reason)
      : path(std::move(path)), drives(std::move(drives)), reason(std::move(reason)) {}

  // One entry per file that failed somewhere, in the order of the result's files. `driveName` names
  // the drive of a failed destination (a card folder).
  static std::vector<FailedFile> list(
      const CardCopyResult& result,
      const std::function<std::string(const std::filesystem::path&)>& driveName);

  friend bool operator==(const FailedFile&, const FailedFile&) = default;
};

}  // namespace ardentwick
