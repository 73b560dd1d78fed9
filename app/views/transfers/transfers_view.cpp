/*
 * Shows the transfer rows and the earlier cards in one scrolling list, or an empty page instead.
 * Model signals go through scheduleRefresh(), which notes whether the sources changed and requests
 * a pass of refresh(). A pass first brings the id-to-row maps and their layouts in step with the
 * model, then picks the page and the visible headings from the resulting counts. File summaries
 * and the earlier cards are cached between passes and renewed after a source change.
 */
#include "app/views/transfers/transfers_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "app/model/app_model.h"
#include "app/services/app_settings.h"
#include "app/services/file_manager.h"
#include "app/views/common/symbol_icons.h"
#include "app/views/common/view_style.h"
#include "app/views/transfers/earlier_transfer_row_view.h"
#include "app/views/transfers/transfer_row_view.h"
#include "app/views/transfers/transfers_tab_presenter.h"

namespace ardentwick {

namespace {

QWidget* emptyState(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("emptyState"));
  auto* column = new QVBoxLayout(page);
  column->addStretch(1);
  auto* icon = new QLabel(page);
  icon->setPixmap(SymbolIcons::pixmap(QString::fromUtf8(TransfersTab::kEmptySymbol), QSize(44, 44),
                                      ViewStyle::secondary(page), page->devicePixelRatioF()));
  icon->setAlignment(Qt::AlignCenter);
  column->addWidget(icon);
  auto* title = new QLabel(QString::fromUtf8(TransfersTab::kEmptyTitle), page);
  QFont font = ViewStyle::headline(page->font());
  font.setPointSizeF(font.pointSizeF() * 1.4);
  title->setFont(font);
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  auto* description = new QLabel(QString::fromUtf8(TransfersTab::kEmptyDescription), page);
  description->setAlignment(Qt::AlignCenter);
  description->setWordWrap(true);
  ViewStyle::setTextColor(description, ViewStyle::secondary(page));
  column->addWidget(description);
  column->addStretch(1);
  return page;
}

QWidget* hint(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setObjectName(QStringLiteral("offloadHint"));
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(TransfersTab::kSideInset, 0, TransfersTab::kSideInset, 0);
  row->setSpacing(6);
  const QColor color = ViewStyle::secondary(line);
  auto* icon = new QLabel(line);
  const int side = QFontMetrics(line->font()).height();
  icon->setPixmap(SymbolIcons::pixmap(QString::fromUtf8(TransfersTab::kEmptySymbol),
                                      QSize(side, side), color, line->devicePixelRatioF()));
  row->addWidget(icon);
  auto* text = new QLabel(QString::fromUtf8(TransfersTab::kHint), line);
  ViewStyle::setTextColor(text, color);
  row->addWidget(text, 1);
  return line;
}

// Puts the widgets into the layout in this order, moving only when the order changed.
template <typename View>
void arrange(QVBoxLayout* layout, const std::vector<View*>& ordered) {
  // Equal counts also keep the index below within `ordered`. Every item must be a plain widget,
  // which is why the rows sit in layouts of their own, apart from the heading and the stretch.
  // With A, B, C laid out and A, C, B wanted, the mismatch at index 1 takes all three out and adds
  // them again.
  bool same = layout->count() == static_cast<int>(ordered.size());
  for (int i = 0; same && i < layout->count(); ++i) {
    same = layout->itemAt(i)->widget() == ordered[static_cast<std::size_t>(i)];
  }
  if (same) return;
  for (View* view : ordered) layout->removeWidget(view);
  for (View* view : ordered) layout->addWidget(view);
}

}  // namespace

TransfersView::TransfersView(AppModel& model, FileManager& fileManager, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_fileManager(fileManager),
      m_refresh(kRefreshInterval, [this] { refresh(); }) {
  setObjectName(QStringLiteral("transfersView"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  m_stack = new QStackedWidget(this);
  outer->addWidget(m_stack);
  // Added first, so the empty page is index 0 and the list index 1; refresh() and
  // isShowingEmptyState() rely on these numbers.
  m_stack->addWidget(emptyState(m_stack));

  auto* scroll = new QScrollArea(m_stack);
  scroll->setObjectName(QStringLiteral("transfersList"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_list = new QWidget;
  m_listLayout = new QVBoxLayout(m_list);
  m_listLayout->setContentsMargins(TransfersTab::kListInset, TransfersTab::kListInset,
                                   TransfersTab::kListInset, TransfersTab::kListInset);
  m_listLayout->setSpacing(TransfersTab::kListSpacing);

  m_pathLine = new PathLineView(m_list);
  m_pathLine->setContentsMargins(TransfersTab::kSideInset, 0, TransfersTab::kSideInset, 2);
  m_listLayout->addWidget(m_pathLine);
  m_hint = hint(m_list);
  m_listLayout->addWidget(m_hint);
  m_rowsLayout = new QVBoxLayout;
  m_rowsLayout->setSpacing(TransfersTab::kListSpacing);
  m_listLayout->addLayout(m_rowsLayout);
  m_earlierHeading = new QLabel(QString::fromUtf8(TransfersTab::kEarlierHeading), m_list);
  m_earlierHeading->setObjectName(QStringLiteral("earlierHeading"));
  m_earlierHeading->setFont(ViewStyle::headline(font()));
  m_earlierHeading->setContentsMargins(TransfersTab::kSideInset, TransfersTab::kEarlierHeadingSpace,
                                       TransfersTab::kSideInset, 0);
  m_listLayout->addWidget(m_earlierHeading);
  m_earlierLayout = new QVBoxLayout;
  m_earlierLayout->setSpacing(TransfersTab::kListSpacing);
  m_listLayout->addLayout(m_earlierLayout);
  m_listLayout->addStretch(1);
  // The layout has to be in place before this call for the list to be shown and sized. The scroll
  // area then owns m_list, which was created without a parent.
  scroll->setWidget(m_list);
  m_stack->addWidget(scroll);

  // The first handler makes the next pass recompute the file summaries and reread the earlier
  // cards; the second leaves both cached, which matters for signals that fire often during a copy.
  auto sources = [this] { scheduleRefresh(true); };
  auto states = [this] { scheduleRefresh(false); };
  connect(&m_model, &AppModel::sourcesChanged, this, sources);
  connect(&m_model, &AppModel::projectChanged, this, sources);
  connect(&m_model, &AppModel::currentDayChanged, this, states);
  // The braced list deduces a single type, so a signal added here needs the same signature as the
  // others.
  for (auto changed :
       {&OffloadController::cardStatesChanged, &OffloadController::lastFractionChanged,
        &OffloadController::failuresChanged, &OffloadController::missingReportsChanged,
        &OffloadController::resumedSourcesChanged, &OffloadController::startWaitsChanged}) {
    connect(&m_model.offloads(), changed, this, states);
  }
  connect(&m_model.proxies(), &ProxyController::statesChanged, this, states);
  connect(&m_model.proxies(), &ProxyController::talliesChanged, this, states);
  connect(&m_model, &AppModel::destinationInfoChanged, this, states);
  // The icons are worked out with the sources' files.
  connect(&m_model.settings(), &AppSettings::cameraIconsChanged, this, sources);
  // Has to come last, since refresh() uses the widgets made above. m_sourcesChanged starts true,
  // so this pass also loads the earlier cards.
  refreshNow();
}

// The row maps hold plain pointers; the rows themselves are children of m_list and go with it.
TransfersView::~TransfersView() = default;

void TransfersView::scheduleRefresh(bool sourcesChanged) {
  // Requests merged into one pass keep the stronger one: true followed by false stays true until
  // refresh() runs.
  m_sourcesChanged = m_sourcesChanged || sourcesChanged;
  m_refresh.request();
}

void TransfersView::refreshNow() { m_refresh.now(); }

void TransfersView::refresh() {
  ++m_refreshCount;
  // Copied and cleared before any work, so a source change signalled while the pass runs is kept
  // for the next one instead of being wiped at the end.
  const bool sourcesChanged = m_sourcesChanged;
  m_sourcesChanged = false;
  if (sourcesChanged) {
    m_earlier = m_model.earlierCards();
  }
  refreshRows(sourcesChanged);
  if (sourcesChanged) refreshEarlier();
  // Read after refreshRows(), which has just rebuilt m_rowOrder; any earlier, this would be the
  // previous pass's count.
  const std::size_t rowCount = m_rowOrder.size();
  const bool empty =
      TransfersTab::content(rowCount, m_earlier.size()) == TransfersTab::Content::empty;
  m_stack->setCurrentIndex(empty ? 0 : 1);
  const auto path = TransfersTab::dayPath(m_model.project(), m_model.currentDay());
  m_pathLine->setVisible(path.has_value());
  if (path) m_pathLine->setComponents(*path);
  m_hint->setVisible(TransfersTab::showsHint(rowCount, m_earlier.size()));
  m_earlierHeading->setVisible(!m_earlier.empty());
}

// Works in three steps: find or create a row per shown source, drop the rows whose id is gone,
// then order and fill what is left.
void TransfersView::refreshRows(bool sourcesChanged) {
  const std::vector<const DetectedSource*> shown = TransfersTab::rows(m_model.sources());
  std::set<Uuid> keep;
  std::vector<TransferRowView*> ordered;
  ordered.reserve(shown.size());
  m_rowOrder.clear();
  for (const DetectedSource* source : shown) {
    const Uuid& id = source->id();
    keep.insert(id);
    m_rowOrder.push_back(id);
    auto found = m_rows.find(id);
    if (found == m_rows.end()) {
      auto* view = new TransferRowView(id, m_list);
      connect(view, &TransferRowView::badgeClicked, this,
              [this](const Uuid& source) { m_model.setPickerSource(source); });
      connect(view, &TransferRowView::retryClicked, this,
              [this](const Uuid& source) { emit retryRequested(source); });
      found = m_rows.emplace(id, view).first;
    }
    ordered.push_back(found->second);
  }
  // Must run before arrange(): deleting a widget also takes it out of its layout, so the count
  // compared there covers live rows only.
  for (auto it = m_rows.begin(); it != m_rows.end();) {
    if (keep.count(it->first) > 0) {
      ++it;
      continue;
    }
    delete it->second;
    // Dropped while the key can still be read, as the next line destroys it. A card that comes
    // back gets a fresh summary.
    m_files.erase(it->first);
    it = m_rows.erase(it);
  }
  arrange(m_rowsLayout, ordered);
  const bool cameraIcons = m_model.settings().cameraIcons();
  for (const DetectedSource* source : shown) {
    // A card without a summary gets one even in a state-only pass, and a source change renews it.
    // Other passes, up to ten a second at the 100 ms interval, reuse the stored one.
    auto files = m_files.find(source->id());
    if (files == m_files.end()) {
      files = m_files.emplace(source->id(), TransferRow::fileSummary(*source, cameraIcons)).first;
    } else if (sourcesChanged) {
      files->second = TransferRow::fileSummary(*source, cameraIcons);
    }
    const TransferRow::Inputs in = TransferRow::inputs(m_model, *source, files->second);
    m_rows.at(source->id())->present(TransferRow::present(in));
  }
}

// Follows the same steps as refreshRows(), but there is no cached summary to look up, so each row
// is filled as soon as it is found or created.
void TransfersView::refreshEarlier() {
  std::set<Uuid> keep;
  std::vector<EarlierTransferRowView*> ordered;
  m_earlierOrder.clear();
  for (const OffloadedCard& card : m_earlier) {
    keep.insert(card.id);
    m_earlierOrder.push_back(card.id);
    auto found = m_earlierRows.find(card.id);
    if (found == m_earlierRows.end()) {
      auto* view = new EarlierTransferRowView(
          [this, card](EarlierTransferRowView::Found found) {
            m_model.earlierFolder(card, std::move(found));
          },
          [this](const std::filesystem::path& folder) { m_fileManager.showItems({folder}); },
          m_list);
      found = m_earlierRows.emplace(card.id, view).first;
    }
    ordered.push_back(found->second);
    found->second->present(TransfersTab::earlierRow(card));
  }
  for (auto it = m_earlierRows.begin(); it != m_earlierRows.end();) {
    if (keep.count(it->first) > 0) {
      ++it;
      continue;
    }
    delete it->second;
    it = m_earlierRows.erase(it);
  }
  arrange(m_earlierLayout, ordered);
}

std::vector<EarlierTransferRowView*> TransfersView::earlierRows() const {
  std::vector<EarlierTransferRowView*> result;
  for (const Uuid& id : m_earlierOrder) result.push_back(m_earlierRows.at(id));
  return result;
}

// The hash map has no usable order, so m_rowOrder supplies it. Both are updated in the same pass,
// so at() finds each id.
std::vector<TransferRowView*> TransfersView::rows() const {
  std::vector<TransferRowView*> result;
  for (const Uuid& id : m_rowOrder) result.push_back(m_rows.at(id));
  return result;
}

// A returned pointer is valid until a pass finds the card no longer listed and deletes its row.
TransferRowView* TransfersView::row(const Uuid& id) const {
  auto found = m_rows.find(id);
  return found == m_rows.end() ? nullptr : found->second;
}

bool TransfersView::isShowingEmptyState() const { return m_stack->currentIndex() == 0; }

}  // namespace ardentwick
