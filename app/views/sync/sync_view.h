#pragma once

#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/views/sync/sync_view_presenter.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace ardentwick {

class AppModel;
class ElidedLabel;
class SyncController;
class SyncDayRow;
class SyncReportActions;

// The Sync tab: a header bar with the "Day" and "Frame Rate" pickers, the running sync's
// progress with "Cancel", and "Sync"; under it one row per shooting day. Every action is one
// call of the model's sync controller, every text comes from its state; the model reads the
// rows again when copying ends or a drive comes or goes. The project window makes a new one,
// with no day selected, each time the tab is shown.
//
// Object names for tests: dayPicker, ratePicker, progressText, progressBar, cancelButton,
// syncButton, syncContent, unavailableTitle, dayRows.
class SyncView : public QWidget {
  Q_OBJECT

 public:
  SyncView(AppModel& model, SyncReportActions& actions, QWidget* parent = nullptr);

  const std::optional<std::string>& selectedDay() const { return m_selectedDay; }
  // The row widget of a day; null when it has none.
  SyncDayRow* rowOf(const std::string& day) const;

 private:
  QWidget* makeHeader();
  QWidget* makeProgress(QWidget* parent);
  QStackedWidget* makeContent();
  void refresh();
  void refreshProgress();
  void refreshRows();
  void pickDay(int index);
  void pickRate(int index);

  AppModel& m_model;
  SyncController& m_sync;
  SyncReportActions& m_actions;
  std::optional<std::string> m_selectedDay;
  std::vector<std::string> m_rowNames;
  // What the widgets show, so that only what changed is drawn again.
  std::vector<SyncViewPresenter::DayItem> m_dayItems;
  std::optional<SyncViewPresenter::ProgressLine> m_progressLine;
  QString m_unavailableSymbol;

  QComboBox* m_dayPicker;
  QComboBox* m_ratePicker;
  QWidget* m_progress;
  ElidedLabel* m_progressText;
  QProgressBar* m_progressBar;
  QPushButton* m_cancel;
  QPushButton* m_syncButton;
  QStackedWidget* m_content;
  QLabel* m_unavailableIcon;
  QLabel* m_unavailableTitle;
  QVBoxLayout* m_rowsLayout;
  std::map<std::string, SyncDayRow*> m_rows;
};

}  // namespace ardentwick
