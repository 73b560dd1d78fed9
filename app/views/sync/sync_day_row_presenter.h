#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "app/model/sync_controller_rows.h"
#include "engine/platform/date.h"

namespace ardentwick {

// The texts and flags of one day row of the Sync tab.
namespace SyncDayRowPresenter {

// How the row's status is drawn.
struct StatusView {
  enum class Tone { secondary, failure, synced };

  QString text;
  QString symbol;  // none: no symbol
  Tone tone = Tone::secondary;
  bool spinning = false;  // a small busy indicator beside the text
  QString help;
  // A synced row's text names the time since its last sync, so it is drawn again now and then.
  bool redrawn = false;

  friend bool operator==(const StatusView&, const StatusView&) = default;
};

// The note under the counts: a failure's message (selectable) or the save note.
struct Note {
  QString text;
  bool selectable = false;
  friend bool operator==(const Note&, const Note&) = default;
};

struct Row {
  QString title;
  QString cameras;  // with the symbol "video"
  QString audio;    // with the symbol "waveform"
  std::optional<Note> note;
  StatusView status;
  QString syncTitle;  // "Sync" or "Sync Again"
  bool syncEnabled = false;
  QString syncHelp;
  bool hasReport = false;  // a collapsible "Report" section follows
};

// How often a synced row is drawn again, in milliseconds.
inline constexpr int kRedrawInterval = 30'000;

// "A-Cam 12 clips · B-Cam 1 clip", or `none` for no groups.
QString counts(const std::vector<SyncRows::GroupCount>& counts, const QString& none);
StatusView status(const SyncRows::DayRow& row, Date now);
Row row(const SyncRows::DayRow& row, bool canSync, const std::optional<QString>& blockedReason,
        Date now);

}  // namespace SyncDayRowPresenter
}  // namespace ardentwick
