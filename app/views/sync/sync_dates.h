#pragma once

#include <QString>

#include "engine/platform/date.h"

// The dates the Sync tab shows, worded by ICU for the user's locale (QLocale's default) in the
// process's time zone.
namespace ardentwick::SyncDates {

// Abbreviated weekday, day of the month and abbreviated month, in the locale's order: "Fri 17
// May", "Fri, May 17".
QString dayTitle(Date date);
// How long ago `date` was, seen from `now`, in words: named forms where the locale has them
// ("yesterday", "now"), else full units ("5 minutes ago").
QString relative(Date date, Date now);
// The abbreviated date and short time: "May 17, 2024, 9:30 AM".
QString dateAndTime(Date date);

}  // namespace ardentwick::SyncDates
