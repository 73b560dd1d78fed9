/*
 * Shows one transfer as a row with a badge, two titles, a progress bar with captions, and a status
 * part. The constructor builds the widgets for every state once, and present() then fills them and
 * shows those that fit the given TransferRow::Row. The last row is kept in m_row, which serves
 * both to skip unchanged parts and to answer clicks. Clicks on the badge and on Retry leave as
 * signals with the row's id, whereas a click on the failure opens the list of failed files from
 * here.
 */
#include "app/views/transfer_row_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/views/card_badge_view.h"
#include "app/views/failed_files_list_view.h"
#include "app/views/symbol_icons.h"
#include "app/views/transfer_style.h"

namespace ardentwick {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// An equal text is not set again, so a row that differs only in its progress leaves its title
// labels alone.
void setText(QLabel* label, const QString& value) {
  if (label->text() != value) label->setText(value);
}

QLabel* symbolLabel(const QString& name, const QColor& color, int side, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(SymbolIcons::pixmap(name, QSize(side, side), color, label->devicePixelRatioF()));
  label->setFixedSize(side, side);
  return label;
}

QColor barColor(TransferRow::BarColor color, const QWidget* widget) {
  switch (color) {
    case TransferRow::BarColor::accent:
      return TransferStyle::accent(widget);
    case TransferRow::BarColor::red:
      return TransferStyle::red();
    case TransferRow::BarColor::green:
      return TransferStyle::green();
  }
  return TransferStyle::accent(widget);
}

}  // namespace

ProgressLine::ProgressLine(QWidget* parent) : QWidget(parent) {
  // The line takes whatever width its column has, but its height is fixed, and paintEvent derives
  // the rounding from it.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(6);
}

void ProgressLine::set(double value, const QColor& color) {
  // The same value and colour cause no repaint. Otherwise update() only schedules one, so several
  // changes in a row can end in a single paint.
  if (value == m_value && color == m_color) return;
  m_value = value;
  m_color = color;
  update();
}

QSize ProgressLine::sizeHint() const { return {TransferRow::kProgressIdealWidth, 6}; }

void ProgressLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF track(0, 0, width(), height());
  // Half the height makes the ends semicircles: 3 for a height of 6.
  const qreal radius = height() / 2.0;
  TransferStyle::fillRounded(painter, track, radius, TransferStyle::fill(this, 3));
  if (m_value <= 0) return;
  QRectF done = track;
  // The filled part is at least as wide as it is high, or its round ends would not fit. On a track
  // 200 wide, 0.01 would give 2 and is raised to 6; a value of 0 has already returned above with
  // the bare track.
  done.setWidth(std::max(track.width() * m_value, static_cast<qreal>(height())));
  TransferStyle::fillRounded(painter, done, radius, m_color);
}

TransferRowView::TransferRowView(const Uuid& id, QWidget* parent) : QFrame(parent), m_id(id) {
  setObjectName(QStringLiteral("transferRow"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(TransferRow::kHorizontalInset, TransferRow::kVerticalInset,
                          TransferRow::kHorizontalInset, TransferRow::kVerticalInset);
  row->setSpacing(TransferRow::kSpacing);

  m_badge = new CardBadgeView(this);
  // The flag is read at the moment of the click, so one connection serves all later rows and the
  // badge reacts only while the current row allows it.
  connect(m_badge, &CardBadgeView::clicked, this, [this] {
    if (m_row.badgeOpensPicker) emit badgeClicked(m_id);
  });
  row->addWidget(m_badge, 0, Qt::AlignVCenter);

  auto* titles = new QWidget(this);
  auto* titleColumn = new QVBoxLayout(titles);
  titleColumn->setContentsMargins(0, 0, 0, 0);
  titleColumn->setSpacing(2);
  // Together with the stretch after the labels, this keeps the two titles centred in the height of
  // the row.
  titleColumn->addStretch(1);
  m_title = new QLabel(titles);
  m_title->setObjectName(QStringLiteral("transferTitle"));
  m_title->setFont(TransferStyle::headline(font()));
  m_subtitle = new QLabel(titles);
  m_subtitle->setObjectName(QStringLiteral("transferSubtitle"));
  TransferStyle::setTextColor(m_subtitle, TransferStyle::secondary(this));
  for (QLabel* label : {m_title, m_subtitle}) {
    // One line; the column keeps its width before the progress column gives up any.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleColumn->addWidget(label);
  }
  titleColumn->addStretch(1);
  // The labels ignore the width of their own text, so the column's least width has to be set here;
  // a long title is cut off rather than pushing the other columns aside.
  titles->setMinimumWidth(TransferRow::kTitleMinimumWidth);
  titles->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The stretch factors favour the titles over the progress column, 2 to 1, when there is spare
  // width; the status part has 0 and takes none.
  row->addWidget(titles, 2);

  auto* progress = new QWidget(this);
  auto* progressColumn = new QVBoxLayout(progress);
  progressColumn->setContentsMargins(0, 0, 0, 0);
  progressColumn->setSpacing(5);
  m_bar = new ProgressLine(progress);
  m_bar->setObjectName(QStringLiteral("transferBar"));
  progressColumn->addWidget(m_bar);
  auto* captions = new QHBoxLayout;
  captions->setContentsMargins(0, 0, 0, 0);
  const QFont small = TransferStyle::subheadline(font());
  m_leading = new QLabel(progress);
  m_leading->setObjectName(QStringLiteral("leadingCaption"));
  m_trailingCaption = new QLabel(progress);
  m_trailingCaption->setObjectName(QStringLiteral("trailingCaption"));
  for (QLabel* label : {m_leading, m_trailingCaption}) {
    label->setFont(small);
    TransferStyle::setTextColor(label, TransferStyle::secondary(this));
  }
  // This warning shares the caption line with the trailing caption, and showProgress makes exactly
  // one of them visible.
  m_reportMissing = new QWidget(progress);
  m_reportMissing->setObjectName(QStringLiteral("reportNotSaved"));
  m_reportMissing->setToolTip(QString::fromUtf8(TransferRow::kReportNotSavedHelp));
  auto* missing = new QHBoxLayout(m_reportMissing);
  missing->setContentsMargins(0, 0, 0, 0);
  missing->setSpacing(4);
  const int captionSide = QFontMetrics(small).height() - 2;
  missing->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"),
                                 TransferStyle::red(), captionSide, m_reportMissing));
  auto* missingText = new QLabel(QString::fromUtf8(TransferRow::kReportNotSaved), m_reportMissing);
  missingText->setFont(small);
  TransferStyle::setTextColor(missingText, TransferStyle::red());
  missing->addWidget(missingText);
  m_reportMissing->hide();
  captions->addWidget(m_leading);
  captions->addStretch(1);
  captions->addWidget(m_trailingCaption);
  captions->addWidget(m_reportMissing);
  progressColumn->addLayout(captions);
  progress->setMinimumWidth(TransferRow::kProgressMinimumWidth);
  progress->setMaximumWidth(TransferRow::kProgressMaximumWidth);
  progress->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  row->addWidget(progress, 1);

  auto* status = new QWidget(this);
  status->setMinimumWidth(TransferRow::kStatusMinimumWidth);
  status->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  auto* statusRow = new QHBoxLayout(status);
  statusRow->setContentsMargins(0, 0, 0, 0);
  statusRow->setSpacing(10);
  statusRow->addStretch(1);
  m_statusText = new QLabel(status);
  m_statusText->setObjectName(QStringLiteral("statusText"));
  TransferStyle::setTextColor(m_statusText, TransferStyle::secondary(this));
  statusRow->addWidget(m_statusText);

  m_failure = new QWidget(status);
  m_failure->setObjectName(QStringLiteral("failure"));
  auto* failureRow = new QHBoxLayout(m_failure);
  failureRow->setContentsMargins(0, 0, 0, 0);
  failureRow->setSpacing(4);
  failureRow->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"),
                                    TransferStyle::red(), 16, m_failure),
                        0, Qt::AlignVCenter);
  m_failureText = new QLabel(m_failure);
  m_failureText->setObjectName(QStringLiteral("failureText"));
  m_failureText->setWordWrap(true);
  // The wrapped text gets at most two lines of 220 pixels: with a line spacing of 16 the height
  // stops at 32, so a long message cannot make the row grow.
  m_failureText->setMaximumWidth(220);
  m_failureText->setMaximumHeight(fontMetrics().lineSpacing() * 2);
  TransferStyle::setTextColor(m_failureText, TransferStyle::red());
  failureRow->addWidget(m_failureText);
  // A plain widget has no clicked signal, so eventFilter watches for the mouse. The icon and text
  // labels pass on mouse events they do not use, so clicks on them count as well.
  m_failure->installEventFilter(this);
  // Child widgets appear along with their parent unless hidden explicitly. The failure, Retry and
  // safeToFormat parts therefore start hidden, and showTrailing brings back those that are needed.
  m_failure->hide();
  statusRow->addWidget(m_failure);
  m_retry = new QPushButton(QString::fromUtf8(TransferRow::kRetry), status);
  m_retry->setObjectName(QStringLiteral("retryButton"));
  connect(m_retry, &QPushButton::clicked, this, [this] { emit retryClicked(m_id); });
  m_retry->hide();
  statusRow->addWidget(m_retry);

  m_safe = new QWidget(status);
  m_safe->setObjectName(QStringLiteral("safeToFormat"));
  auto* safeRow = new QHBoxLayout(m_safe);
  safeRow->setContentsMargins(0, 0, 0, 0);
  safeRow->setSpacing(4);
  safeRow->addWidget(
      symbolLabel(QStringLiteral("checkmark.circle.fill"), TransferStyle::green(), 16, m_safe));
  auto* safeText = new QLabel(QString::fromUtf8(TransferRow::kSafeToFormat), m_safe);
  safeText->setFont(TransferStyle::medium(font()));
  TransferStyle::setTextColor(safeText, TransferStyle::green());
  safeRow->addWidget(safeText);
  m_safe->hide();
  statusRow->addWidget(m_safe);
  row->addWidget(status, 0);
}

void TransferRowView::present(const TransferRow::Row& row) {
  // m_shown is needed beside the comparison because the first row could equal the default m_row,
  // and the widgets would then never be filled.
  if (m_shown && row == m_row) return;
  const bool first = !m_shown;
  m_shown = true;
  // The comparisons with m_row need the previous row, so it must not be replaced before the badge
  // and tooltip have been handled.
  if (first || row.badge != m_row.badge) m_badge->present(row.badge);
  m_badge->setCursor(row.badgeOpensPicker ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setText(m_title, text(row.title));
  setText(m_subtitle, text(row.subtitle));
  if (first || row.tooltip != m_row.tooltip) {
    m_title->setToolTip(text(row.tooltip));
    m_subtitle->setToolTip(text(row.tooltip));
  }
  showProgress(row.progress);
  showTrailing(row.trailing);
  // From here on the click handlers see the new row, including its id-independent flags and its
  // list of failures.
  m_row = row;
  // An open popover is closed once there are no failures left to list. A list that changed but
  // still has entries leaves it open.
  if (m_isShowingFailures && row.failures.empty() && m_popover) m_popover->close();
}

void TransferRowView::showProgress(const TransferRow::Progress& progress) {
  m_bar->set(progress.value, barColor(progress.color, this));
  setText(m_leading, text(progress.leading));
  setText(m_trailingCaption, text(progress.trailing));
  // The caption's text is set even when the warning takes its place, so it is right again as soon
  // as the warning goes.
  m_trailingCaption->setVisible(!progress.reportMissing);
  m_reportMissing->setVisible(progress.reportMissing);
}

void TransferRowView::showTrailing(const TransferRow::Trailing& trailing) {
  using Kind = TransferRow::Trailing::Kind;
  // Each part's visibility is computed from the new kind alone, so whatever the previous kind
  // showed is hidden without having to remember it. A failure shows two parts, its message and
  // Retry.
  m_statusText->setVisible(trailing.kind == Kind::text);
  m_failure->setVisible(trailing.kind == Kind::failure);
  m_retry->setVisible(trailing.kind == Kind::failure);
  m_safe->setVisible(trailing.kind == Kind::safeToFormat);
  switch (trailing.kind) {
    case Kind::text:
      setText(m_statusText, text(trailing.text));
      break;
    case Kind::failure:
      setText(m_failureText, text(trailing.text));
      // Tooltip and cursor are reset as well as set, because the same widget may earlier have
      // shown a failure that had a list to open.
      m_failure->setToolTip(
          trailing.opensFailureList ? QString::fromUtf8(TransferRow::kFailureListHelp) : QString());
      m_failure->setCursor(trailing.opensFailureList ? Qt::PointingHandCursor : Qt::ArrowCursor);
      m_retry->setEnabled(trailing.retryEnabled);
      m_retry->setToolTip(text(trailing.retryHelp));
      break;
    // Nothing to fill in: this part's icon and text are fixed in the constructor.
    case Kind::safeToFormat:
      break;
  }
}

void TransferRowView::showFailures() {
  // The popover needs both the permission in the trailing part and at least one failure; otherwise
  // the click does nothing.
  if (!m_row.trailing.opensFailureList || m_row.failures.empty()) return;
  // A further click while the popover exists does not open a second one.
  if (m_popover) return;
  m_popover = new FailedFilesPopover(m_row.failures, this);
  // Connected before popUp, so that closing it, by the user or from present(), resets the flag in
  // every case.
  connect(m_popover, &FailedFilesPopover::closed, this, [this] { m_isShowingFailures = false; });
  m_isShowingFailures = true;
  m_popover->popUp(m_failureText);
}

bool TransferRowView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_failure && event->type() == QEvent::MouseButtonRelease) {
    // The cast relies on the event type tested just above. Releases of other buttons open nothing,
    // but they are consumed all the same by returning true.
    if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) showFailures();
    return true;
  }
  return QFrame::eventFilter(watched, event);
}

void TransferRowView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // Qt paints a parent before its children, so this rounded background lies under the badge, the
  // texts and the bar.
  TransferStyle::fillRounded(painter, QRectF(rect()), TransferRow::kCornerRadius,
                             TransferStyle::fill(this, 5));
  QFrame::paintEvent(event);
}

}  // namespace ardentwick
