#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "engine/platform/date.h"
#include "engine/project/project_naming.h"

namespace ardentwick {

class AppSettings;

// The name a new project is offered with, shared by the new-project sheet and the settings
// window's job-number row.
namespace NewProjectNames {

// The job number after `last`; none after the largest 64-bit number, which has no successor.
std::optional<std::int64_t> nextJobNumber(std::int64_t last);

// What an entered next job number stores as the last one: n − 1, and 0 for n of 1 or less.
std::int64_t lastJobNumberFor(std::int64_t next);

// The beginning of a new project's name in a naming style, read from the settings at each call:
// today's date ("2025-03-07_") or the job prefix with the next job number ("QOVA0018_").
// With no next job number the job prefix is offered alone, trimmed, without number or "_".
QString prefix(const AppSettings& settings, ProjectNamingStyle style, Date today);

// The text without spaces (every space separator) and tabs at either end; line breaks stay.
QString trimmedBlanks(const QString& text);

}  // namespace NewProjectNames
}  // namespace ardentwick
