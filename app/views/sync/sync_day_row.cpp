/*
 * Draws one day of the Sync tab as a framed widget and keeps it current. The constructor builds
 * the controls without a day's texts; setRow stores a row and ends in redraw, which asks
 * SyncDayRowPresenter for texts and flags and copies them to the controls. The timer and the
 * report toggle lead to the same redraw, so what is shown follows from m_row, the controller's
 * state, the clock and m_isShowingReport. The report detail is made when first opened and dropped
 * by setRow when its data changes.
 */
#include "app/views/sync/sync_day_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/model/sync_controller.h"
#include "app/views/common/symbol_icons.h"
#include "app/views/common/view_style.h"
#include "app/views/sync/sync_day_row_presenter.h"
#include "app/views/sync/sync_report_detail.h"

namespace ardentwick {

namespace {

using Tone = SyncDayRowPresenter::StatusView::Tone;

QLabel* plainLabel(QWidget* parent, const QString& name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  // QLabel's default format guesses whether a text is rich text; plain text shows a name such as
  // "<b>A</b>" letter for letter.
  label->setTextFormat(Qt::PlainText);
  return label;
}

// A line of text behind a symbol.
QWidget* symbolLine(const QString& symbol, QLabel* text, QWidget* parent) {
  auto* line = new QWidget(parent);
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* icon = new QLabel(line);
  icon->setPixmap(SymbolIcons::pixmap(symbol, {14, 14},
                                      parent->palette().color(QPalette::PlaceholderText),
                                      parent->devicePixelRatioF()));
  layout->addWidget(icon);
  text->setParent(line);
  layout->addWidget(text, 1);
  return line;
}

// The switch has no default; a value outside the three tones falls through to the palette's
// ordinary text colour.
QColor toneColor(Tone tone, const QPalette& palette) {
  switch (tone) {
    case Tone::failure:
      return ViewStyle::kFailureRed;
    case Tone::synced:
      return ViewStyle::kDoneGreen;
    case Tone::secondary:
      return palette.color(QPalette::PlaceholderText);
  }
  return palette.color(QPalette::WindowText);
}

}  // namespace

// The controller and the actions are kept as references, so both must outlive the row. The actions
// are not used here but handed to the report detail when redraw makes it.
SyncDayRow::SyncDayRow(SyncController& controller, SyncReportActions& actions, QWidget* parent)
    : QFrame(parent), m_controller(controller), m_actions(actions) {
  setObjectName(QStringLiteral("dayRow"));
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);

  m_title = plainLabel(this, QStringLiteral("dayTitle"));
  QFont headline = m_title->font();
  headline.setBold(true);
  m_title->setFont(headline);
  m_cameras = plainLabel(this, QStringLiteral("cameraCounts"));
  m_audio = plainLabel(this, QStringLiteral("audioCounts"));
  for (QLabel* counts : {m_cameras, m_audio}) counts->setForegroundRole(QPalette::PlaceholderText);
  m_note = plainLabel(this, QStringLiteral("dayNote"));
  m_note->setWordWrap(true);
  QPalette notePalette = m_note->palette();
  QColor note = ViewStyle::kFailureRed;
  // 0xB0 is 176 of 255, so the red is drawn about 69 percent opaque.
  note.setAlpha(0xB0);  // red at the secondary shade
  notePalette.setColor(QPalette::WindowText, note);
  m_note->setPalette(notePalette);

  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  text->addWidget(m_title);
  text->addWidget(symbolLine(QStringLiteral("video"), m_cameras, this));
  text->addWidget(symbolLine(QStringLiteral("waveform"), m_audio, this));
  text->addWidget(m_note);

  m_statusIcon = new QLabel(this);
  m_status = plainLabel(this, QStringLiteral("dayStatus"));
  auto* spinner = new QProgressBar(this);
  spinner->setObjectName(QStringLiteral("syncSpinner"));
  spinner->setRange(0, 0);  // busy
  spinner->setTextVisible(false);
  spinner->setFixedSize(32, 8);
  m_spinner = spinner;
  m_sync = new QPushButton(this);
  m_sync->setObjectName(QStringLiteral("daySyncButton"));
  // The name is read from m_row at the click, not when connecting, so the button syncs the day
  // last given to setRow.
  connect(m_sync, &QPushButton::clicked, this, [this] { m_controller.sync({m_row.name}); });

  auto* line = new QHBoxLayout;
  line->addLayout(text, 1);
  line->addWidget(m_spinner, 0, Qt::AlignVCenter);
  line->addWidget(m_statusIcon, 0, Qt::AlignVCenter);
  line->addWidget(m_status, 0, Qt::AlignVCenter);
  line->addSpacing(8);
  line->addWidget(m_sync, 0, Qt::AlignVCenter);

  m_reportToggle = new QToolButton(this);
  m_reportToggle->setObjectName(QStringLiteral("reportToggle"));
  m_reportToggle->setText(QStringLiteral("Report"));
  m_reportToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  m_reportToggle->setCheckable(true);
  m_reportToggle->setAutoRaise(true);
  connect(m_reportToggle, &QToolButton::toggled, this, &SyncDayRow::setShowingReport);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 10, 12, 10);
  column->addLayout(line);
  column->addWidget(m_reportToggle, 0, Qt::AlignLeft);

  // setRow skips unchanged rows, so without this timer a text such as "5 minutes ago" would stand
  // still until something else changed. It runs whatever the status is, and as a child it ends
  // with the row.
  m_redraw = new QTimer(this);
  m_redraw->setInterval(SyncDayRowPresenter::kRedrawInterval);
  connect(m_redraw, &QTimer::timeout, this, &SyncDayRow::redraw);
  m_redraw->start();
}

void SyncDayRow::setRow(const SyncRows::DayRow& row) {
  // The tab hands every row over on each change of the controller; most are unchanged.
  const bool canSync = m_controller.canSync();
  std::optional<QString> blockedReason = m_controller.blockedReason();
  // Whether syncing is possible, and why not, can change while the row itself stays equal, so both
  // are compared too. m_drawn lets the first call through even if the given row equals the default
  // one.
  if (m_drawn && row == m_row && canSync == m_canSync && blockedReason == m_blockedReason) return;
  m_canSync = canSync;
  m_blockedReason = std::move(blockedReason);
  // Has to be worked out before m_row is overwritten below. A missing report on either side counts
  // as a change; if just the status moves, say from waiting to syncing, an existing detail is
  // kept.
  const bool reportChanged = !m_row.report || !row.report || *m_row.report != *row.report ||
                             m_row.reportPDF != row.reportPDF || m_row.syncFolder != row.syncFolder;
  m_row = row;
  if (reportChanged && m_detail) {
    // The detail reads its report once, when built, so it can't be updated in place. The null
    // pointer tells redraw to build a new one; m_isShowingReport is untouched, so an open section
    // opens again with the new data.
    delete m_detail;
    m_detail = nullptr;
  }
  redraw();
}

void SyncDayRow::setShowingReport(bool showing) {
  m_isShowingReport = showing;
  redraw();
}

void SyncDayRow::redraw() {
  const SyncDayRowPresenter::Row view = SyncDayRowPresenter::row(
      m_row, m_controller.canSync(), m_controller.blockedReason(), dates::now());
  m_title->setText(view.title);
  m_cameras->setText(view.cameras);
  m_audio->setText(view.audio);
  // A hidden note keeps its old text, which is replaced before the note is shown again.
  m_note->setVisible(view.note.has_value());
  if (view.note) {
    m_note->setText(view.note->text);
    m_note->setTextInteractionFlags(view.note->selectable ? Qt::TextSelectableByMouse
                                                          : Qt::NoTextInteraction);
  }

  const SyncDayRowPresenter::StatusView& status = view.status;
  m_status->setText(status.text);
  m_status->setToolTip(status.help);
  // The tone's colour, weight and symbol change with the status, not with the time shown.
  const bool toneChanged = !m_drawn || status.tone != m_tone || status.symbol != m_symbol;
  // Set after toneChanged has read it: the first draw must apply the tone even when it equals the
  // initial values of m_tone and m_symbol, as for a day not yet synced.
  m_drawn = true;
  if (toneChanged) {
    m_tone = status.tone;
    m_symbol = status.symbol;
    const QColor color = toneColor(status.tone, palette());
    QPalette statusPalette = m_status->palette();
    statusPalette.setColor(QPalette::WindowText, color);
    m_status->setPalette(statusPalette);
    QFont statusFont = m_status->font();
    statusFont.setWeight(status.tone == Tone::synced ? QFont::Medium : QFont::Normal);
    m_status->setFont(statusFont);
    // Waiting, syncing, stopped and never synced days have no symbol; hiding the label also frees
    // its place in the line.
    m_statusIcon->setVisible(!status.symbol.isEmpty());
    if (!status.symbol.isEmpty()) {
      m_statusIcon->setPixmap(
          SymbolIcons::pixmap(status.symbol, {14, 14}, color, devicePixelRatioF()));
    }
  }
  m_statusIcon->setToolTip(status.help);
  m_spinner->setVisible(status.spinning);

  m_sync->setText(view.syncTitle);
  m_sync->setEnabled(view.syncEnabled);
  m_sync->setToolTip(view.syncHelp);

  m_reportToggle->setVisible(view.hasReport);
  m_reportToggle->setArrowType(m_isShowingReport ? Qt::DownArrow : Qt::RightArrow);
  {
    // setChecked emits toggled when the state changes, which is connected to setShowingReport.
    // Unblocked, a call to setShowingReport from code would run redraw a second time inside this
    // one.
    const QSignalBlocker quiet(m_reportToggle);
    m_reportToggle->setChecked(m_isShowingReport);
  }
  const bool showDetail = view.hasReport && m_isShowingReport;
  // hasReport is true just when m_row.report holds a value, so the report can be dereferenced
  // here. A day whose section is never opened never pays for the detail's widgets.
  if (showDetail && !m_detail) {
    m_detail = new SyncReportDetail(m_row, *m_row.report, m_actions, this);
    m_detail->setObjectName(QStringLiteral("reportDetail"));
    static_cast<QVBoxLayout*>(layout())->addWidget(m_detail);
  }
  // Closing the section hides the detail and keeps it, so opening it again reuses the same widget
  // until setRow deletes it.
  if (m_detail) m_detail->setVisible(showDetail);
}

}  // namespace ardentwick
