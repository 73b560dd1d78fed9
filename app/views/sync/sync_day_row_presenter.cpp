/*
 * Turns a day's row into the texts and flags that the widget draws, without touching a widget or
 * keeping state. The function row builds the whole view and calls counts for the two count lines
 * and status for the status part. The current time is a parameter, so the caller decides which
 * moment the relative times are seen from.
 */
#include "app/views/sync/sync_day_row_presenter.h"

#include <QStringList>

#include "app/views/sync/sync_dates.h"
#include "app/views/sync/sync_view_presenter.h"

namespace ardentwick::SyncDayRowPresenter {

namespace {

using Kind = SyncRows::Status::Kind;

}  // namespace

// Group names are read as UTF-8. Exactly one clip takes the singular, so a group with no clips
// reads "0 clips".
QString counts(const std::vector<SyncRows::GroupCount>& counts, const QString& none) {
  if (counts.empty()) return none;
  QStringList pieces;
  for (const SyncRows::GroupCount& count : counts) {
    pieces << QStringLiteral("%1 %2 %3")
                  .arg(QString::fromUtf8(count.name.data(), qsizetype(count.name.size())))
                  .arg(count.clips)
                  .arg(count.clips == 1 ? QStringLiteral("clip") : QStringLiteral("clips"));
  }
  return pieces.join(QStringLiteral(" \u00b7 "));
}

// Cases set just what differs from StatusView's defaults: secondary tone, no symbol, no spinner,
// no help.
StatusView status(const SyncRows::DayRow& row, Date now) {
  StatusView view;
  switch (row.status.kind) {
    case Kind::failed:
      view.text = QStringLiteral("Couldn't sync");
      view.symbol = QStringLiteral("exclamationmark.triangle.fill");
      view.tone = StatusView::Tone::failure;
      view.help = row.status.message;
      break;
    case Kind::idle:
      // Idle covers two situations: a day never synced, and one whose last sync is told as a
      // relative time, with the exact date in the tooltip.
      if (!row.lastSync) {
        view.text = QStringLiteral("Not synced");
        break;
      }
      view.text = QStringLiteral("Synced \u00b7 ") + SyncDates::relative(*row.lastSync, now);
      view.symbol = QStringLiteral("checkmark.circle.fill");
      view.tone = StatusView::Tone::synced;
      view.help = SyncDates::dateAndTime(*row.lastSync);
      view.redrawn = true;
      break;
    case Kind::waiting:
      view.text = QStringLiteral("Waiting");
      break;
    case Kind::syncing:
      view.text = QStringLiteral("Syncing\u2026");
      view.spinning = true;
      break;
    case Kind::stopped:
      view.text = QStringLiteral("Stopped");
      break;
  }
  return view;
}

Row row(const SyncRows::DayRow& day, bool canSync, const std::optional<QString>& blockedReason,
        Date now) {
  Row row;
  row.title = SyncViewPresenter::title(day);
  row.cameras = counts(day.cameraCounts(), QStringLiteral("No cameras"));
  row.audio = counts(day.audioCounts(), QStringLiteral("No audio"));
  // There is room for one note, and a failure's message goes before the save note.
  if (day.status.kind == Kind::failed) {
    row.note = Note{day.status.message, true};
  } else if (day.saveNote) {
    row.note = Note{*day.saveNote, false};
  }
  row.status = status(day, now);
  // Depends on lastSync, not on the status: a day synced once whose next sync failed shows
  // "Couldn't sync" beside "Sync Again".
  row.syncTitle = day.lastSync ? QStringLiteral("Sync Again") : QStringLiteral("Sync");
  row.syncEnabled = canSync;
  // The reason for blocking, when there is one, takes the place of the usual explanation in the
  // button's tooltip.
  row.syncHelp = blockedReason ? *blockedReason
                               : QStringLiteral(
                                     "Line up the clips by timecode and audio, and "
                                     "save the sequences for Premiere");
  row.hasReport = day.report.has_value();
  return row;
}

}  // namespace ardentwick::SyncDayRowPresenter
