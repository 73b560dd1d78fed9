/*
 * Draws one row of the Transfers tab from a ready-made TransferRow::Row: a badge, two title lines,
 * a bar with captions and a status column. The widgets are built once, in the constructor, and
 * from then on are only filled, shown or hidden. New values arrive through present, which compares
 * them with the row it kept, passes them on to showProgress and showTrailing and then keeps the
 * new row. Clicks on the badge and on the failure consult that kept row, so they follow what is on
 * screen. Badge and Retry clicks leave as signals with the row's id, while the failure opens a
 * popover here.
 */
#include "app/views/transfers/transfer_row_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "app/views/common/elided_label.h"
#include "app/views/common/symbol_icons.h"
#include "app/views/common/view_style.h"
#include "app/views/transfers/card_badge_view.h"
#include "app/views/transfers/failed_files_list_view.h"
#include "engine/offload/transfer_text.h"

namespace ardentwick {

namespace {

// Reads the bytes as UTF-8, which characters such as “…” and “·” in the presenter's texts need.
QString text(const std::string& value) { return QString::fromStdString(value); }

// Leaves a label alone when it already holds the value, because present passes on unchanged texts
// too as soon as anything in the row differs. It relies on text() giving back the string that was
// set.
template <typename Label>
void setText(Label* label, const QString& value) {
  if (label->text() != value) label->setText(value);
}

// The pixmap is drawn once, at the label's pixel ratio when it is built, so the symbol's colour
// and size stay fixed for the life of the row.
QLabel* symbolLabel(const QString& name, const QColor& color, int side, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(SymbolIcons::pixmap(name, QSize(side, side), color, label->devicePixelRatioF()));
  label->setFixedSize(side, side);
  return label;
}

// The room the two captions take side by side at their longest: the speed and the bytes done
// of the total as the byte formatter writes them, three whole digits and its decimals, in the
// font's widest digit; or any leading caption ("Verified on 2 drives", "Stopped") beside the
// missing report, `reportMissing` wide, which takes the trailing caption's place. Every row
// gets it, so their bars still line up.
int captionsWidth(const QFontMetrics& metrics, int gap, int reportMissing) {
  // Digits may differ in width in a proportional font, so the widest one stands in for all of
  // them; a real number with as many digits then never needs more room.
  QChar digit = u'0';
  for (char16_t candidate = u'1'; candidate <= u'9'; ++candidate) {
    if (metrics.horizontalAdvance(QChar(candidate)) > metrics.horizontalAdvance(digit)) {
      digit = QChar(candidate);
    }
  }
  // With 8 as the widest digit, number(1) gives "888.8" and number(2) gives "888.88".
  auto number = [&](int decimals) {
    return QString(3, digit) + QLatin1Char('.') + QString(decimals, digit);
  };
  int speed = 0;
  int bytes = 0;
  for (const char* unit : {" MB", " GB", " TB"}) {
    // Megabytes are measured with one decimal and the larger units with two, as in "888.8 MB/s"
    // and "888.88 GB of 888.88 GB".
    const int decimals = QLatin1String(unit) == QLatin1String(" MB") ? 1 : 2;
    const QString value = number(decimals) + QLatin1String(unit);
    speed = std::max(speed, metrics.horizontalAdvance(value + QStringLiteral("/s")));
    bytes = std::max(bytes, metrics.horizontalAdvance(value + QStringLiteral(" of ") + value));
  }
  // The leading captions come from TransferText itself, so a change of wording there changes the
  // room kept here. The verified caption depends on the number of drives and is measured for one
  // to nine of them.
  std::vector<TransferText::Captions> leading;
  for (int drives = 1; drives <= 9; ++drives) {
    leading.push_back(TransferText::captions(TransferStatus::Verified{}, 0, drives));
  }
  for (const TransferStatus& status :
       {TransferStatus(TransferStatus::Failed{}), TransferStatus(TransferStatus::Queued{}),
        TransferStatus(), TransferStatus(TransferStatus::Verifying{}),
        TransferStatus(TransferStatus::Copying{})}) {
    leading.push_back(TransferText::captions(status, 0, 1));
  }
  // Starts at the speed, since a speed can also be the leading caption beside the missing report.
  int beside = speed;
  for (const TransferText::Captions& captions : leading) {
    beside = std::max(beside, metrics.horizontalAdvance(QString::fromStdString(captions.leading)));
  }
  // The wider of the two pairings wins. With a speed of 70, bytes of 150, a widest leading caption
  // of 100, a report of 110 and a gap of 8, the pairs need 228 and 218, so the result is 228.
  return std::max(speed + gap + bytes, beside + gap + reportMissing);
}

QColor barColor(TransferRow::BarColor color, const QWidget* widget) {
  switch (color) {
    case TransferRow::BarColor::accent:
      return ViewStyle::accent(widget);
    case TransferRow::BarColor::red:
      return ViewStyle::kFailureRed;
    case TransferRow::BarColor::green:
      return ViewStyle::kDoneGreen;
  }
  // Each enumerator returns above; this gives a value outside them a colour as well.
  return ViewStyle::accent(widget);
}

}  // namespace

ProgressLine::ProgressLine(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(6);
}

// Repaints only on a real change, so repeated updates with the same progress cost nothing. The
// value is expected in 0 to 1, as paintEvent multiplies the track's width by it.
void ProgressLine::set(double value, const QColor& color) {
  if (value == m_value && color == m_color) return;
  m_value = value;
  m_color = color;
  update();
}

QSize ProgressLine::sizeHint() const { return {TransferRow::kProgressIdealWidth, 6}; }

void ProgressLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF track(0, 0, width(), height());
  const qreal radius = height() / 2.0;
  ViewStyle::fillRounded(painter, track, radius, ViewStyle::fill(this, 3));
  // At zero only the track is drawn; otherwise the minimum width below would show a dot of
  // progress before any was made.
  if (m_value <= 0) return;
  QRectF done = track;
  // The filled part is never narrower than it is high, so its rounded ends keep their shape. On a
  // track 240 wide and 6 high, a value of 0.01 would give 2.4 pixels and is drawn 6 wide.
  done.setWidth(std::max(track.width() * m_value, static_cast<qreal>(height())));
  ViewStyle::fillRounded(painter, done, radius, m_color);
}

// Titles and progress share the free width two to one, within their own minimum and maximum
// widths, while the status column is fixed and takes no share. The row shows no card until present
// is called.
TransferRowView::TransferRowView(const Uuid& id, QWidget* parent) : QFrame(parent), m_id(id) {
  setObjectName(QStringLiteral("transferRow"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(TransferRow::kHorizontalInset, TransferRow::kVerticalInset,
                          TransferRow::kHorizontalInset, TransferRow::kVerticalInset);
  row->setSpacing(TransferRow::kSpacing);

  m_badge = new CardBadgeView(this);
  connect(m_badge, &CardBadgeView::clicked, this, [this] {
    // Checked at the time of the click, so the connection is made once and still follows each new
    // row.
    if (m_row.badgeOpensPicker) emit badgeClicked(m_id);
  });
  row->addWidget(m_badge, 0, Qt::AlignVCenter);

  row->addWidget(makeTitles(), 2);
  row->addWidget(makeProgress(), 1);
  row->addWidget(makeStatus(), 0);
}

// The card's title and, below it, what it holds.
QWidget* TransferRowView::makeTitles() {
  auto* titles = new QWidget(this);
  auto* titleColumn = new QVBoxLayout(titles);
  titleColumn->setContentsMargins(0, 0, 0, 0);
  titleColumn->setSpacing(2);
  // This stretch and the one after the labels keep the two lines vertically centred in a taller
  // row.
  titleColumn->addStretch(1);
  m_title = new ElidedLabel(titles);
  m_title->setObjectName(QStringLiteral("transferTitle"));
  m_title->setFont(ViewStyle::headline(font()));
  m_subtitle = new ElidedLabel(titles);
  m_subtitle->setObjectName(QStringLiteral("transferSubtitle"));
  m_subtitle->setSecondary(true);
  for (ElidedLabel* label : {m_title, m_subtitle}) {
    // Shortened in its middle, so the card folder at the end of the title still shows; the
    // column keeps its width before the progress column gives up any.
    label->setElideMode(Qt::ElideMiddle);
    // Ignored keeps a long name from asking for more width: the column's own minimum and stretch
    // decide, and the label shortens its text to fit.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleColumn->addWidget(label);
  }
  // The subtitle (the card's contents and, once verified, its proxies) wraps onto more lines
  // before it is shortened.
  m_subtitle->setMaximumLines(3);
  titleColumn->addStretch(1);
  titles->setMinimumWidth(TransferRow::kTitleMinimumWidth);
  titles->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  return titles;
}

// The bar and its captions (speed and bytes, or the missing report), as wide as the captions
// need at their longest.
QWidget* TransferRowView::makeProgress() {
  auto* progress = new QWidget(this);
  auto* progressColumn = new QVBoxLayout(progress);
  progressColumn->setContentsMargins(0, 0, 0, 0);
  progressColumn->setSpacing(5);
  m_bar = new ProgressLine(progress);
  m_bar->setObjectName(QStringLiteral("transferBar"));
  progressColumn->addWidget(m_bar);
  auto* captions = new QHBoxLayout;
  captions->setContentsMargins(0, 0, 0, 0);
  constexpr int kCaptionGap = 8;
  captions->setSpacing(kCaptionGap / 2);
  const QFont small = ViewStyle::subheadline(font());
  // The captions share the bar's width, which is never less than they need at their longest.
  m_leading = new ElidedLabel(progress);
  m_leading->setObjectName(QStringLiteral("leadingCaption"));
  m_trailingCaption = new ElidedLabel(progress);
  m_trailingCaption->setObjectName(QStringLiteral("trailingCaption"));
  m_trailingCaption->setHorizontalAlignment(Qt::AlignRight);
  for (ElidedLabel* label : {m_leading, m_trailingCaption}) {
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    label->setFont(small);
    ViewStyle::setTextColor(label, ViewStyle::secondary(this));
  }
  m_reportMissing = new QWidget(progress);
  m_reportMissing->setObjectName(QStringLiteral("reportNotSaved"));
  m_reportMissing->setToolTip(QString::fromUtf8(TransferRow::kReportNotSavedHelp));
  auto* missing = new QHBoxLayout(m_reportMissing);
  missing->setContentsMargins(0, 0, 0, 0);
  missing->setSpacing(4);
  // The symbol follows the caption font's height, so it does not make the caption line taller.
  const int captionSide = QFontMetrics(small).height() - 2;
  missing->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"),
                                 ViewStyle::kFailureRed, captionSide, m_reportMissing));
  auto* missingText = new ElidedLabel(m_reportMissing);
  missingText->setText(QString::fromUtf8(TransferRow::kReportNotSaved));
  missingText->setFont(small);
  ViewStyle::setTextColor(missingText, ViewStyle::kFailureRed);
  missing->addWidget(missingText);
  m_reportMissing->hide();
  captions->addWidget(m_leading);
  captions->addStretch(1);
  captions->addWidget(m_trailingCaption);
  captions->addWidget(m_reportMissing);
  progressColumn->addLayout(captions);
  // The missing report is measured from the finished widget, symbol and spacing included, so its
  // contents must be added before this point.
  const int captionsRoom = std::max(
      TransferRow::kProgressMinimumWidth,
      captionsWidth(QFontMetrics(small), kCaptionGap, m_reportMissing->sizeHint().width()));
  progress->setMinimumWidth(captionsRoom);
  // The maximum rises with the minimum, so the two never contradict each other: if the captions
  // need 300, both become 300 instead of the usual 260 as the maximum.
  progress->setMaximumWidth(std::max(TransferRow::kProgressMaximumWidth, captionsRoom));
  progress->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  return progress;
}

// The status column, the same width in every state: the status text, the failure with Retry,
// or "safe to format".
QWidget* TransferRowView::makeStatus() {
  auto* status = new QWidget(this);
  status->setObjectName(QStringLiteral("statusColumn"));
  status->setFixedWidth(TransferRow::kStatusWidth);
  auto* statusRow = new QHBoxLayout(status);
  statusRow->setContentsMargins(0, 0, 0, 0);
  statusRow->setSpacing(10);
  // Takes up the free room on the leading side, so the narrow "safe to format" group sits at the
  // trailing end.
  statusRow->addStretch();
  // A status too long for the column (a drive's name in it) wraps onto a second line, then
  // gives way in its middle, whole in its tooltip.
  m_statusText = new ElidedLabel(status);
  m_statusText->setObjectName(QStringLiteral("statusText"));
  m_statusText->setHorizontalAlignment(Qt::AlignRight);
  m_statusText->setMaximumLines(2);
  ViewStyle::setTextColor(m_statusText, ViewStyle::secondary(this));
  statusRow->addWidget(m_statusText, 1);

  m_failure = new QWidget(status);
  m_failure->setObjectName(QStringLiteral("failure"));
  auto* failureRow = new QHBoxLayout(m_failure);
  failureRow->setContentsMargins(0, 0, 0, 0);
  failureRow->setSpacing(4);
  failureRow->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"),
                                    ViewStyle::kFailureRed, 16, m_failure),
                        0, Qt::AlignVCenter);
  m_failureText = new ElidedLabel(m_failure);
  m_failureText->setObjectName(QStringLiteral("failureText"));
  m_failureText->setMaximumLines(2);
  ViewStyle::setTextColor(m_failureText, ViewStyle::kFailureRed);
  failureRow->addWidget(m_failureText, 1);
  // m_failure is a plain QWidget without a click signal, so the row watches its events and
  // eventFilter turns a release into opening the list.
  m_failure->installEventFilter(this);
  m_failure->hide();
  statusRow->addWidget(m_failure, 1);
  m_retry = new QPushButton(QString::fromUtf8(TransferRow::kRetry), status);
  m_retry->setObjectName(QStringLiteral("retryButton"));
  // As wide as its word: the failure beside it gets the rest of the column.
  m_retry->setFixedWidth(m_retry->fontMetrics().horizontalAdvance(m_retry->text()) + 28);
  connect(m_retry, &QPushButton::clicked, this, [this] { emit retryClicked(m_id); });
  m_retry->hide();
  statusRow->addWidget(m_retry);

  m_safe = new QWidget(status);
  m_safe->setObjectName(QStringLiteral("safeToFormat"));
  auto* safeRow = new QHBoxLayout(m_safe);
  safeRow->setContentsMargins(0, 0, 0, 0);
  safeRow->setSpacing(4);
  safeRow->addWidget(
      symbolLabel(QStringLiteral("checkmark.circle.fill"), ViewStyle::kDoneGreen, 16, m_safe));
  auto* safeText = new QLabel(QString::fromUtf8(TransferRow::kSafeToFormat), m_safe);
  safeText->setFont(ViewStyle::medium(font()));
  ViewStyle::setTextColor(safeText, ViewStyle::kDoneGreen);
  safeRow->addWidget(safeText);
  m_safe->hide();
  statusRow->addWidget(m_safe);
  return status;
}

// Compares against m_row throughout and replaces it only after the widgets are updated; storing
// the new row earlier would make the badge and tooltip checks find no difference.
void TransferRowView::present(const TransferRow::Row& row) {
  // m_shown is needed besides the comparison because m_row starts out as a default Row: a first
  // row equal to it would otherwise be skipped and the widgets never filled.
  if (m_shown && row == m_row) return;
  const bool first = !m_shown;
  m_shown = true;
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
  m_row = row;
  // Once a retry or a new state leaves no failed files, an open list has nothing to show and is
  // closed. Its closed signal then clears m_isShowingFailures.
  if (m_isShowingFailures && row.failures.empty() && m_popover) m_popover->close();
}

void TransferRowView::showProgress(const TransferRow::Progress& progress) {
  m_bar->set(progress.value, barColor(progress.color, this));
  setText(m_leading, text(progress.leading));
  setText(m_trailingCaption, text(progress.trailing));
  // The trailing caption and the missing report share one place, so exactly one of them is
  // visible.
  m_trailingCaption->setVisible(!progress.reportMissing);
  m_reportMissing->setVisible(progress.reportMissing);
}

void TransferRowView::showTrailing(const TransferRow::Trailing& trailing) {
  using Kind = TransferRow::Trailing::Kind;
  // One kind shows at a time, with Retry tied to the failure. Hidden widgets keep their old text,
  // which is harmless because each kind sets its own text again when it returns.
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
      m_failure->setToolTip(
          trailing.opensFailureList ? QString::fromUtf8(TransferRow::kFailureListHelp) : QString());
      m_failure->setCursor(trailing.opensFailureList ? Qt::PointingHandCursor : Qt::ArrowCursor);
      // Retry stays visible when it can't be pressed, and its tooltip carries the presenter's
      // explanation.
      m_retry->setEnabled(trailing.retryEnabled);
      m_retry->setToolTip(text(trailing.retryHelp));
      break;
    case Kind::safeToFormat:
      break;
  }
}

// Can be called directly as well as by a click, so it checks for itself that the row lists
// failures and has files to show.
void TransferRowView::showFailures() {
  if (!m_row.trailing.opensFailureList || m_row.failures.empty()) return;
  // One popover at a time. The QPointer becomes null when the popover is destroyed, and only then
  // can another be made.
  if (m_popover) return;
  m_popover = new FailedFilesPopover(m_row.failures, this);
  connect(m_popover, &FailedFilesPopover::closed, this, [this] { m_isShowingFailures = false; });
  // Set before popUp, so a popover that closes at once still ends with the flag cleared.
  m_isShowingFailures = true;
  m_popover->popUp(m_failureText);
}

// Acts on the release, as a button does, and consumes it for every mouse button, though only the
// left one opens the list. Other events take their normal course.
bool TransferRowView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_failure && event->type() == QEvent::MouseButtonRelease) {
    if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) showFailures();
    return true;
  }
  return QFrame::eventFilter(watched, event);
}

void TransferRowView::paintEvent(QPaintEvent* event) {
  // The rounded background goes down first, so whatever the frame draws lands on top of it.
  QPainter painter(this);
  ViewStyle::fillRounded(painter, QRectF(rect()), TransferRow::kCornerRadius,
                         ViewStyle::fill(this, 5));
  QFrame::paintEvent(event);
}

}  // namespace ardentwick
