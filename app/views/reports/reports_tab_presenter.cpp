/*
 * Makes the reports table's decisions as free functions without state: the look of its columns,
 * the texts of dates and sizes, and what a click does. A click goes through actedOn first, and its
 * result feeds menu, where an empty list gives an empty menu.
 */
#include "app/views/reports/reports_tab_presenter.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <memory>

#include "engine/offload/transfer_text.h"

namespace ardentwick::ReportsTab {

ColumnLook column(Column column) {
  switch (column) {
    case Column::date:
      return {"Date", 150, 180, false};
    case Column::card:
      return {"Card", 180, 280, false};
    case Column::size:
      return {"Size", 70, 90, true};
  }
  return {"", 0, 0, false};
}

QString dateText(Date date, const std::string& locale, const std::string& timeZone) {
  const icu::Locale where =
      locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
      icu::DateFormat::kMedium, icu::DateFormat::kShort, where));
  if (!format) return {};
  if (!timeZone.empty()) {
    // The format takes ownership of the zone. For a name ICU does not know, createTimeZone gives
    // its unknown zone, which behaves as GMT, and not null.
    format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
  }
  // ICU's UDate counts milliseconds as a double, so finer fractions of the date are cut off here.
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
  icu::UnicodeString text;
  format->format(static_cast<UDate>(milliseconds), text);
  std::string utf8;
  text.toUTF8String(utf8);
  return QString::fromStdString(utf8);
}

QString sizeText(std::int64_t bytes) { return QString::fromStdString(TransferText::size(bytes)); }

std::vector<std::filesystem::path> actedOn(const std::set<std::filesystem::path>& selection,
                                           const std::optional<std::filesystem::path>& clicked) {
  if (!clicked) return {};
  // The result is in path order, not in the table's. With a, b and c selected, a click on b gives
  // all three and a click on d gives d alone.
  if (selection.count(*clicked) > 0) return {selection.begin(), selection.end()};
  return {*clicked};
}

std::vector<MenuEntry> menu(const std::vector<std::filesystem::path>& reports) {
  if (reports.empty()) return {};
  return {{QString::fromUtf8(kOpen), MenuAction::open},
          {QString::fromUtf8(kShowInFileManager), MenuAction::showInFileManager}};
}

}  // namespace ardentwick::ReportsTab
