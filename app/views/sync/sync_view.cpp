/*
 * Builds the Sync tab's widgets once and then keeps them in step with the sync controller.
 * Progress values lead to refreshProgress, while the other connected model signals lead to
 * refresh, which takes a snapshot of the controller, lets SyncViewPresenter turn it into texts and
 * flags, and writes those to the pickers, the button, the pages and the rows. User input goes the
 * other way: a picked rate, Sync and Cancel call the controller, whereas a picked day changes the
 * view's own selection and refreshes. What was last written is kept in members, so a pass can skip
 * the parts that are still right.
 */
#include "app/views/sync/sync_view.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/model/app_model.h"
#include "app/model/sync_controller.h"
#include "app/views/common/elided_label.h"
#include "app/views/common/symbol_icons.h"
#include "app/views/sync/sync_day_row.h"
#include "app/views/sync/sync_view_presenter.h"

namespace ardentwick {

namespace {

// The values are page indexes of the stacked widget, so their order has to match the order of the
// addWidget calls in makeContent: blank page 0, panel 1, rows 2.
enum Page { kEmptyPage, kUnavailablePage, kRowsPage };

// The narrowest the day picker gets when the window is at its narrowest (its title is then
// shortened); wider, it is as wide as its longest title.
constexpr int kDayPickerMinimum = 90;

// A button as wide as its word, so the header fits beside the sidebar at the window's narrowest.
void fitToText(QPushButton* button) {
  // The width is measured once, with 28 pixels added around the text. The button therefore needs
  // its text before this call, and a later text or font does not resize it.
  button->setFixedWidth(button->fontMetrics().horizontalAdvance(button->text()) + 28);
}

// The progress text above its bar: at least 180, ideally 280 and at most 320 wide.
class ProgressColumn : public QWidget {
 public:
  using QWidget::QWidget;
  // Only the widths are replaced; the heights still come from the layout inside. The upper limit
  // is set separately, in makeProgress.
  QSize sizeHint() const override { return {280, QWidget::sizeHint().height()}; }
  QSize minimumSizeHint() const override { return {180, QWidget::minimumSizeHint().height()}; }
};

}  // namespace

// The widget pointers have no initial values, so makeHeader and makeContent must both have run
// before anything calls refresh, which writes through nearly all of them.
SyncView::SyncView(AppModel& model, SyncReportActions& actions, QWidget* parent)
    : QWidget(parent), m_model(model), m_sync(model.sync()), m_actions(actions) {
  setObjectName(QStringLiteral("syncView"));
  QWidget* header = makeHeader();
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  m_content = makeContent();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(header);
  column->addWidget(divider);
  column->addWidget(m_content, 1);

  // A progress value changes the progress line alone; it comes with every clip of a sync.
  connect(&m_sync, &SyncController::progressChanged, this, &SyncView::refreshProgress);
  // One loop can connect these signals because they share a single signature, from which auto
  // deduces the pointer type. A signal with other arguments needs its own connect.
  for (auto changed : {&SyncController::daysChanged, &SyncController::rateChanged,
                       &SyncController::isRunningChanged, &SyncController::readableRootChanged,
                       &SyncController::isLoadedChanged}) {
    connect(&m_sync, changed, this, &SyncView::refresh);
  }
  // The buttons follow copying; the model reads the rows again when it ends.
  connect(&m_model.offloads(), &OffloadController::cardStatesChanged, this, &SyncView::refresh);
  // The signals tell of changes only, so this call fills in the state as it already is, such as a
  // sync that was running before the view was made.
  refresh();
}

// The bar above the days: the day and frame rate pickers, the progress of a sync with its
// Cancel, and Sync.
QWidget* SyncView::makeHeader() {
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("syncHeader"));
  auto* bar = new QHBoxLayout(header);
  bar->setContentsMargins(12, 8, 12, 8);

  auto* dayLabel = new QLabel(QStringLiteral("Day"), header);
  m_dayPicker = new QComboBox(header);
  m_dayPicker->setObjectName(QStringLiteral("dayPicker"));
  m_dayPicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // An explicit minimum takes the place of the one the combo box derives from its contents;
  // without it, a long day title would keep the header from shrinking.
  m_dayPicker->setMinimumWidth(kDayPickerMinimum);
  dayLabel->setBuddy(m_dayPicker);
  // The activated signal comes from a choice by the user and not from setCurrentIndex, so refresh
  // can move the picker without ending up in pickDay.
  connect(m_dayPicker, &QComboBox::activated, this, &SyncView::pickDay);

  auto* rateLabel = new QLabel(QStringLiteral("Frame Rate"), header);
  m_ratePicker = new QComboBox(header);
  m_ratePicker->setObjectName(QStringLiteral("ratePicker"));
  m_ratePicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  rateLabel->setBuddy(m_ratePicker);
  connect(m_ratePicker, &QComboBox::activated, this, &SyncView::pickRate);

  m_progress = makeProgress(header);

  m_syncButton = new QPushButton(QStringLiteral("Sync"), header);
  m_syncButton->setObjectName(QStringLiteral("syncButton"));
  fitToText(m_syncButton);
  m_syncButton->setDefault(true);
  // The targets are worked out at the click from the controller's current state. A selected day is
  // synced alone, even when it is already synced; with "All Days" the unsynced days are taken.
  connect(m_syncButton, &QPushButton::clicked, this, [this] {
    m_sync.sync(SyncViewPresenter::targets(SyncViewState::of(m_sync), m_selectedDay));
  });

  bar->addWidget(dayLabel);
  bar->addWidget(m_dayPicker);
  bar->addSpacing(12);
  bar->addWidget(rateLabel);
  bar->addWidget(m_ratePicker);
  bar->addStretch(1);
  bar->addSpacing(12);
  bar->addWidget(m_progress);
  bar->addWidget(m_syncButton);
  return header;
}

// The progress of a sync and its Cancel, which keep their place in the header while hidden.
QWidget* SyncView::makeProgress(QWidget* parent) {
  auto* progress = new QWidget(parent);
  auto* progressLine = new QHBoxLayout(progress);
  progressLine->setContentsMargins(0, 0, 0, 0);
  auto* progressColumn = new QVBoxLayout;
  progressColumn->setSpacing(2);
  m_progressText = new ElidedLabel(progress);
  m_progressText->setObjectName(QStringLiteral("progressText"));
  m_progressText->setElideMode(Qt::ElideRight);
  m_progressText->setSecondary(true);
  m_progressBar = new QProgressBar(progress);
  m_progressBar->setObjectName(QStringLiteral("progressBar"));
  // The bar counts in thousandths, because QProgressBar takes whole numbers and the progress is a
  // fraction from 0 to 1.
  m_progressBar->setRange(0, 1000);
  m_progressBar->setTextVisible(false);
  progressColumn->addWidget(m_progressText);
  progressColumn->addWidget(m_progressBar);
  auto* progressBox = new ProgressColumn(progress);
  // Setting the layout also moves the text and the bar from progress to progressBox, so they are
  // limited by the widths of ProgressColumn.
  progressBox->setLayout(progressColumn);
  progressBox->setMaximumWidth(320);
  m_cancel = new QPushButton(QStringLiteral("Cancel"), progress);
  m_cancel->setObjectName(QStringLiteral("cancelButton"));
  fitToText(m_cancel);
  connect(m_cancel, &QPushButton::clicked, this, [this] { m_sync.cancel(); });
  progressLine->addWidget(progressBox, 1);
  progressLine->addWidget(m_cancel);
  // The progress and Cancel keep their place while hidden: nothing in the header (nor the
  // sidebar beside the tab) moves when a sync starts or saves.
  for (QWidget* kept : {progress, static_cast<QWidget*>(m_cancel)}) {
    // Cancel needs the flag for itself, since it is hidden alone while a sync saves and the text
    // and bar stay. sizePolicy() returns a copy, so the changed policy has to be set again.
    QSizePolicy policy = kept->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    kept->setSizePolicy(policy);
  }
  return progress;
}

// The days, or why there are none to show, or nothing while they load.
QStackedWidget* SyncView::makeContent() {
  auto* content = new QStackedWidget(this);
  content->setObjectName(QStringLiteral("syncContent"));
  // The blank page comes first and is therefore also what the stack shows until refresh picks a
  // page.
  content->addWidget(new QWidget(content));
  auto* unavailable = new QWidget(content);
  auto* unavailableColumn = new QVBoxLayout(unavailable);
  m_unavailableIcon = new QLabel(unavailable);
  m_unavailableIcon->setAlignment(Qt::AlignCenter);
  m_unavailableTitle = new QLabel(unavailable);
  m_unavailableTitle->setObjectName(QStringLiteral("unavailableTitle"));
  m_unavailableTitle->setTextFormat(Qt::PlainText);
  m_unavailableTitle->setAlignment(Qt::AlignCenter);
  QFont titleFont = m_unavailableTitle->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  m_unavailableTitle->setFont(titleFont);
  unavailableColumn->addStretch(1);
  unavailableColumn->addWidget(m_unavailableIcon);
  unavailableColumn->addWidget(m_unavailableTitle);
  unavailableColumn->addStretch(1);
  content->addWidget(unavailable);
  auto* scroll = new QScrollArea(content);
  // The rows widget follows the width of the viewport, which is needed here because there is no
  // horizontal scroll bar to reach anything wider.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* rows = new QWidget(scroll);
  rows->setObjectName(QStringLiteral("dayRows"));
  m_rowsLayout = new QVBoxLayout(rows);
  m_rowsLayout->setContentsMargins(16, 16, 16, 16);
  m_rowsLayout->setSpacing(10);
  // This stretch stays the last item, as refreshRows inserts rows in front of it. It takes the
  // spare height, so a few rows sit at the top instead of spreading out.
  m_rowsLayout->addStretch(1);
  scroll->setWidget(rows);
  content->addWidget(scroll);
  return content;
}

// The view keeps ownership of the widget. The pointer is good until a refresh finds the day gone
// and deletes its row, so callers should ask again rather than store it.
SyncDayRow* SyncView::rowOf(const std::string& day) const {
  auto found = m_rows.find(day);
  return found == m_rows.end() ? nullptr : found->second;
}

// Picker indexes equal indexes into dayItems because the divider counts as an entry: with two
// days, 0 is "All Days", 1 the divider, 2 and 3 the days. Entry 0 carries no day, so picking it
// clears the selection.
void SyncView::pickDay(int index) {
  const SyncViewPresenter::Header header =
      SyncViewPresenter::header(SyncViewState::of(m_sync), m_selectedDay);
  if (index < 0 || index >= int(header.dayItems.size()) || header.dayItems[index].divider) return;
  m_selectedDay = header.dayItems[index].day;
  refresh();
}

// The index can be used on kAllCases directly because the presenter builds the rate entries in
// that order. As only a user's choice gets here, filling the picker in refresh never marks the
// rate as chosen.
void SyncView::pickRate(int index) {
  if (index < 0 || index >= int(FrameRates::kAllCases.size())) return;
  m_sync.setRate(FrameRates::kAllCases[std::size_t(index)]);
  m_sync.setRateChosen(true);
}

void SyncView::refresh() {
  const SyncViewState state = SyncViewState::of(m_sync);
  std::vector<std::string> names;
  for (const SyncRows::DayRow& row : state.days) names.push_back(row.name);
  // The selection is checked again when the day names or their order change, and before the header
  // is made from it. Otherwise a day that is gone would show as "All Days" in the picker while
  // Sync still targeted it.
  if (names != m_rowNames) {
    m_rowNames = names;
    m_selectedDay = SyncViewPresenter::keptSelection(state, m_selectedDay);
  }
  const SyncViewPresenter::Header header = SyncViewPresenter::header(state, m_selectedDay);

  {
    // Clearing and refilling move the current index several times; the blocker holds back the
    // picker's signals until this block ends.
    const QSignalBlocker quiet(m_dayPicker);
    if (header.dayItems != m_dayItems) {
      m_dayItems = header.dayItems;
      m_dayPicker->clear();
      for (const SyncViewPresenter::DayItem& item : m_dayItems) {
        if (item.divider) {
          // The separator takes an index of its own, which keeps the picker's indexes in line with
          // dayItems.
          m_dayPicker->insertSeparator(m_dayPicker->count());
        } else {
          m_dayPicker->addItem(item.title);
        }
      }
    }
    m_dayPicker->setCurrentIndex(header.selectedItem);
  }
  {
    const QSignalBlocker quiet(m_ratePicker);
    // The labels come from the fixed list of rates, so comparing the count is enough: the picker
    // is filled on the first pass and left alone afterwards.
    if (m_ratePicker->count() != int(header.rateItems.size())) {
      m_ratePicker->clear();
      for (const QString& item : header.rateItems) m_ratePicker->addItem(item);
    }
    m_ratePicker->setCurrentIndex(header.rateItem);
  }
  m_dayPicker->setEnabled(header.pickersEnabled);
  m_ratePicker->setEnabled(header.pickersEnabled);
  m_ratePicker->setToolTip(header.rateHelp);

  refreshProgress();
  m_syncButton->setEnabled(header.syncEnabled);
  m_syncButton->setToolTip(header.syncHelp);

  const SyncViewPresenter::Content content = SyncViewPresenter::content(state);
  switch (content) {
    case SyncViewPresenter::Content::empty:
      m_content->setCurrentIndex(kEmptyPage);
      break;
    case SyncViewPresenter::Content::noDrive:
    case SyncViewPresenter::Content::noFootage: {
      // The result is used without a test because unavailable() has a panel for exactly the two
      // cases that lead here.
      const auto panel = SyncViewPresenter::unavailable(content);
      m_unavailableTitle->setText(panel->title);
      if (panel->symbol != m_unavailableSymbol) {
        m_unavailableSymbol = panel->symbol;
        m_unavailableIcon->setPixmap(SymbolIcons::pixmap(panel->symbol, {48, 48},
                                                         palette().color(QPalette::PlaceholderText),
                                                         devicePixelRatioF()));
      }
      m_content->setCurrentIndex(kUnavailablePage);
      break;
    }
    case SyncViewPresenter::Content::rows:
      m_content->setCurrentIndex(kRowsPage);
      break;
  }
  // The rows are updated whichever page is showing, so widgets of days that are gone do not linger
  // behind the blank page or the panel.
  refreshRows();
}

// m_progressLine starts without a value and so differs from any line. That makes the first call
// write even an idle line, which is what hides the progress and Cancel before a sync.
void SyncView::refreshProgress() {
  const SyncViewPresenter::ProgressLine line = SyncViewPresenter::progressLine(m_sync.progress());
  if (line == m_progressLine) return;
  m_progressLine = line;
  m_progress->setVisible(line.shows);
  m_progressText->setText(line.text);
  // For example, 3 of 8 clips give 0.375 and the bar stands at 375.
  m_progressBar->setValue(int(line.value * 1000));
  m_cancel->setVisible(line.showsCancel);
  m_cancel->setToolTip(line.cancelHelp);
}

void SyncView::refreshRows() {
  const std::vector<SyncRows::DayRow>& days = m_sync.days();
  // Rows of days that are gone go; the others keep their widget and its open report.
  for (auto it = m_rows.begin(); it != m_rows.end();) {
    const bool kept = std::any_of(days.begin(), days.end(),
                                  [&](const auto& row) { return row.name == it->first; });
    if (kept) {
      ++it;
      continue;
    }
    // Deleting the widget also takes it out of the layout. This has to come before the placing
    // below, where leftover rows would shift the layout indexes that are compared with position.
    delete it->second;
    it = m_rows.erase(it);
  }
  int position = 0;
  for (const SyncRows::DayRow& day : days) {
    // The reference points into the map, where a new day gets a null entry first, so assigning to
    // widget also stores the new row.
    SyncDayRow*& widget = m_rows[day.name];
    if (widget == nullptr) widget = new SyncDayRow(m_sync, m_actions, m_rowsLayout->parentWidget());
    widget->setRow(day);
    // A new row has index -1 and is always inserted. Going from days A, C to A, B, C, A stays at
    // 0, B is inserted at 1, and C has thereby moved to 2, where it already matches.
    if (m_rowsLayout->indexOf(widget) != position) {
      m_rowsLayout->removeWidget(widget);
      m_rowsLayout->insertWidget(position, widget);
    }
    ++position;
  }
}

}  // namespace ardentwick
