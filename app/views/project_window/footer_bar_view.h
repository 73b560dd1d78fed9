#pragma once

#include <QFrame>

#include <functional>

#include "app/views/common/coalesced_refresh.h"
#include "app/views/project_window/footer_bar_presenter.h"

class QCheckBox;
class QComboBox;

namespace ardentwick {

class AppSettings;
class SummaryLabel;

// The bar under every tab: the proxy and report settings, written straight into the settings,
// and the summary of what is left to copy, red when a drive is short. The summary is worked out
// again at most every kRefreshInterval however often it is asked for.
class FooterBarView : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kRefreshInterval = 100;  // ms

  using Summary = std::function<FooterBar::Summary()>;

  FooterBarView(AppSettings& settings, Summary summary, QWidget* parent = nullptr);

  // Works the summary out again soon; many calls in a row make one.
  void scheduleRefresh();
  // Works the summary out now.
  void refreshNow();

  QString summaryText() const;
  bool summaryIsWarning() const;

 private:
  void showSettings();
  void refresh();

  AppSettings& m_settings;
  Summary m_summary;
  QCheckBox* m_makeProxies = nullptr;
  QComboBox* m_codec = nullptr;
  QComboBox* m_scale = nullptr;
  QCheckBox* m_saveReports = nullptr;
  SummaryLabel* m_label = nullptr;
  CoalescedRefresh m_refresh;
};

}  // namespace ardentwick
