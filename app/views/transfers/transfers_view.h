#pragma once

#include <QWidget>

#include <map>
#include <unordered_map>
#include <vector>

#include "app/views/common/coalesced_refresh.h"
#include "app/views/transfers/transfer_row_presenter.h"
#include "engine/offload/offload_history.h"
#include "engine/platform/uuid.h"

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace ardentwick {

class AppModel;
class EarlierTransferRowView;
class FileManager;
class PathLineView;
class TransferRowView;

// The Transfers tab: the path line of today's footage folder, one row per listed card and the
// cards offloaded earlier, or the empty state. It reads the model on refresh only: the model's
// changes (many a second while cards copy) schedule one refresh at most every
// kRefreshInterval, so the GUI thread is never flooded. Rows are kept by id, so a row's own
// state (its open popover) survives refreshes and reordering.
class TransfersView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRefreshInterval = 100;  // ms

  // `fileManager` shows an earlier card's folder; not owned, it must outlive the view.
  TransfersView(AppModel& model, FileManager& fileManager, QWidget* parent = nullptr);
  ~TransfersView() override;

  // Reads the model now instead of at the next scheduled refresh.
  void refreshNow();

  bool isShowingEmptyState() const;
  // The listed cards' rows, in order, and one by id (null when not shown).
  std::vector<TransferRowView*> rows() const;
  TransferRowView* row(const Uuid& id) const;
  std::vector<EarlierTransferRowView*> earlierRows() const;
  // How many refreshes ran: the model's updates are coalesced into these.
  int refreshCount() const { return m_refreshCount; }

 signals:
  // "Retry" was pressed on the card's row.
  void retryRequested(const ardentwick::Uuid& sourceId);

 private:
  void scheduleRefresh(bool sourcesChanged);
  void refresh();
  void refreshRows(bool sourcesChanged);
  void refreshEarlier();

  AppModel& m_model;
  FileManager& m_fileManager;
  bool m_sourcesChanged = true;
  CoalescedRefresh m_refresh;
  int m_refreshCount = 0;

  std::map<Uuid, TransferRow::FileSummary> m_files;  // per listed card
  std::vector<OffloadedCard> m_earlier;

  QStackedWidget* m_stack = nullptr;
  QWidget* m_list = nullptr;
  QVBoxLayout* m_listLayout = nullptr;
  PathLineView* m_pathLine = nullptr;
  QWidget* m_hint = nullptr;
  QVBoxLayout* m_rowsLayout = nullptr;
  QLabel* m_earlierHeading = nullptr;
  QVBoxLayout* m_earlierLayout = nullptr;
  std::unordered_map<Uuid, TransferRowView*> m_rows;
  std::vector<Uuid> m_rowOrder;
  std::unordered_map<Uuid, EarlierTransferRowView*> m_earlierRows;
  std::vector<Uuid> m_earlierOrder;
};

}  // namespace ardentwick
