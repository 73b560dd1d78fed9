/*
 * Builds the column's fixed parts once in the constructor; after that, refreshes only fill the
 * four row boxes. Signals of the model and its offload controller end in scheduleRefresh(), and
 * m_refresh decides when refresh() runs. It rebuilds the recent projects only when they were
 * flagged as changed, and matches the other three lists to the model by key. The maps own the
 * lookup from key to row, while the box layouts hold the order on screen. User actions leave
 * through m_operations.
 */
#include "app/views/sidebar/sidebar_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <exception>
#include <set>
#include <utility>

#include "app/model/app_model.h"
#include "app/views/common/error_alert.h"
#include "app/views/common/folder_chooser.h"
#include "app/views/common/open_failure.h"
#include "app/views/common/symbol_icons.h"
#include "app/views/common/view_style.h"
#include "app/views/sidebar/sidebar_presenter.h"

namespace ardentwick {

namespace {

constexpr int kBadgeIcon = 40;

QLabel* sectionHeader(const QString& text, const QString& objectName, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(objectName);
  QFont font = label->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 0.85);
  label->setFont(font);
  ViewStyle::makeSecondary(label);
  label->setContentsMargins(0, 10, 0, 2);
  return label;
}

// Adds a nested layout without margins or spacing, so a box with no rows takes no room between the
// headers. Rows added to it later become children of the widget that carries the outer layout.
QVBoxLayout* rowBox(QVBoxLayout* into) {
  auto* box = new QVBoxLayout;
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  into->addLayout(box);
  return box;
}

// Puts the widgets in the box in this order, without making them again.
template <typename Row>
void arrange(QVBoxLayout* box, const std::vector<Row*>& rows) {
  // All rows leave the box before the first goes back, so they end in the order of the list: a box
  // holding A, B and given B, A ends as B, A. For a row just made there is nothing to remove and
  // the call does nothing.
  for (Row* row : rows) box->removeWidget(row);
  for (Row* row : rows) {
    box->addWidget(row);
    // A row made while the sidebar shows would otherwise wait for the event loop to show it.
    row->show();
  }
}

// Drops the rows whose key is no longer listed.
template <typename Key, typename Row>
void dropMissing(QVBoxLayout* box, std::map<Key, Row*>& rows, const std::set<Key>& keep) {
  for (auto row = rows.begin(); row != rows.end();) {
    if (keep.count(row->first) == 0) {
      box->removeWidget(row->second);
      row->second->hide();
      // Deletion waits for the event loop, so a row whose own signal is still being handled stays
      // valid until that returns. It is hidden above because it would otherwise stay visible until
      // then.
      row->second->deleteLater();
      // erase() returns the next entry, so the iterator is advanced here or in the other branch,
      // not in both.
      row = rows.erase(row);
    } else {
      ++row;
    }
  }
}

// The rows a box holds, in order.
template <typename Row>
std::vector<Row*> rowsIn(QVBoxLayout* box) {
  // Read from the box and not from the maps, which are sorted by key and not by position. Items
  // that hold no widget, or one of another class, are skipped by the cast.
  std::vector<Row*> rows;
  for (int index = 0; index < box->count(); ++index) {
    if (auto* row = qobject_cast<Row*>(box->itemAt(index)->widget())) rows.push_back(row);
  }
  return rows;
}

}  // namespace

// The model and the operations are kept by reference and have to outlive the sidebar. The services
// and the picker maker are moved into members, so the body may use only the members.
Sidebar::Sidebar(AppModel& model, const ProjectWindowOperations& operations,
                 ProjectWindowServices services, SidebarCardRow::MakePicker makePicker,
                 QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_operations(operations),
      m_services(std::move(services)),
      m_makePicker(std::move(makePicker)),
      m_refresh(kRefreshInterval, [this] { refresh(); }) {
  setObjectName(QStringLiteral("sidebar"));

  // Made without a parent: the scroll area takes ownership in setWidget(), once the layout is in
  // place.
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(12, 4, 12, 12);
  column->setSpacing(0);

  column->addWidget(sectionHeader(QStringLiteral("Cards"), QStringLiteral("cardsHeader"), content));
  m_insertCard = new QLabel(QStringLiteral("Insert a card"), content);
  m_insertCard->setObjectName(QStringLiteral("insertCardLabel"));
  ViewStyle::makeSecondary(m_insertCard);
  column->addWidget(m_insertCard);
  m_cards = rowBox(column);

  m_otherHeader =
      sectionHeader(QStringLiteral("Other Drives"), QStringLiteral("otherDrivesHeader"), content);
  column->addWidget(m_otherHeader);
  m_otherDrives = rowBox(column);

  column->addWidget(
      sectionHeader(QStringLiteral("Destinations"), QStringLiteral("destinationsHeader"), content));
  m_destinations = rowBox(column);
  m_addDestination = new QPushButton(QStringLiteral("Add Destination…"), content);
  m_addDestination->setObjectName(QStringLiteral("addDestinationButton"));
  m_addDestination->setFlat(true);
  m_addDestination->setIcon(
      SymbolIcons::icon(QStringLiteral("plus"), palette().color(QPalette::PlaceholderText)));
  m_addDestination->setStyleSheet(QStringLiteral("text-align: left; padding: 3px 0px;"));
  connect(m_addDestination, &QPushButton::clicked, this, &Sidebar::chooseDestination);
  column->addWidget(m_addDestination);

  m_recentHeader =
      sectionHeader(QStringLiteral("Recent Projects"), QStringLiteral("recentHeader"), content);
  column->addWidget(m_recentHeader);
  m_recents = rowBox(column);
  // Takes the spare height, so short lists stay packed at the top.
  column->addStretch(1);

  m_list = new QScrollArea(this);
  m_list->setObjectName(QStringLiteral("sidebarList"));
  m_list->setWidgetResizable(true);
  m_list->setFrameShape(QFrame::NoFrame);
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_list->setWidget(content);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The list gets all the height left over. The badge lies outside the scroll area and therefore
  // doesn't scroll with it.
  layout->addWidget(m_list, 1);
  layout->addWidget(makeBadge());

  // Without an alert service m_alert stays null; open() checks for that, and a failure can then
  // still be read through error().
  if (m_services.alerts != nullptr) {
    m_alert = std::make_unique<ErrorAlert>(
        *m_services.alerts, [this] { return m_error; }, [this] { m_error.reset(); });
  }

  // The two slots differ only in the flag: a change of cards or destinations leaves the recent
  // buttons alone, and they are not made again many times during a copy.
  auto lists = [this] { scheduleRefresh(false); };
  auto recents = [this] { scheduleRefresh(true); };
  for (auto changed : {&AppModel::sourcesChanged, &AppModel::destinationInfoChanged}) {
    connect(&m_model, changed, this, lists);
  }
  for (auto changed :
       {&OffloadController::cardStatesChanged, &OffloadController::lastFractionChanged}) {
    connect(&m_model.offloads(), changed, this, lists);
  }
  connect(&m_model, &AppModel::recentsChanged, this, recents);
  // The open project's name goes into the choice of recent projects, so a change of project
  // rebuilds them too.
  connect(&m_model, &AppModel::projectChanged, this, recents);
  // Comes last because it fills the widgets made above. m_recentsChanged starts as true, so this
  // first run builds the recent projects as well.
  refreshNow();
}

// Defined here, where ErrorAlert is a complete type; the header only declares it, and unique_ptr
// needs the full class to delete it.
Sidebar::~Sidebar() = default;

QWidget* Sidebar::makeBadge() {
  auto* badge = new QWidget(this);
  badge->setObjectName(QStringLiteral("appBadge"));
  auto* icon = new QLabel(badge);
  icon->setPixmap(SymbolIcons::applicationIcon().pixmap(kBadgeIcon, kBadgeIcon));
  icon->setFixedSize(kBadgeIcon, kBadgeIcon);
  // An icon may return a smaller pixmap than the one asked for; scaling makes it fill the fixed
  // square all the same.
  icon->setScaledContents(true);
  auto* name = new QLabel(QStringLiteral("Ardentwick"), badge);
  QFont headline = name->font();
  headline.setBold(true);
  name->setFont(headline);
  auto* line = new QLabel(QStringLiteral("powered by QOVA"), badge);
  QFont caption = line->font();
  caption.setPointSizeF(caption.pointSizeF() * 0.85);
  line->setFont(caption);
  ViewStyle::makeSecondary(line);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  texts->addWidget(name);
  texts->addWidget(line);
  auto* layout = new QHBoxLayout(badge);
  layout->setContentsMargins(14, 14, 20, 14);
  layout->setSpacing(8);
  layout->addWidget(icon, 0, Qt::AlignVCenter);
  layout->addLayout(texts);
  layout->addStretch(1);
  badge->setAccessibleName(QStringLiteral("Ardentwick, powered by QOVA"));
  return badge;
}

void Sidebar::scheduleRefresh(bool recentsChanged) {
  // The flag is only ever raised here. If a change of recents is followed by a change of cards
  // before the refresh runs, true or false stays true and the recents are still rebuilt.
  m_recentsChanged = m_recentsChanged || recentsChanged;
  m_refresh.request();
}

void Sidebar::refreshNow() { m_refresh.now(); }

void Sidebar::refresh() {
  ++m_refreshCount;
  if (m_recentsChanged) {
    // Cleared before the rebuild, so a change reported while it runs raises the flag again and is
    // not lost.
    m_recentsChanged = false;
    refreshRecents();
  }
  refreshLists();
}

// Each of the three lists goes through the same steps: reuse or make a row for each key, collect
// the rows in display order, drop those whose key is gone, then lay out the rest.
void Sidebar::refreshLists() {
  auto halfStates = [this](const DetectedSource& source) {
    return m_model.offloads().halfStates(source);
  };
  std::vector<DetectedSource> cards = SidebarPresenter::cards(m_model.sources(), halfStates);
  std::vector<DetectedSource> others = SidebarPresenter::otherDrives(m_model.sources());

  // Rows are kept by their source, so a popup or a menu survives updates.
  std::set<Uuid> cardIds;
  std::vector<SidebarCardRow*> cardOrder;
  for (const DetectedSource& source : cards) {
    cardIds.insert(source.id());
    auto found = m_cardRows.find(source.id());
    if (found == m_cardRows.end()) {
      // The sidebar is the parent only at first; arrange() moves the row under the scrolled
      // content when it adds it to the box.
      auto* row = new SidebarCardRow(m_model, m_operations, m_makePicker, source, this);
      found = m_cardRows.emplace(source.id(), row).first;
    } else {
      found->second->setSource(source);
    }
    cardOrder.push_back(found->second);
  }
  // A source that turns from a card into another drive loses its card row here and gets a row of
  // the other kind below.
  dropMissing(m_cards, m_cardRows, cardIds);
  arrange(m_cards, cardOrder);
  m_insertCard->setVisible(cards.empty());

  std::set<Uuid> otherIds;
  std::vector<OtherDriveRow*> otherOrder;
  for (const DetectedSource& source : others) {
    otherIds.insert(source.id());
    auto found = m_otherRows.find(source.id());
    if (found == m_otherRows.end()) {
      found =
          m_otherRows.emplace(source.id(), new OtherDriveRow(m_model, m_operations, source, this))
              .first;
    } else {
      found->second->setSource(source);
    }
    otherOrder.push_back(found->second);
  }
  dropMissing(m_otherDrives, m_otherRows, otherIds);
  arrange(m_otherDrives, otherOrder);
  m_otherHeader->setVisible(!others.empty());

  // The operation is optional, and without it nothing counts as waiting. Each destination row is
  // given this same total.
  std::int64_t queued = m_operations.bytesToCopy ? m_operations.bytesToCopy() : 0;
  std::set<std::filesystem::path> roots;
  std::vector<DestinationRow*> destinationOrder;
  for (const DestinationInfo& info : m_model.destinationInfo()) {
    // A second entry with the same root is skipped, so the first one decides what the row shows
    // and no row enters the order twice. Paths compare as written: /a and /a/ are two roots. The
    // set serves again below as the keys to keep.
    if (!roots.insert(info.root).second) continue;
    auto found = m_destinationRows.find(info.root);
    if (found == m_destinationRows.end()) {
      found = m_destinationRows.emplace(info.root, new DestinationRow(info, queued, this)).first;
    } else {
      found->second->setInfo(info, queued);
    }
    destinationOrder.push_back(found->second);
  }
  dropMissing(m_destinations, m_destinationRows, roots);
  arrange(m_destinations, destinationOrder);

  bool busy = m_model.isBusy();
  m_addDestination->setEnabled(!busy);
  // The buttons are updated in place because being busy can change without the recents changing,
  // and then refreshRecents() does not run.
  for (auto& [recent, button] : m_recentButtons) {
    SidebarPresenter::RecentButton state = SidebarPresenter::recentButton(recent, busy);
    button->setEnabled(state.enabled);
    button->setHelp(state.tooltip);
  }
}

void Sidebar::refreshRecents() {
  // Unlike the other lists, these buttons are made anew each time. A button whose click is still
  // being handled outlives this call, while clearing the list keeps recentButtons() from returning
  // it.
  for (auto& [recent, button] : m_recentButtons) button->deleteLater();
  m_recentButtons.clear();
  std::optional<std::string> openName;
  if (m_model.project()) openName = m_model.project()->name;
  std::vector<RecentProject> recents =
      SidebarPresenter::recentProjects(m_model.recents(), openName);
  bool busy = m_model.isBusy();
  QIcon folder =
      SymbolIcons::icon(QStringLiteral("folder.fill"), palette().color(QPalette::Highlight));
  for (const RecentProject& recent : recents) {
    SidebarPresenter::RecentButton state = SidebarPresenter::recentButton(recent, busy);
    auto* button = new RecentProjectButton(folder, state.title, this);
    button->setEnabled(state.enabled);
    button->setHelp(state.tooltip);
    // The project is captured by value: the vector it comes from ends with this function, the
    // button does not.
    connect(button, &QPushButton::clicked, this, [this, recent] { open(recent); });
    m_recents->addWidget(button);
    m_recentButtons.emplace_back(recent, button);
  }
  m_recentHeader->setVisible(!recents.empty());
}

// Returns without waiting for an answer. Without a chooser nothing happens, and an answer without
// a folder adds nothing. The new row appears through the model's change signal, not from here.
void Sidebar::chooseDestination() {
  if (m_services.chooser == nullptr) return;
  FolderRequest request;
  request.prompt = QStringLiteral("Add");
  request.message = QStringLiteral("Choose the drive or folder to back this project up to.");
  request.canCreateFolders = true;
  // No start folder: the chooser opens where drives appear, looked for off the GUI thread.
  m_services.chooser->chooseFolder(this, request,
                                   [this](std::optional<std::filesystem::path> folder) {
                                     if (folder && m_operations.addDestination) {
                                       m_operations.addDestination(*folder);
                                     }
                                   });
}

void Sidebar::open(const RecentProject& recent) {
  if (!m_operations.open) return;
  // The result may come after the sidebar is gone, so the callback holds a QPointer, which turns
  // null by then, and its own copy of the project. A null exception means success and leaves
  // m_error as it was.
  auto finished = [self = QPointer<Sidebar>(this), recent](std::exception_ptr thrown) {
    if (!self || !thrown) return;
    try {
      std::rethrow_exception(thrown);
    } catch (const std::exception& error) {
      // The error is stored before the alert is told, because the alert reads it back through the
      // function given to it in the constructor.
      self->m_error = openFailure(recent, error);
      if (self->m_alert) self->m_alert->slotChanged();
    }
  };
  try {
    m_operations.open(recent.rootURLs(), finished);
  } catch (const std::exception&) {
    // An operation that throws at once takes the same path as one that reports its failure later,
    // so both show the same message.
    finished(std::current_exception());
  }
}

std::vector<SidebarCardRow*> Sidebar::cardRows() const { return rowsIn<SidebarCardRow>(m_cards); }

std::vector<OtherDriveRow*> Sidebar::otherDriveRows() const {
  return rowsIn<OtherDriveRow>(m_otherDrives);
}

std::vector<DestinationRow*> Sidebar::destinationRows() const {
  return rowsIn<DestinationRow>(m_destinations);
}

// m_recentButtons is filled in the order the buttons are laid out, so the box need not be asked.
std::vector<QPushButton*> Sidebar::recentButtons() const {
  std::vector<QPushButton*> buttons;
  for (const auto& [recent, button] : m_recentButtons) buttons.push_back(button);
  return buttons;
}

}  // namespace ardentwick
