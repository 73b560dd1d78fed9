#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/platform/date.h"

namespace ardentwick {

// Which prefix the new-project sheet offers. Stored by its raw text.
enum class ProjectNamingStyle { date, jobNumber };

namespace ProjectNamingStyles {

inline constexpr std::array<ProjectNamingStyle, 2> kAllCases = {ProjectNamingStyle::date,
                                                                ProjectNamingStyle::jobNumber};

const char* toRaw(ProjectNamingStyle style);
// Exactly "date" or "jobNumber"; anything else is nothing.
std::optional<ProjectNamingStyle> fromRaw(std::string_view raw);

}  // namespace ProjectNamingStyles

// The prefixes offered for a project's name. Layout::sanitizeProjectName, which makes the
// whole name safe for a folder, is defined with these in project_naming.cpp.
namespace ProjectNaming {

// The local date (process time zone) as "yyyy-MM-dd", then "_".
std::string datePrefix(Date date);

// The prefix trimmed of spaces and tabs (not newlines), the number with at least four
// digits, then "_": JOB0042_.
std::string jobPrefix(std::string_view prefix, std::int64_t number);

// The ASCII digits that follow the prefix (compared without regard to case) at the start of
// the name; both are trimmed first. Nothing when there are none or they do not fit 64 bits.
std::optional<std::int64_t> jobNumber(std::string_view name, std::string_view prefix);

}  // namespace ProjectNaming
}  // namespace ardentwick
