#include "app/views/sync/sync_dates.h"

#include <QLocale>

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cmath>
#include <memory>

namespace ardentwick::SyncDates {

namespace {

// Qt's "C" locale (LANG=C.UTF-8) is ICU's root locale, which has no singular ("1 seconds ago"):
// the texts are then worded in English, the application's language.
icu::Locale userLocale() {
  const QLocale locale;
  if (locale.language() == QLocale::C) return icu::Locale("en_US_POSIX");
  return icu::Locale(locale.name().toStdString().c_str());
}

UDate udate(Date date) {
  return static_cast<UDate>(
      std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

// ICU keeps the zone it first found; the process's zone is read again for every text.
icu::TimeZone* hostZone() { return icu::TimeZone::detectHostTimeZone(); }

QString qtext(const icu::UnicodeString& text) {
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// Making a formatter loads the locale's data (the pattern generator most of all: milliseconds),
// and the tab words a date for every row it draws; so each thread keeps one of each, made
// when first needed and again when the default locale changes.
struct Formatters {
  QString locale;
  std::unique_ptr<icu::SimpleDateFormat> title;
  std::unique_ptr<icu::RelativeDateTimeFormatter> relative;
  std::unique_ptr<icu::DateFormat> dateAndTime;
};

Formatters& formatters() {
  thread_local Formatters kept;
  const QString locale = QLocale().name();
  if (kept.locale != locale) kept = Formatters{locale, nullptr, nullptr, nullptr};
  return kept;
}

}  // namespace

QString dayTitle(Date date) {
  Formatters& kept = formatters();
  if (!kept.title) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = userLocale();
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return {};
    const icu::UnicodeString pattern = generator->getBestPattern(u"EEEdMMM", status);
    if (U_FAILURE(status)) return {};
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) return {};
    kept.title = std::move(format);
  }
  kept.title->adoptTimeZone(hostZone());
  icu::UnicodeString text;
  kept.title->format(udate(date), text);
  return qtext(text);
}

QString relative(Date date, Date now) {
  const double seconds = std::chrono::duration<double>(date - now).count();  // negative in the past
  const double size = std::fabs(seconds);
  struct Unit {
    double seconds;
    URelativeDateTimeUnit unit;
  };
  // The largest unit the interval holds at least once.
  constexpr Unit kUnits[] = {
      {365 * 86400.0, UDAT_REL_UNIT_YEAR}, {30 * 86400.0, UDAT_REL_UNIT_MONTH},
      {7 * 86400.0, UDAT_REL_UNIT_WEEK},   {86400.0, UDAT_REL_UNIT_DAY},
      {3600.0, UDAT_REL_UNIT_HOUR},        {60.0, UDAT_REL_UNIT_MINUTE},
      {1.0, UDAT_REL_UNIT_SECOND},
  };
  Unit chosen = kUnits[6];
  for (const Unit& unit : kUnits) {
    if (size >= unit.seconds) {
      chosen = unit;
      break;
    }
  }
  const double count = std::trunc(seconds / chosen.seconds);

  Formatters& kept = formatters();
  UErrorCode status = U_ZERO_ERROR;
  if (!kept.relative) {
    auto formatter = std::make_unique<icu::RelativeDateTimeFormatter>(
        userLocale(), nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status)) return {};
    kept.relative = std::move(formatter);
  }
  icu::UnicodeString text;
  kept.relative->format(count, chosen.unit, text, status);
  if (U_FAILURE(status)) return {};
  return qtext(text);
}

QString dateAndTime(Date date) {
  Formatters& kept = formatters();
  if (!kept.dateAndTime) {
    kept.dateAndTime.reset(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kShort, userLocale()));
    if (!kept.dateAndTime) return {};
  }
  kept.dateAndTime->adoptTimeZone(hostZone());
  icu::UnicodeString text;
  kept.dateAndTime->format(udate(date), text);
  return qtext(text);
}

}  // namespace ardentwick::SyncDates
