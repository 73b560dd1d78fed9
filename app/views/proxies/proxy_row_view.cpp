/*
 * Draws one card as a row from a ProxyRows::Row value and hands clicks back through the callbacks
 * in ProxyRowActions. The constructor builds the child widgets once; setRow then changes only
 * their texts, colours and visibility, and keeps the row for later redraws and for the menu. The
 * failed clips travel beside the row into the status label, which holds them until its button
 * opens the popup. Colours are worked out from the palette, so the label and the row redraw them
 * when the palette changes. The context menu takes two steps, because the proxy folder is asked
 * for first and its answer may come later.
 */
#include "app/views/proxies/proxy_row_view.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/views/common/elided_label.h"
#include "app/views/common/failure_table.h"
#include "app/views/common/menu_builder.h"
#include "app/views/common/symbol_icons.h"
#include "app/views/common/view_style.h"

namespace ardentwick {

namespace {

namespace Rows = ProxyRows;

constexpr int kSymbolSide = 14;

// Red and green are fixed, while the other two follow the given palette. That is why a status has
// to be drawn again after a palette change.
QColor toneColor(Rows::Tone tone, const QPalette& palette) {
  switch (tone) {
    case Rows::Tone::primary:
      return palette.color(QPalette::WindowText);
    case Rows::Tone::secondary:
      return palette.color(QPalette::PlaceholderText);
    case Rows::Tone::red:
      return ViewStyle::kFailureRed;
    case Rows::Tone::green:
      return ViewStyle::kDoneGreen;
  }
  // Reached only by a value outside the enumerators.
  return palette.color(QPalette::WindowText);
}

// The faintest fill: the text colour at a twentieth of its strength.
QColor faintest(const QColor& color) {
  QColor faint = color;
  faint.setAlphaF(0.06f);
  return faint;
}

// Takes the font by value, so the caller's font keeps its weight.
QFont headline(QFont font) {
  font.setWeight(QFont::Bold);
  return font;
}

// Ideally 240 wide; the row's layout narrows it down to its minimum when space is short.
class RowProgressBar : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;
  // Replaces only the width. Under the Preferred policy set by ProxyRowView this is the width the
  // layout aims for, between the minimum of 120 and the maximum of 260.
  QSize sizeHint() const override {
    return {Rows::kBarIdealWidth, QProgressBar::sizeHint().height()};
  }
};

// Changes one role on a copy of the widget's palette and leaves the other roles alone. The palette
// change event goes to the given widget, so a parent that calls this on a child from its own
// changeEvent does not start a loop.
void setTextColor(QWidget* widget, QPalette::ColorRole role, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(role, color);
  widget->setPalette(palette);
}

}  // namespace

// --- The failed clips ----------------------------------------------------------------------

FailedClipsList::FailedClipsList(const std::vector<ProxyTally::ClipFailure>& failures,
                                 QWidget* parent)
    : QFrame(parent, Qt::Popup) {
  setObjectName(QStringLiteral("failedClipsList"));
  // Closing the popup also deletes it. The status label therefore holds it in a QPointer, which
  // turns null by itself.
  setAttribute(Qt::WA_DeleteOnClose);
  setFrameShape(QFrame::StyledPanel);
  FailureTable::Content content;
  content.headline = Rows::failuresHeadline(failures.size());
  content.headers = {QString::fromUtf8(Rows::kClipHeader), QString::fromUtf8(Rows::kProblemHeader)};
  for (const ProxyTally::ClipFailure& failure : failures) {
    // The middle field stays empty: these rows have only a clip and a reason, matching the two
    // headers.
    content.rows.push_back(
        {QString::fromStdString(failure.clip), {}, QString::fromStdString(failure.reason)});
  }
  content.note = QString::fromUtf8(Rows::kFailuresNote);
  content.width = Rows::kFailuresWidth;
  // Comes to (420 - 32 - 14) / 2 = 187.
  content.pathWidth = (Rows::kFailuresWidth - 32 - 14) / 2;
  content.maximumHeight = Rows::kFailuresMaximumHeight;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new FailureTable(content, this));
}

// --- The status label ----------------------------------------------------------------------

ProxyStatusLabel::ProxyStatusLabel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("proxyStatus"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  m_symbol = new QLabel(this);
  m_symbol->setObjectName(QStringLiteral("statusSymbol"));
  m_symbol->setFixedSize(kSymbolSide, kSymbolSide);
  // Wrapped over two lines where the row is narrow, so it never runs past the row's edge.
  m_text = new ElidedLabel(this);
  m_text->setObjectName(QStringLiteral("statusText"));
  m_text->setElideMode(Qt::ElideRight);
  m_text->setMaximumLines(2);
  // The button shares the layout with the symbol and the text, but draw shows either the button or
  // the text, so hidden ones take no room.
  m_button = new QToolButton(this);
  m_button->setObjectName(QStringLiteral("failuresButton"));
  m_button->setAutoRaise(true);
  m_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  m_button->setIconSize(QSize(kSymbolSide, kSymbolSide));
  m_button->setCursor(Qt::PointingHandCursor);
  connect(m_button, &QToolButton::clicked, this, &ProxyStatusLabel::showFailures);
  row->addWidget(m_symbol);
  row->addWidget(m_text);
  row->addWidget(m_button);
  // Draws the default status, which hides the button and the symbol until setStatus is called. It
  // has to come after all three children are created.
  draw();
}

void ProxyStatusLabel::setStatus(const ProxyRows::Status& status,
                                 std::vector<ProxyTally::ClipFailure> failures) {
  // An update that changes nothing stops here, without restyling the children or disturbing an
  // open popup.
  if (status == m_status && failures == m_failedClips) return;
  m_status = status;
  m_failedClips = std::move(failures);
  // Tests the new status, so it must follow the assignment: a popup closes once the status no
  // longer offers the list, for example when a failed card starts making again.
  if (!m_status.opensFailures && m_failures) m_failures->close();
  draw();
}

// The label has two faces: a tool button when the failed clips can be shown, otherwise text with
// an optional symbol. Each branch hides the other face, because the previous status may have used
// it.
void ProxyStatusLabel::draw() {
  const QColor color = toneColor(m_status.tone, palette());
  QFont font = this->font();
  font.setWeight(m_status.medium ? QFont::Medium : QFont::Normal);
  setToolTip(m_status.help);
  if (m_status.opensFailures) {
    m_symbol->hide();
    m_text->hide();
    m_button->setText(m_status.text);
    m_button->setFont(font);
    m_button->setIcon(SymbolIcons::icon(m_status.symbol, color));
    setTextColor(m_button, QPalette::ButtonText, color);
    m_button->show();
    return;
  }
  m_button->hide();
  m_text->setText(m_status.text);
  m_text->setFont(font);
  setTextColor(m_text, QPalette::WindowText, color);
  m_text->show();
  if (m_status.symbol.isEmpty()) {
    m_symbol->hide();
  } else {
    // The device pixel ratio is passed along so that the symbol is rendered for the screen the
    // label is on.
    m_symbol->setPixmap(SymbolIcons::pixmap(m_status.symbol, QSize(kSymbolSide, kSymbolSide), color,
                                            devicePixelRatioF()));
    m_symbol->show();
  }
}

void ProxyStatusLabel::showFailures() {
  // This method is public, so it can be called while the button is hidden.
  if (!m_status.opensFailures) return;
  // At most one popup is kept: the old one closes, and deletes itself, before the pointer is set
  // to the new one.
  if (m_failures) m_failures->close();
  // The popup copies the clip names and reasons into its table while it is built, so it doesn't
  // depend on m_failedClips afterwards. As a child of the label it is also destroyed with it.
  m_failures = new FailedClipsList(m_failedClips, this);
  // Below the label, from its leading edge.
  m_failures->move(mapToGlobal(QPoint(0, height() + 4)));
  m_failures->show();
}

void ProxyStatusLabel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // draw sets palettes on the children only, so it doesn't bring this event back to the label. The
  // pointer test skips a change that arrives before the text exists.
  if (event->type() == QEvent::PaletteChange && m_text) draw();
}

// --- The row -------------------------------------------------------------------------------

ProxyRowView::ProxyRowView(QWidget* icon, ProxyRowActions actions, QWidget* parent)
    : QFrame(parent), m_actions(std::move(actions)) {
  setObjectName(QStringLiteral("proxyRow"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Rows::kHorizontalInset, Rows::kVerticalInset, Rows::kHorizontalInset,
                          Rows::kVerticalInset);
  row->setSpacing(Rows::kSpacing);

  // The row becomes the icon's owner and deletes it with its other children. The icon is used
  // without a test, so it must not be null.
  icon->setParent(this);
  icon->setFixedSize(Rows::kIconSide, Rows::kIconSide);
  row->addWidget(icon, 0, Qt::AlignVCenter);

  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  m_title = new ElidedLabel(this);
  m_title->setObjectName(QStringLiteral("rowTitle"));
  m_title->setFont(headline(font()));
  m_detail = new ElidedLabel(this);
  m_detail->setObjectName(QStringLiteral("rowDetail"));
  m_detail->setSecondary(true);
  text->addWidget(m_title);
  text->addWidget(m_detail);
  auto* textColumn = new QWidget(this);
  textColumn->setLayout(text);
  text->setContentsMargins(0, 0, 0, 0);
  textColumn->setMinimumWidth(Rows::kTextMinimumWidth);
  textColumn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The only column with a stretch factor, so it comes first when spare width is shared out.
  row->addWidget(textColumn, 1, Qt::AlignVCenter);

  m_bar = new RowProgressBar(this);
  m_bar->setObjectName(QStringLiteral("rowProgress"));
  // QProgressBar counts in whole numbers, so a fraction from 0 to 1 is drawn in thousandths;
  // drawBar scales by the same 1000.
  m_bar->setRange(0, 1000);
  m_bar->setTextVisible(false);
  m_bar->setMinimumWidth(Rows::kBarMinimumWidth);
  m_bar->setMaximumWidth(Rows::kBarMaximumWidth);
  m_bar->setFixedHeight(6);
  m_bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  row->addWidget(m_bar, 0, Qt::AlignVCenter);
  // Stands in for the bar when a row has none, since a hidden widget gives up its place in the
  // layout. setRow shows exactly one of the two.
  m_barSpace = new QWidget(this);
  m_barSpace->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  row->addWidget(m_barSpace, 0);

  auto* status = new QHBoxLayout;
  status->setSpacing(10);
  m_status = new ProxyStatusLabel(this);
  m_make = new QPushButton(QString::fromUtf8(Rows::kMakeProxies), this);
  m_make->setObjectName(QStringLiteral("makeProxiesButton"));
  m_make->setToolTip(QString::fromUtf8(Rows::kMakeProxiesHelp));
  connect(m_make, &QPushButton::clicked, this, [this] {
    // Calling an empty std::function throws, so an action that was not supplied is skipped.
    if (m_actions.makeProxies) m_actions.makeProxies();
  });
  status->addStretch(1);
  status->addWidget(m_status);
  status->addWidget(m_make);
  auto* statusColumn = new QWidget(this);
  status->setContentsMargins(0, 0, 0, 0);
  statusColumn->setLayout(status);
  statusColumn->setMinimumWidth(Rows::kStatusMinimumWidth);
  // The status wraps before the row runs past the list's edge; the button always shows whole.
  statusColumn->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  row->addWidget(statusColumn, 0, Qt::AlignVCenter);

  // Applies the default row, which has no bar and no button, so the row is consistent before the
  // first real setRow. All the children must exist by now.
  setRow(m_row);
}

void ProxyRowView::setRow(const ProxyRows::Row& row,
                          std::vector<ProxyTally::ClipFailure> failures) {
  // Stored first because drawBar reads m_row and not the argument; the context menu and later
  // palette changes use it too.
  m_row = row;
  m_title->setText(row.title);
  m_detail->setText(row.detail);
  m_status->setStatus(row.status, std::move(failures));
  m_make->setVisible(row.offersMake);
  m_bar->setVisible(row.bar.has_value());
  m_barSpace->setVisible(!row.bar.has_value());
  drawBar();
}

void ProxyRowView::drawBar() {
  if (!m_row.bar) return;
  // Adding 0.5 before the cast rounds to the nearest step: 0.3337 gives 333.7, then 334.2, and is
  // set as 334.
  m_bar->setValue(static_cast<int>(m_row.bar->value * 1000 + 0.5));
  // The accent is read from the row's palette, not the bar's, because the bar's own Highlight may
  // still be the red or green of an earlier state.
  QColor color = palette().color(QPalette::Highlight);
  if (m_row.bar->color == Rows::BarColor::red) color = ViewStyle::kFailureRed;
  if (m_row.bar->color == Rows::BarColor::green) color = ViewStyle::kDoneGreen;
  QPalette palette = m_bar->palette();
  palette.setColor(QPalette::Highlight, color);
  m_bar->setPalette(palette);
}

void ProxyRowView::askContextMenu(const QPoint& globalPosition) {
  // Without a way to ask for the folder the menu opens at once and leaves out the folder entry.
  if (!m_actions.proxyFolder) {
    showContextMenu(globalPosition, std::nullopt);
    return;
  }
  // The row may be gone when the answer comes.
  m_actions.proxyFolder([row = QPointer<ProxyRowView>(this),
                         globalPosition](std::optional<std::filesystem::path> folder) {
    // The QPointer is null once the row has been destroyed, and the answer is then dropped without
    // a menu.
    if (row) row->showContextMenu(globalPosition, folder);
  });
}

QMenu* ProxyRowView::showContextMenu(const QPoint& globalPosition,
                                     const std::optional<std::filesystem::path>& folder) {
  // Uses m_row as it is when the menu is built. If the row changed while the folder was being
  // asked for, the menu follows the newer row.
  QMenu* menu = MenuBuilder::build<Rows::MenuAction>(
      this, QStringLiteral("proxyRowMenu"), Rows::menu(m_row.offersMake, folder.has_value()),
      [](Rows::MenuAction action) {
        return action == Rows::MenuAction::makeProxies ? QStringLiteral("makeProxiesAction")
                                                       : QStringLiteral("showInFileManagerAction");
      },
      [this, folder](Rows::MenuAction action) {
        switch (action) {
          case Rows::MenuAction::makeProxies:
            if (m_actions.makeProxies) m_actions.makeProxies();
            break;
          case Rows::MenuAction::showInFileManager:
            // The entry is listed only when there is a folder, but the optional is still tested
            // before it is read.
            if (m_actions.reveal && folder) m_actions.reveal(*folder);
            break;
        }
      });
  // popup returns at once, unlike exec, so the caller receives the menu while it is still open.
  menu->popup(globalPosition);
  return menu;
}

void ProxyRowView::contextMenuEvent(QContextMenuEvent* event) {
  askContextMenu(event->globalPos());
  // Accepting the event keeps it from going on to the parent widget, which could open a menu of
  // its own.
  event->accept();
}

// Fills only the rounded background; the children paint themselves on top. The colour is read from
// the palette at each paint, so this part needs no handling in changeEvent.
void ProxyRowView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(faintest(palette().color(QPalette::WindowText)));
  painter.drawRoundedRect(QRectF(rect()), Rows::kCornerRadius, Rows::kCornerRadius);
}

void ProxyRowView::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  // Only the bar needs new colours here, as the status label handles its own palette change. The
  // pointer test skips a change that arrives before the bar exists.
  if (event->type() == QEvent::PaletteChange && m_bar) drawBar();
}

// --- The symbol tile -----------------------------------------------------------------------

SymbolTile::SymbolTile(QString symbol, QWidget* parent)
    : QWidget(parent), m_symbol(std::move(symbol)) {
  setFixedSize(ProxyRows::kIconSide, ProxyRows::kIconSide);
}

// Both the tile and its symbol take the highlight colour at paint time, so neither keeps a stale
// accent after a palette change.
void SymbolTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor accent = palette().color(QPalette::Highlight);
  QColor faint = accent;
  faint.setAlphaF(0.15f);
  painter.setPen(Qt::NoPen);
  painter.setBrush(faint);
  painter.drawRoundedRect(QRectF(rect()), ProxyRows::kIconCornerRadius,
                          ProxyRows::kIconCornerRadius);
  // The title text style's size: a symbol a little larger than the body text.
  const int side = fontMetrics().height() * 3 / 2;
  // The side is one and a half line heights in whole numbers: a height of 17 gives 25. The pixmap
  // is made for the pixel ratio of the device being painted on.
  QPixmap symbol = SymbolIcons::pixmap(m_symbol, QSize(side, side), accent,
                                       painter.device()->devicePixelRatioF());
  // Dividing by 2.0 keeps the half pixel when centring: a side of 25 in the 48 tile starts at
  // 11.5.
  painter.drawPixmap(QPointF((width() - side) / 2.0, (height() - side) / 2.0), symbol);
}

}  // namespace ardentwick
