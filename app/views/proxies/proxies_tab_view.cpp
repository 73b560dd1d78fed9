/*
 * Keeps the Proxies tab in step with the model. Signals from the model and its controllers request
 * a refresh, which reads the two card lists again, drops the rows of cards that left, updates or
 * creates the others, and puts them in order within one column layout. Row widgets live in two
 * maps by card id, so they survive refreshes. Clicks go the other way: a row's action looks its
 * card up in the model and passes it to the proxy controller, or shows a folder through the file
 * manager.
 */
#include "app/views/proxies/proxies_tab_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <utility>

#include "app/model/app_model.h"
#include "app/services/app_settings.h"
#include "app/services/file_manager.h"
#include "app/views/common/content_placeholder.h"
#include "app/views/common/view_style.h"
#include "app/views/proxies/proxies_tab_presenter.h"
#include "app/views/proxies/proxy_row_presenter.h"
#include "app/views/proxies/proxy_row_view.h"

namespace ardentwick {

namespace {

namespace Tab = ProxiesTab;

std::vector<ProxyTally::ClipFailure> failuresOf(const std::optional<ProxyTally>& tally) {
  return tally ? tally->failures : std::vector<ProxyTally::ClipFailure>{};
}

// Drops the rows whose id is no longer listed.
void dropRowsExcept(std::map<Uuid, ProxyRowView*>& rows, const std::set<Uuid>& listed,
                    QVBoxLayout* column) {
  for (auto row = rows.begin(); row != rows.end();) {
    if (listed.count(row->first) > 0) {
      ++row;
      continue;
    }
    // The row is still a child of the list until deleteLater() takes effect, so it is taken out of
    // the layout and hidden at once. Deferring the deletion also keeps a row alive if one of its
    // own signals led here. erase() returns the next iterator, which is why only the branch that
    // keeps a row advances.
    column->removeWidget(row->second);
    row->second->hide();
    row->second->deleteLater();
    row = rows.erase(row);
  }
}

}  // namespace

ProxiesTabView::ProxiesTabView(AppModel& model, Services services, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_fileManager(services.fileManager),
      m_refresh(kRefreshInterval, [this] { refresh(); }) {
  setObjectName(QStringLiteral("proxiesTab"));

  // The order of adding fixes the page numbers refresh() uses: 0 is the placeholder, 1 the
  // scrolling list.
  m_pages = new QStackedLayout(this);
  m_placeholder = new ContentPlaceholder(QString::fromUtf8(Tab::kEmptySymbol),
                                         QString::fromUtf8(Tab::kEmptyTitle), QString(), this);
  m_placeholder->setObjectName(QStringLiteral("proxiesPlaceholder"));
  m_pages->addWidget(m_placeholder);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("proxiesList"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The bar shows when there is something to scroll, as in the Transfers tab: an empty bar
  // beside one row reads as a list cut off.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Made without a parent; the scroll area takes ownership in setWidget() below.
  m_list = new QWidget;
  m_column = new QVBoxLayout(m_list);
  m_column->setContentsMargins(Tab::kInset, Tab::kInset, Tab::kInset, Tab::kInset);
  m_column->setSpacing(Tab::kSpacing);

  m_bar = new QWidget(m_list);
  m_bar->setObjectName(QStringLiteral("makeAllBar"));
  auto* bar = new QHBoxLayout(m_bar);
  bar->setContentsMargins(Tab::kBarInset, 0, Tab::kBarInset, Tab::kBarInset);
  bar->setSpacing(Tab::kBarSpacing);
  m_barText = new QLabel(m_bar);
  m_barText->setObjectName(QStringLiteral("makeAllText"));
  ViewStyle::makeSecondary(m_barText);
  m_makeAll = new QPushButton(QString::fromUtf8(Tab::kMakeAll), m_bar);
  m_makeAll->setObjectName(QStringLiteral("makeAllButton"));
  m_makeAll->setToolTip(QString::fromUtf8(Tab::kMakeAllHelp));
  ViewStyle::makeProminent(m_makeAll);
  connect(m_makeAll, &QPushButton::clicked, this, [this] { m_model.proxies().makeAllMissing(); });
  bar->addWidget(m_barText);
  bar->addStretch(1);
  bar->addWidget(m_makeAll);
  // The bar must stay the first item of the column, since refresh() places the rows from index 1.
  m_column->addWidget(m_bar);

  m_heading = new QLabel(QString::fromUtf8(Tab::kEarlierHeading), m_list);
  m_heading->setObjectName(QStringLiteral("earlierHeading"));
  QFont headline = font();
  headline.setWeight(QFont::Bold);
  m_heading->setFont(headline);
  m_column->addWidget(m_heading);
  // The stretch stays last, as refresh() inserts in front of it, and it keeps a few rows at the
  // top instead of spread over the height.
  m_column->addStretch(1);
  scroll->setWidget(m_list);
  m_pages->addWidget(scroll);

  auto changed = [this] { m_refresh.request(); };
  for (auto signal : {&AppModel::projectChanged, &AppModel::sourcesChanged}) {
    connect(&m_model, signal, this, changed);
  }
  connect(&m_model.offloads(), &OffloadController::cardStatesChanged, this, changed);
  for (auto signal : {&ProxyController::statesChanged, &ProxyController::talliesChanged,
                      &ProxyController::earlierInfoChanged}) {
    connect(&m_model.proxies(), signal, this, changed);
  }
  connect(&m_model.settings(), &AppSettings::makeProxiesChanged, this, changed);
  // Comes last because refresh() uses every widget made above; it fills the tab without waiting
  // for a first signal.
  refreshNow();
}

ProxiesTabView::~ProxiesTabView() = default;

void ProxiesTabView::refreshNow() { m_refresh.now(); }

void ProxiesTabView::refresh() {
  ++m_refreshCount;
  const std::vector<DetectedSource> current = Tab::rows(m_model);
  const std::vector<OffloadedCard> earlier = Tab::earlier(m_model);

  m_placeholder->setDescription(Tab::emptyDescription(m_model.settings().makeProxies()));
  std::optional<QString> barText = Tab::barText(m_model.proxies().cardsMissing());
  // A hidden bar still holds index 0 in the layout, so the row positions below don't depend on it.
  m_bar->setVisible(barText.has_value());
  m_barText->setText(barText.value_or(QString()));

  // Rows that left go before any are placed. Current and earlier rows are separate maps, so an id
  // that moves from one list to the other loses its widget and gets a new one.
  std::set<Uuid> listed;
  for (const DetectedSource& source : current) listed.insert(source.id());
  dropRowsExcept(m_currentRows, listed, m_column);
  listed.clear();
  for (const OffloadedCard& card : earlier) listed.insert(card.id);
  dropRowsExcept(m_earlierRows, listed, m_column);

  // The rows in their order after the bar; widgets that stay keep their own state (an open
  // list of failed clips).
  std::vector<QWidget*> order;
  for (const DetectedSource& source : current) {
    // operator[] adds a null entry for a new id, and the reference lets the new widget be stored
    // straight into it. Kept rows skip creation, but setRow() runs for both.
    ProxyRowView*& row = m_currentRows[source.id()];
    if (row == nullptr) row = makeCurrentRow(source.id());
    ProxyRows::CurrentCard card = ProxyRows::currentCard(m_model, source);
    row->setRow(ProxyRows::row(card), failuresOf(card.tally));
    order.push_back(row);
  }
  m_heading->setVisible(!earlier.empty());
  m_heading->setContentsMargins(Tab::kHeadingSideInset,
                                Tab::earlierHeadingTopInset(!current.empty()),
                                Tab::kHeadingSideInset, 0);
  order.push_back(m_heading);
  for (const OffloadedCard& card : earlier) {
    ProxyRowView*& row = m_earlierRows[card.id];
    if (row == nullptr) row = makeEarlierRow(card.id);
    ProxyRows::EarlierCard earlierCard = ProxyRows::earlierCard(m_model, card);
    row->setRow(ProxyRows::row(earlierCard), failuresOf(earlierCard.tally));
    order.push_back(row);
  }
  // Moves only what is out of place. With the bar, B and the heading at 0, 1 and 2, a new row A
  // wanted first has index -1, so it is inserted at 1; that pushes B to 2 and the heading to 3,
  // where they belong, and neither is touched.
  for (std::size_t index = 0; index < order.size(); ++index) {
    // After the bar, at index 0.
    const int at = static_cast<int>(index) + 1;
    if (m_column->indexOf(order[index]) != at) {
      m_column->removeWidget(order[index]);
      m_column->insertWidget(at, order[index]);
    }
    // The heading is left out because its visibility was set above by whether there are earlier
    // cards.
    if (order[index] != m_heading) order[index]->show();
  }

  // The bar is part of the list page, so with no rows the placeholder replaces it too, whatever
  // the missing count.
  m_pages->setCurrentIndex(current.empty() && earlier.empty() ? 0 : 1);
}

// The actions find their card again when used: it may be gone by then.
template <typename Find>
ProxyRowView* ProxiesTabView::makeRow(const Uuid& id, Find find) {
  // Serves both kinds of card: find returns something that tests false when the card is gone and
  // otherwise dereferences to it, and make() and folder() must accept either type. Each action
  // holds its own copy of find, which carries just the id.
  ProxyRowActions actions;
  actions.makeProxies = [this, find] {
    if (auto card = find()) m_model.proxies().make(*card);
  };
  actions.proxyFolder = [this, find](ProxyController::FolderFound found) {
    if (auto card = find()) {
      m_model.proxies().folder(*card, std::move(found));
    } else {
      // The callback is answered even when the card is gone, so the row isn't left waiting for a
      // folder.
      found(std::nullopt);
    }
  };
  actions.reveal = [this](const std::filesystem::path& folder) { reveal(folder); };
  // The card's own badge belongs to the transfer rows; until they share it, the card symbol.
  auto* row = new ProxyRowView(new SymbolTile(QString::fromUtf8(ProxyRows::kEarlierSymbol)),
                               std::move(actions), m_list);
  row->setProperty("cardId", QString::fromStdString(id.text()));
  return row;
}

ProxyRowView* ProxiesTabView::makeCurrentRow(const Uuid& id) {
  return makeRow(id, [this, id] { return m_model.source(id); });
}

ProxyRowView* ProxiesTabView::makeEarlierRow(const Uuid& id) {
  // The return type is spelled out because the two returns, a card and nullopt, differ in type and
  // could not be deduced.
  return makeRow(id, [this, id]() -> std::optional<OffloadedCard> {
    for (OffloadedCard& card : m_model.earlierCards()) {
      if (card.id == id) return std::move(card);
    }
    return std::nullopt;
  });
}

void ProxiesTabView::reveal(const std::filesystem::path& folder) {
  m_fileManager.showItems({folder});
}

ProxyRowView* ProxiesTabView::currentRow(const Uuid& source) const {
  auto found = m_currentRows.find(source);
  return found == m_currentRows.end() ? nullptr : found->second;
}

ProxyRowView* ProxiesTabView::earlierRow(const Uuid& card) const {
  auto found = m_earlierRows.find(card);
  return found == m_earlierRows.end() ? nullptr : found->second;
}

std::vector<ProxyRowView*> ProxiesTabView::rows() const {
  std::vector<ProxyRowView*> shown;
  // Walks the layout, not the maps, which are sorted by id and not by place on screen. The cast
  // skips the bar and the heading, and the stretch, whose widget() is null.
  for (int index = 0; index < m_column->count(); ++index) {
    if (auto* row = qobject_cast<ProxyRowView*>(m_column->itemAt(index)->widget())) {
      shown.push_back(row);
    }
  }
  return shown;
}

}  // namespace ardentwick
