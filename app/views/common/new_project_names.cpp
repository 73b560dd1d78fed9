/*
 * Builds the beginning of a new project's name from the date or from a job prefix and number.
 * prefix() chooses by naming style and takes the stored last number through nextJobNumber();
 * lastJobNumberFor() goes the other way. Nothing here writes the settings, so asking for a name
 * uses up no number.
 */
#include "app/views/common/new_project_names.h"

#include <limits>
#include <string>

#include "app/services/app_settings.h"

namespace ardentwick::NewProjectNames {

namespace {

QString text(const std::string& bytes) { return QString::fromUtf8(bytes.data(), bytes.size()); }

bool isBlank(QChar character) {
  return character == u'\t' || character.category() == QChar::Separator_Space;
}

}  // namespace

std::optional<std::int64_t> nextJobNumber(std::int64_t last) {
  if (last == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
  return last + 1;
}

// An entered 18 is stored as 17, which offers 18 again; 1, 0 and negative numbers store 0, which
// offers 1.
std::int64_t lastJobNumberFor(std::int64_t next) { return next > 1 ? next - 1 : 0; }

QString prefix(const AppSettings& settings, ProjectNamingStyle style, Date today) {
  switch (style) {
    case ProjectNamingStyle::date:
      return text(ProjectNaming::datePrefix(today));
    case ProjectNamingStyle::jobNumber:
      break;
  }
  const std::string jobPrefix = settings.jobPrefix().toStdString();
  if (std::optional<std::int64_t> next = nextJobNumber(settings.lastJobNumber())) {
    return text(ProjectNaming::jobPrefix(jobPrefix, *next));
  }
  return trimmedBlanks(settings.jobPrefix());
}

QString trimmedBlanks(const QString& text) {
  qsizetype first = 0;
  qsizetype end = text.size();
  while (first < end && isBlank(text.at(first))) ++first;
  while (end > first && isBlank(text.at(end - 1))) --end;
  return text.mid(first, end - first);
}

}  // namespace ardentwick::NewProjectNames
