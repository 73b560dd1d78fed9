/*
 * Works out what the start screen shows as plain values, without touching a widget. recentFor and
 * menu form a chain: ids that match no entry give nullopt, and that gives an empty menu. The only
 * state kept between calls is the date formatter, which each thread creates on first use.
 */
#include "app/views/start/start_screen_presenter.h"

#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <system_error>

namespace ardentwick::StartScreen {

namespace fs = std::filesystem;

int listHeight(std::size_t entries) {
  constexpr std::size_t kMaximum = 234;
  // Three entries give 3 * 52 + 16 = 172 and four give 224; five would give 276 and are held at
  // 234.
  return static_cast<int>(std::min(entries * 52 + 16, kMaximum));
}

QString drives(const RecentProject& recent, const DriveNamer& driveName) {
  std::set<std::string> seen;
  QStringList names;
  for (const fs::path& root : recent.rootURLs()) {
    std::string name = driveName(root);
    // Names are compared, not paths: roots on A, B and A give "A, B". The set only remembers what
    // was seen, while the list keeps the root order.
    if (!seen.insert(name).second) continue;
    names.append(QString::fromStdString(name));
  }
  return names.join(QStringLiteral(", "));
}

QString relativeDate(Date date, Date now) {
  using namespace std::chrono;
  auto seconds = duration_cast<std::chrono::seconds>(date - now).count();
  // The unit is chosen by distance alone; `seconds` keeps its sign, negative for a past date, and
  // the sign decides between "ago" and "in".
  auto magnitude = std::llabs(seconds);
  constexpr long long kDay = 86400;
  struct Unit {
    long long seconds;
    URelativeDateTimeUnit unit;
  };
  // The calendar's months and years, near enough for a "last opened" line.
  constexpr Unit kUnits[] = {
      {365 * kDay, UDAT_REL_UNIT_YEAR}, {30 * kDay, UDAT_REL_UNIT_MONTH},
      {7 * kDay, UDAT_REL_UNIT_WEEK},   {kDay, UDAT_REL_UNIT_DAY},
      {3600, UDAT_REL_UNIT_HOUR},       {60, UDAT_REL_UNIT_MINUTE},
  };
  Unit chosen{1, UDAT_REL_UNIT_SECOND};
  // The units run from the largest down, so the first that fits is the largest. Ten days ago is
  // -864000 seconds: short of a month's 2592000 but past a week's 604800, and -864000 / 604800
  // gives -1, "last week". Under 60 seconds none fits and the second stays.
  for (const Unit& unit : kUnits) {
    if (magnitude >= unit.seconds) {
      chosen = unit;
      break;
    }
  }
  // Whole units, towards zero.
  double offset = static_cast<double>(seconds / chosen.seconds);

  // The application speaks English; its dates do too.
  static thread_local UErrorCode created = U_ZERO_ERROR;
  static thread_local icu::RelativeDateTimeFormatter formatter(
      icu::Locale::getEnglish(), nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, created);
  if (U_FAILURE(created)) return {};
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text;
  formatter.format(offset, chosen.unit, text, status);
  if (U_FAILURE(status)) return {};
  // ICU and Qt both hold UTF-16, so the units are copied as they are; the length is passed because
  // the buffer need not end in a zero.
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

std::optional<RecentProject> recentFor(const std::vector<RecentProject>& recents,
                                       const std::vector<QUuid>& ids) {
  if (ids.empty()) return std::nullopt;
  auto found = std::find_if(recents.begin(), recents.end(),
                            [&](const RecentProject& recent) { return recent.id == ids.front(); });
  if (found == recents.end()) return std::nullopt;
  return *found;
}

std::vector<MenuEntry> menu(const std::optional<RecentProject>& found) {
  if (!found) return {};
  return {
      {QStringLiteral("Open"), MenuAction::open},
      {QStringLiteral("Show in File Manager"), MenuAction::showInFileManager},
      {QStringLiteral("Remove from Recent Projects"), MenuAction::remove, true, true},
  };
}

std::vector<fs::path> revealItems(const RecentProject& recent) {
  std::vector<fs::path> existing;
  for (const fs::path& root : recent.rootURLs()) {
    std::error_code error;
    // A root that cannot be looked at counts as absent: nothing is revealed for it.
    if (fs::exists(root, error)) existing.push_back(root);
  }
  return existing;
}

}  // namespace ardentwick::StartScreen
