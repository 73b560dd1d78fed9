#pragma once

#include <QWidget>

#include <filesystem>
#include <map>
#include <vector>

#include "app/views/common/coalesced_refresh.h"
#include "engine/platform/uuid.h"

class QLabel;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace ardentwick {

class AppModel;
class ContentPlaceholder;
class FileManager;
class ProxyRowView;

// What the Proxies tab uses beyond the model: the shell's, each outlives the view.
struct ProxiesTabServices {
  FileManager& fileManager;  // shows a proxy folder
};

// The Proxies tab: the bar that makes every missing proxy, a row per card listed in this window
// that has proxies or can get them, then the earlier video cards under their heading; or the
// empty state while there is no such card. It follows the model by itself: the model's changes
// schedule one refresh at most every kRefreshInterval, rows kept by card id.
//
// Object names: proxiesTab, proxiesPlaceholder, proxiesList, makeAllBar, makeAllText,
// makeAllButton, earlierHeading; the rows proxyRow (see ProxyRowView), each with the property
// "cardId" holding the card's id.
class ProxiesTabView : public QWidget {
  Q_OBJECT

 public:
  using Services = ProxiesTabServices;
  // Tallies come with every clip's progress.
  static constexpr int kRefreshInterval = 100;  // ms

  ProxiesTabView(AppModel& model, Services services, QWidget* parent = nullptr);
  ~ProxiesTabView() override;

  // Draws what the model holds now instead of at the next scheduled refresh.
  void refreshNow();
  // How many refreshes ran: the model's updates are coalesced into these.
  int refreshCount() const { return m_refreshCount; }
  // The row of a listed source, or of an earlier card; null when it is not listed.
  ProxyRowView* currentRow(const Uuid& source) const;
  ProxyRowView* earlierRow(const Uuid& card) const;
  // The rows in their order on screen.
  std::vector<ProxyRowView*> rows() const;

 private:
  void refresh();
  void reveal(const std::filesystem::path& folder);
  template <typename Find>
  ProxyRowView* makeRow(const Uuid& id, Find find);
  ProxyRowView* makeCurrentRow(const Uuid& id);
  ProxyRowView* makeEarlierRow(const Uuid& id);

  AppModel& m_model;
  FileManager& m_fileManager;
  CoalescedRefresh m_refresh;
  int m_refreshCount = 0;
  QStackedLayout* m_pages = nullptr;
  ContentPlaceholder* m_placeholder = nullptr;
  QWidget* m_list = nullptr;
  QVBoxLayout* m_column = nullptr;
  QWidget* m_bar = nullptr;
  QLabel* m_barText = nullptr;
  QPushButton* m_makeAll = nullptr;
  QLabel* m_heading = nullptr;
  std::map<Uuid, ProxyRowView*> m_currentRows;
  std::map<Uuid, ProxyRowView*> m_earlierRows;
};

}  // namespace ardentwick
