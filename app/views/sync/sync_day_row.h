#pragma once

#include <QFrame>

#include <optional>

#include "app/model/sync_controller_rows.h"
#include "app/views/sync/sync_day_row_presenter.h"

class QLabel;
class QPushButton;
class QTimer;
class QToolButton;

namespace ardentwick {

class SyncController;

class SyncReportActions;

// One shooting day in the Sync tab: its title and counts, its status, its "Sync" or "Sync
// Again" button, and, for a day with a report, a collapsible "Report" section. Made once per
// day and updated in place, so whether its report is shown survives new rows.
//
// Object names for tests: dayTitle, cameraCounts, audioCounts, dayNote, dayStatus, syncSpinner,
// daySyncButton, reportToggle, reportDetail.
class SyncDayRow : public QFrame {
  Q_OBJECT

 public:
  SyncDayRow(SyncController& controller, SyncReportActions& actions, QWidget* parent = nullptr);

  // Shows the day as it is now.
  void setRow(const SyncRows::DayRow& row);
  const SyncRows::DayRow& row() const { return m_row; }

  bool isShowingReport() const { return m_isShowingReport; }
  void setShowingReport(bool showing);

 private:
  void redraw();

  SyncController& m_controller;
  SyncReportActions& m_actions;
  SyncRows::DayRow m_row;
  bool m_isShowingReport = false;
  // What was drawn last: the controls' state the row was given with, and the status's tone.
  bool m_drawn = false;
  bool m_canSync = false;
  std::optional<QString> m_blockedReason;
  SyncDayRowPresenter::StatusView::Tone m_tone = SyncDayRowPresenter::StatusView::Tone::secondary;
  QString m_symbol;

  QLabel* m_title;
  QLabel* m_cameras;
  QLabel* m_audio;
  QLabel* m_note;
  QLabel* m_statusIcon;
  QLabel* m_status;
  QWidget* m_spinner;
  QPushButton* m_sync;
  QToolButton* m_reportToggle;
  QWidget* m_detail = nullptr;
  QTimer* m_redraw;
};

}  // namespace ardentwick
