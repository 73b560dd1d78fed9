#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/date.h"

namespace ardentwick {

// One saved PDF report of a project drive.
struct ReportEntry {
  std::filesystem::path url;
  Date date{};            // creation time, else modification time, else the distant past
  std::int64_t size = 0;  // bytes; 0 when unknown

  const std::filesystem::path& id() const { return url; }
  // The short label of the file name, as ReportList::cardLabel makes it.
  std::string card() const;

  friend bool operator==(const ReportEntry&, const ReportEntry&) = default;
};

// Lists the saved reports of a project drive, newest first, with short labels. Never throws.
namespace ReportList {

// The PDF files directly in the root's reports folder (hidden entries and anything not a
// regular file left out), in display order; empty when the folder cannot be listed.
std::vector<ReportEntry> list(const std::filesystem::path& projectRoot);

// Newest first; equal dates by file name descending, letter case ignored and runs of digits
// compared by value. Stable.
std::vector<ReportEntry> sorted(std::vector<ReportEntry> entries);

// "Day03_2024-05-01_A-Cam_Card02_Photos (2).pdf" → "Day03, A-Cam, Card02, photos"; a name of
// another form is shown without its extension.
std::string cardLabel(std::string_view fileName);

}  // namespace ReportList
}  // namespace ardentwick

template <>
struct std::hash<ardentwick::ReportEntry> {
  size_t operator()(const ardentwick::ReportEntry& entry) const noexcept {
    size_t seed = std::filesystem::hash_value(entry.url);
    seed ^= std::hash<std::int64_t>{}(entry.date.time_since_epoch().count()) +
            0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    seed ^=
        std::hash<std::int64_t>{}(entry.size) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
  }
};
