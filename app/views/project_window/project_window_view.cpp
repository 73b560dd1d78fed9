/*
 * Builds the project window, a toolbar above a splitter that holds the sidebar and the tab pages
 * with the footer, and keeps it current. Signals of the model and of the report selection call the
 * refresh methods, which read the state anew and set the widgets; clicks and drops go out through
 * the operations, the services or the model. An alert enters at pendingAlertChanged(), is put by
 * the asker and ends in alertAnswered(), which looks for the next one. The refresh methods use the
 * widgets unchecked, so the constructor makes these first.
 */
#include "app/views/project_window/project_window_view.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>
#include <variant>

#include "app/model/app_model.h"
#include "app/services/file_manager.h"
#include "app/views/common/elided_label.h"
#include "app/views/common/error_alert.h"
#include "app/views/common/folder_chooser.h"
#include "app/views/common/symbol_icons.h"
#include "app/views/common/view_style.h"

namespace ardentwick {

namespace {

namespace Presenter = ProjectWindowPresenter;

// The user can drag the sidebar between 220 and 340 pixels wide; 260 is the width asked for at the
// start.
constexpr int kSidebarMinimum = 220;
constexpr int kSidebarIdeal = 260;
constexpr int kSidebarMaximum = 340;
constexpr int kOffloadSpacer = 16;

// The drop highlight: a rounded outline in the accent colour over the tab column, which the
// pointer passes through.
class DropOutline : public QWidget {
 public:
  explicit DropOutline(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dropOutline"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    constexpr qreal kInset = 8;
    constexpr qreal kLine = 3;
    constexpr qreal kRadius = 16;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), kLine));
    painter.setBrush(Qt::NoBrush);
    // Stroked inside its own edge: the line's middle runs half a line in.
    QRectF shape = QRectF(rect()).adjusted(kInset, kInset, -kInset, -kInset);
    // A pen is centred on its path. With a line of 3, the path runs 8 + 1.5 = 9.5 inside the
    // widget, so the line covers 8 to 11. The radius shrinks by the same 1.5 to 14.5, which leaves
    // the outer corner at 16.
    shape.adjust(kLine / 2, kLine / 2, -kLine / 2, -kLine / 2);
    painter.drawRoundedRect(shape, kRadius - kLine / 2, kRadius - kLine / 2);
  }
};

QString tabObjectName(MainTab tab) {
  switch (tab) {
    case MainTab::transfers:
      return QStringLiteral("transfersTab");
    case MainTab::proxies:
      return QStringLiteral("proxiesTab");
    case MainTab::sync:
      return QStringLiteral("syncTab");
    case MainTab::reports:
      return QStringLiteral("reportsTab");
  }
  return {};
}

}  // namespace

// The selection is made in the initialiser list because makeDetail() hands the Reports factory a
// reference to it. The parts are kept as a member, since the Sync factory is called again on later
// tab switches.
ProjectWindow::ProjectWindow(AppModel& model, const OpenProject& project,
                             ProjectWindowOperations operations, ProjectWindowServices services,
                             ProjectWindowParts parts, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_operations(std::move(operations)),
      m_services(std::move(services)),
      m_parts(std::move(parts)),
      m_selection(new ReportSelection(this)) {
  setObjectName(QStringLiteral("projectWindow"));
  // Alerts and chooser may be left out; the window then makes and owns its own. This has to come
  // before the sidebar is made, because its factory is handed m_services.
  if (m_services.alerts == nullptr) {
    m_ownAlerts = std::make_unique<DialogErrorAlertPresenter>(this);
    m_services.alerts = m_ownAlerts.get();
  }
  if (m_services.chooser == nullptr) {
    m_ownChooser = std::make_unique<DialogFolderChooser>();
    m_services.chooser = m_ownChooser.get();
  }
  // Set before makeToolbar(), which takes the project's name from the window title.
  setWindowTitle(QString::fromStdString(project.name));
  setMinimumSize(kMinimumWidth, kMinimumHeight);

  m_splitter = new QSplitter(Qt::Horizontal, this);
  m_splitter->setObjectName(QStringLiteral("projectSplitter"));
  // Otherwise a drag past the minimum width would fold the sidebar or the detail column away
  // entirely.
  m_splitter->setChildrenCollapsible(false);
  if (m_parts.sidebar) {
    m_sidebar = m_parts.sidebar(m_operations, m_services, m_parts.cameraPicker, m_splitter);
  }
  // A missing factory and one that returned null both end in an empty placeholder, so the code
  // below can count on a sidebar.
  if (m_sidebar == nullptr) {
    m_sidebar = new QWidget(m_splitter);
    m_sidebar->setObjectName(QStringLiteral("sidebar"));
  }
  m_sidebar->setMinimumWidth(kSidebarMinimum);
  m_sidebar->setMaximumWidth(kSidebarMaximum);
  m_splitter->addWidget(m_sidebar);
  m_splitter->addWidget(makeDetail());
  // When the window is resized, the detail column takes up the change and the sidebar keeps its
  // width.
  m_splitter->setStretchFactor(0, 0);
  m_splitter->setStretchFactor(1, 1);
  m_splitter->setSizes({kSidebarIdeal, kMinimumWidth - kSidebarIdeal});

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(makeToolbar());
  layout->addWidget(m_splitter, 1);

  // The date in the subtitle is today's: it moves on at midnight.
  m_clock = new QTimer(this);
  // A minute's interval means the old date can stay for about a minute after midnight.
  m_clock->setInterval(60 * 1000);
  connect(m_clock, &QTimer::timeout, this, &ProjectWindow::refreshSubtitle);
  m_clock->start();

  connect(&m_model, &AppModel::currentDayChanged, this, &ProjectWindow::refreshSubtitle);
  connect(&m_model, &AppModel::sourcesChanged, this, &ProjectWindow::refreshOffload);
  // The drives' folders are looked at when the model's drives change, not at every repaint.
  connect(&m_model, &AppModel::projectChanged, this, &ProjectWindow::refreshReveal);
  connect(&m_model, &AppModel::destinationInfoChanged, this, &ProjectWindow::refreshReveal);
  connect(&m_model, &AppModel::reportsChanged, this, &ProjectWindow::refreshReveal);
  connect(m_selection, &ReportSelection::changed, this, &ProjectWindow::refreshReveal);
  connect(&m_model, &AppModel::pendingAlertChanged, this, &ProjectWindow::pendingAlertChanged);

  // The first state is read here without waiting for a signal. showTab() sets the reveal button
  // too, and the last call takes up an alert that was already pending before the window existed.
  refreshSubtitle();
  refreshOffload();
  showTab();
  pendingAlertChanged();
}

ProjectWindow::~ProjectWindow() {
  // If the sheet is a child of the window, it is destroyed along with it and this request lapses.
  if (m_sheet) m_sheet->deleteLater();
}

QWidget* ProjectWindow::makeToolbar() {
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("toolbar"));

  // A long project name is shortened at its end, whole in the tooltip, so the tab switcher
  // and the buttons keep their room.
  m_title = new ElidedLabel(bar);
  m_title->setText(windowTitle());
  m_title->setObjectName(QStringLiteral("projectTitle"));
  m_title->setElideMode(Qt::ElideRight);
  QFont bold = m_title->font();
  bold.setBold(true);
  m_title->setFont(bold);
  m_subtitle = new QLabel(bar);
  m_subtitle->setObjectName(QStringLiteral("projectSubtitle"));
  m_subtitle->setTextFormat(Qt::PlainText);
  ViewStyle::makeSecondary(m_subtitle);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  titles->addWidget(m_title);
  titles->addWidget(m_subtitle);

  // The tab switcher: one segment per tab, in the tabs' order.
  auto* switcher = new QWidget(bar);
  switcher->setObjectName(QStringLiteral("tabSwitcher"));
  switcher->setAccessibleName(QStringLiteral("View"));
  auto* segments = new QHBoxLayout(switcher);
  segments->setContentsMargins(0, 0, 0, 0);
  segments->setSpacing(0);
  m_tabs = new QButtonGroup(switcher);
  m_tabs->setExclusive(true);
  for (MainTab tab : MainTabs::kAllCases) {
    auto* segment = new QToolButton(switcher);
    segment->setObjectName(tabObjectName(tab));
    segment->setText(QString::fromUtf8(MainTabs::toRaw(tab)));
    segment->setCheckable(true);
    segment->setChecked(tab == m_tab);
    segment->setAutoRaise(false);
    segments->addWidget(segment);
    // The tab's enum number serves as the button's id: idClicked hands it back, and setTab() finds
    // the segment by it.
    m_tabs->addButton(segment, static_cast<int>(tab));
  }
  // idClicked comes from clicks, not from setChecked(), so setTab() can check a segment without
  // being called again.
  connect(m_tabs, &QButtonGroup::idClicked, this,
          [this](int id) { setTab(static_cast<MainTab>(id)); });

  QColor symbolColor = palette().color(QPalette::ButtonText);
  m_settings = new QToolButton(bar);
  m_settings->setObjectName(QStringLiteral("settingsButton"));
  m_settings->setText(QStringLiteral("Settings"));
  m_settings->setIcon(SymbolIcons::icon(QStringLiteral("gearshape"), symbolColor));
  m_settings->setToolTip(QStringLiteral("Settings"));
  m_settings->setAutoRaise(true);
  connect(m_settings, &QToolButton::clicked, this, [this] {
    // The function may be empty, and calling an empty std::function throws. The operations are
    // tested the same way.
    if (m_services.showSettings) m_services.showSettings();
  });

  m_reveal = new QToolButton(bar);
  m_reveal->setObjectName(QStringLiteral("revealButton"));
  m_reveal->setIcon(SymbolIcons::icon(QStringLiteral("folder"), symbolColor));
  m_reveal->setAutoRaise(true);
  connect(m_reveal, &QToolButton::clicked, this, [this] {
    // Decided at the click, since one button serves all the tabs.
    if (m_tab == MainTab::reports) {
      revealReports();
    } else {
      reveal();
    }
  });

  m_offload = new QPushButton(QStringLiteral("Offload"), bar);
  m_offload->setObjectName(QStringLiteral("offloadButton"));
  m_offload->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
  m_offload->setToolTip(QStringLiteral("Copy and verify the cards on every drive"));
  m_offload->setAutoDefault(false);
  connect(m_offload, &QPushButton::clicked, this, [this] {
    if (m_operations.offload) m_operations.offload();
  });

  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(14, 6, 10, 6);
  layout->setSpacing(6);
  layout->addLayout(titles);
  // This stretch and the equal one after the switcher share the spare width between them.
  layout->addStretch(1);
  layout->addWidget(switcher);
  layout->addStretch(1);
  layout->addWidget(m_settings);
  layout->addWidget(m_reveal);
  layout->addSpacing(kOffloadSpacer);
  layout->addWidget(m_offload);
  return bar;
}

QWidget* ProjectWindow::makeDetail() {
  m_detail = new QWidget(m_splitter);
  m_detail->setObjectName(QStringLiteral("detailColumn"));
  m_detail->setAcceptDrops(true);
  // Drags over the column arrive at m_detail, not at the window, so eventFilter() handles them
  // from here.
  m_detail->installEventFilter(this);

  m_content = new QStackedWidget(m_detail);
  m_content->setObjectName(QStringLiteral("tabContent"));
  for (MainTab tab : MainTabs::kAllCases) {
    // Each tab has a page that stays for as long as the window does, and the view is put inside
    // it. A tab without a view shows its empty page, so showTab() can switch to any tab.
    auto* page = new QWidget(m_content);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    m_pages[tab] = page;
    m_tabViews[tab] = nullptr;
    m_content->addWidget(page);
  }
  // The tabs other than Sync are made once and keep their own state while the window exists.
  auto place = [this](MainTab tab, QWidget* view) {
    if (view == nullptr) return;
    m_pages[tab]->layout()->addWidget(view);
    m_tabViews[tab] = view;
  };
  if (m_parts.transfers) place(MainTab::transfers, m_parts.transfers(m_pages[MainTab::transfers]));
  if (m_parts.proxies) place(MainTab::proxies, m_parts.proxies(m_pages[MainTab::proxies]));
  if (m_parts.reports) {
    place(MainTab::reports, m_parts.reports(*m_selection, m_pages[MainTab::reports]));
  }

  // The footer lies under the tab's content, never over it.
  auto* footer = new QWidget(m_detail);
  footer->setObjectName(QStringLiteral("footerSlot"));
  auto* footerLayout = new QVBoxLayout(footer);
  footerLayout->setContentsMargins(0, 0, 0, 0);
  if (m_parts.footer) {
    if (QWidget* bar = m_parts.footer(footer)) footerLayout->addWidget(bar);
  }

  auto* layout = new QVBoxLayout(m_detail);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(m_content, 1);
  layout->addWidget(footer, 0);

  // The outline is in no layout, so eventFilter() and setDropTargeted() size it by hand to cover
  // the whole column.
  m_outline = new DropOutline(m_detail);
  return m_detail;
}

void ProjectWindow::setTab(MainTab tab) {
  // Checked before the early return, so the switcher agrees with the tab also when setTab() is
  // called from code. Choosing the tab already shown stops at the next line, so a second click on
  // Sync doesn't remake its view.
  if (QAbstractButton* segment = m_tabs->button(static_cast<int>(tab))) segment->setChecked(true);
  if (tab == m_tab) return;
  m_tab = tab;
  showTab();
}

// Null for a tab whose factory is missing or returned null, and for Sync until it is first shown.
QWidget* ProjectWindow::tabWidget(MainTab tab) const {
  auto found = m_tabViews.find(tab);
  return found == m_tabViews.end() ? nullptr : found->second;
}

void ProjectWindow::showTab() {
  if (m_tab == MainTab::sync && m_parts.sync) {
    // A fresh Sync tab, with no day selected, every time it is shown.
    if (QWidget* old = m_tabViews[MainTab::sync]) {
      m_pages[MainTab::sync]->layout()->removeWidget(old);
      // Deletion waits for the event loop, so code of the old view that is still on the call stack
      // can return first. The entry is cleared at once in case the factory returns no new view.
      old->deleteLater();
      m_tabViews[MainTab::sync] = nullptr;
    }
    if (QWidget* view = m_parts.sync(m_pages[MainTab::sync])) {
      m_pages[MainTab::sync]->layout()->addWidget(view);
      m_tabViews[MainTab::sync] = view;
    }
  }
  m_content->setCurrentWidget(m_pages[m_tab]);
  // The button's text, help and state depend on m_tab, so they are set again after each switch.
  refreshReveal();
}

void ProjectWindow::refreshSubtitle() {
  m_subtitle->setText(Presenter::subtitle(m_model.currentDay(), QDate::currentDate(), QLocale()));
}

void ProjectWindow::refreshOffload() {
  Presenter::OffloadButton state = Presenter::offloadButton(m_model.sources());
  m_offload->setEnabled(state.enabled);
  if (state.prominent) {
    ViewStyle::makeProminent(m_offload);
  } else {
    // An empty palette takes back colours set on the button itself, so it inherits the usual ones
    // again. The icon reads the palette next, so the palette has to be settled before it.
    m_offload->setPalette(QPalette());
  }
  // The symbol takes the colour of the button's title.
  m_offload->setIcon(SymbolIcons::icon(QStringLiteral("play.fill"),
                                       m_offload->palette().color(QPalette::ButtonText)));
  m_offload->setProperty("prominent", state.prominent);
}

void ProjectWindow::refreshReveal() {
  bool hasRoots = m_model.project() && !m_model.availableRoots().empty();
  bool hasFolder = false;
  // The folder is looked up only for the tab that uses it; on the others revealButton() ignores
  // the flag.
  if (m_tab == MainTab::reports) hasFolder = m_model.reportsFolder().has_value();
  Presenter::RevealButton button =
      Presenter::revealButton(m_tab, hasRoots, hasFolder, !m_selection->selected().empty());
  m_reveal->setText(button.title);
  m_reveal->setToolTip(button.help);
  m_reveal->setEnabled(button.enabled);
}

void ProjectWindow::reveal() {
  if (!m_model.project()) return;
  // The day folder is looked for on a thread of the model: a drive may hang.
  m_model.revealTarget(
      [this, window = QPointer<ProjectWindow>(this)](std::optional<std::filesystem::path> target) {
        // The answer may arrive after the window is gone. The QPointer is null by then, and the
        // test keeps `this` from being used. Without a target nothing is opened.
        if (window && target) m_services.fileManager.showItems({*target});
      });
}

void ProjectWindow::revealReports() {
  std::vector<std::filesystem::path> items = Presenter::revealedReports(
      m_model.reports(), m_selection->selected(), m_model.reportsFolder());
  // Empty only when no listed report is selected and there is no reports folder.
  if (!items.empty()) m_services.fileManager.showItems(items);
}

// The result says whether a local path was among the URLs, and eventFilter() accepts or ignores
// the drop by it. A folder dropped together with a web link adds the folder and counts as
// accepted.
bool ProjectWindow::drop(const QList<QUrl>& urls) {
  std::vector<std::filesystem::path> paths = Presenter::droppedPaths(urls);
  for (const std::filesystem::path& path : paths) {
    if (m_operations.addSourceFolder) m_operations.addSourceFolder(path);
  }
  return !paths.empty();
}

bool ProjectWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_detail) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::Resize:
      // The column already has its new size when this event arrives. The event still goes on to
      // the base class, so the column handles its own resize.
      m_outline->setGeometry(m_detail->rect());
      break;
    case QEvent::DragEnter: {
      auto* enter = static_cast<QDragEnterEvent*>(event);
      // A drag without URLs is left to the column's own handling and shows no outline. One with
      // web links only is accepted here and turned down at the drop.
      if (!enter->mimeData()->hasUrls()) return false;
      enter->acceptProposedAction();
      setDropTargeted(true);
      return true;
    }
    case QEvent::DragLeave:
      setDropTargeted(false);
      return true;
    case QEvent::Drop: {
      auto* dropped = static_cast<QDropEvent*>(event);
      // A drop isn't followed by a leave event, so the outline has to be hidden here as well.
      setDropTargeted(false);
      if (drop(dropped->mimeData()->urls())) {
        dropped->acceptProposedAction();
      } else {
        dropped->ignore();
      }
      return true;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void ProjectWindow::setDropTargeted(bool targeted) {
  m_dropTargeted = targeted;
  m_outline->setGeometry(m_detail->rect());
  m_outline->setVisible(targeted);
  // Puts the outline above the column's other children, the tab content and the footer.
  if (targeted) m_outline->raise();
}

void ProjectWindow::pendingAlertChanged() {
  const std::optional<PendingAlert>& alert = m_model.pendingAlert();

  // The duplicate question: a sheet per source, closed only when the model moves on.
  std::optional<Uuid> wanted;
  const PendingAlert::Duplicates* duplicates =
      alert ? std::get_if<PendingAlert::Duplicates>(&alert->value) : nullptr;
  if (duplicates != nullptr) wanted = duplicates->sourceId;
  // Sources are compared, not whole alerts: a changed prompt for the same source leaves the open
  // sheet alone, while another source or no duplicate question closes it.
  if (wanted != m_sheetSource) {
    if (m_sheet) {
      m_sheet->hide();
      m_sheet->deleteLater();
    }
    m_sheet = nullptr;
    // Recorded before the sheet opens and even when none can be made, so a repeated signal for the
    // same source doesn't start this again.
    m_sheetSource = wanted;
    if (duplicates != nullptr && m_parts.duplicateSheet) {
      Uuid source = duplicates->sourceId;
      auto choose = [this, source](DuplicateChoice choice) {
        if (m_operations.resolveDuplicates) m_operations.resolveDuplicates(choice, source);
      };
      m_sheet = m_parts.duplicateSheet(source, duplicates->prompt, choose, this);
      if (m_sheet) {
        m_sheet->setWindowModality(Qt::WindowModal);
        // open() returns at once, and the answer comes later through `choose`, which holds its own
        // copy of the source.
        m_sheet->open();
      }
    }
  }

  // The other questions: one alert at a time through the asker.
  if (m_alertShown || !Presenter::alertShown(alert) || m_services.asker == nullptr) return;
  std::optional<Question> question = Presenter::alertQuestion(*alert);
  if (!question) return;
  // Set before ask(), so that a signal arriving while ask() runs doesn't put a second question.
  m_alertShown = *alert;
  QPointer<ProjectWindow> self(this);
  // A copy, because the model's pending alert can change while the question is open, and the
  // answer must be read against the alert that was asked.
  PendingAlert shown = *alert;
  m_services.asker->ask(*question, [self, shown](Answer answer) {
    if (self) self->alertAnswered(shown, answer);
  });
}

void ProjectWindow::alertAnswered(const PendingAlert& shown, const Answer& answer) {
  // Reset first: clearing the model's alert below can lead back into pendingAlertChanged(), which
  // puts no question while this is set.
  m_alertShown.reset();
  // Dismissing clears the pending alert; a newer one the model set meanwhile stays.
  if (m_model.pendingAlert() == shown) m_model.setPendingAlert(std::nullopt);
  if (Presenter::answeredButton(shown, answer) == Presenter::AlertButton::offloadToOneDrive) {
    // After the dismissal: a question this offload raises is shown, not cleared by it.
    afterDismiss([this] {
      // The confirmation stands for this one call only and is withdrawn as soon as offload()
      // returns, so the operation has to read it before then.
      m_model.offloads().setSingleDriveConfirmed(true);
      if (m_operations.offload) m_operations.offload();
      m_model.offloads().setSingleDriveConfirmed(false);
    });
  }
  // Takes up an alert that came in while this one was open. If a question is already showing
  // again, m_alertShown ends the call early.
  pendingAlertChanged();
}

// The zero timer runs the action from the event loop, once the current call has returned. With the
// window as its context, the action is dropped if the window is destroyed first.
void ProjectWindow::afterDismiss(std::function<void()> action) {
  QTimer::singleShot(0, this, std::move(action));
}

}  // namespace ardentwick
