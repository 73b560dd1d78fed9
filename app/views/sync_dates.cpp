/*
 * Writes dates as text in the user's language through ICU: a short day title, the distance between
 * two times, and a date with its time. Locale and, where a date is formatted, time zone are looked
 * up for each text, so nothing is cached between calls. When ICU reports a failure, the result is
 * an empty string.
 */
#include "app/views/sync_dates.h"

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

icu::Locale userLocale() { return icu::Locale(QLocale().name().toStdString().c_str()); }

// UDate is a count of milliseconds since the epoch held in a double, so finer parts of the date
// are cut off.
UDate udate(Date date) {
  return static_cast<UDate>(
      std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

// ICU keeps the zone it first found; the process's zone is read again for every text.
icu::TimeZone* hostZone() { return icu::TimeZone::detectHostTimeZone(); }

// Both string types hold UTF-16, so the units are copied without conversion. The length is passed
// because ICU's buffer need not end in a null.
QString qtext(const icu::UnicodeString& text) {
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

QString dayTitle(Date date) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = userLocale();
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status)) return {};
  // The letters only name the wanted fields: weekday, day and short month. The generator puts them
  // in the order and punctuation of the locale.
  const icu::UnicodeString pattern = generator->getBestPattern(u"EEEdMMM", status);
  if (U_FAILURE(status)) return {};
  icu::SimpleDateFormat format(pattern, locale, status);
  if (U_FAILURE(status)) return {};
  // The format takes ownership of the zone, which is why the raw pointer is not deleted here.
  format.adoptTimeZone(hostZone());
  icu::UnicodeString text;
  format.format(udate(date), text);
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
  // Less than a second matches no unit in the loop; it stays with seconds and gives a count of 0.
  Unit chosen = kUnits[6];
  for (const Unit& unit : kUnits) {
    if (size >= unit.seconds) {
      chosen = unit;
      break;
    }
  }
  // Truncating goes towards zero, so a distance is not overstated. Ten days ago is -864000
  // seconds: weeks fit, -864000 / 604800 is about -1.43, and the count becomes -1.
  const double count = std::trunc(seconds / chosen.seconds);

  UErrorCode status = U_ZERO_ERROR;
  icu::RelativeDateTimeFormatter formatter(userLocale(), nullptr, UDAT_STYLE_LONG,
                                           UDISPCTX_CAPITALIZATION_NONE, status);
  if (U_FAILURE(status)) return {};
  icu::UnicodeString text;
  // The sign carries the direction, and ICU prefers words to numbers where the language has them,
  // such as "last week" for -1 week in English.
  formatter.format(count, chosen.unit, text, status);
  if (U_FAILURE(status)) return {};
  return qtext(text);
}

QString dateAndTime(Date date) {
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
      icu::DateFormat::kMedium, icu::DateFormat::kShort, userLocale()));
  if (!format) return {};
  format->adoptTimeZone(hostZone());
  icu::UnicodeString text;
  format->format(udate(date), text);
  return qtext(text);
}

}  // namespace ardentwick::SyncDates
