/*
 * Draws two parts of the transfers list: a row for a finished card, and a line of path components
 * that shortens to fit. The row copies presenter data into labels and paints its own background
 * and icon tile; its context menu waits for an asynchronous folder lookup. The path line has no
 * layout: setComponents() rebuilds the child widgets, and place() positions them then and at each
 * resize, with the widths that TransfersTab::pathParts hands out.
 */
#include "app/views/transfers/earlier_transfer_row_view.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "app/views/common/elided_label.h"
#include "app/views/common/symbol_icons.h"
#include "app/views/common/view_style.h"
#include "app/views/transfers/transfers_tab_presenter.h"

namespace ardentwick {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// Between the folder symbol, the components and the chevrons of the path line.
constexpr int kSpacing = 4;

// Renders at the label's device pixel ratio, so the symbol stays sharp on scaled displays; side is
// in logical pixels.
void setSymbol(QLabel* label, const QString& name, const QColor& color, int side) {
  label->setPixmap(SymbolIcons::pixmap(name, QSize(side, side), color, label->devicePixelRatioF()));
}

}  // namespace

EarlierTransferRowView::EarlierTransferRowView(Folder folder, Reveal reveal, QWidget* parent)
    : QFrame(parent), m_folder(std::move(folder)), m_reveal(std::move(reveal)) {
  setObjectName(QStringLiteral("earlierRow"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 12, 14, 12);
  row->setSpacing(16);
  m_icon = new QLabel(this);
  m_icon->setFixedSize(TransfersTab::kIconTile, TransfersTab::kIconTile);
  m_icon->setAlignment(Qt::AlignCenter);
  row->addWidget(m_icon);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  m_title = new QLabel(this);
  m_title->setObjectName(QStringLiteral("earlierTitle"));
  m_title->setFont(ViewStyle::headline(font()));
  m_detail = new QLabel(this);
  m_detail->setObjectName(QStringLiteral("earlierDetail"));
  ViewStyle::setTextColor(m_detail, ViewStyle::secondary(this));
  texts->addWidget(m_title);
  texts->addWidget(m_detail);
  row->addLayout(texts, 1);
  m_statusIcon = new QLabel(this);
  m_statusIcon->setFixedSize(16, 16);
  m_status = new QLabel(this);
  m_status->setObjectName(QStringLiteral("earlierStatus"));
  m_status->setFont(ViewStyle::medium(font()));
  row->addWidget(m_statusIcon);
  row->addWidget(m_status);
}

void EarlierTransferRowView::present(const TransfersTab::EarlierRow& row) {
  // m_row is empty until the first call, so the first row is always drawn; after that an equal row
  // costs nothing.
  if (m_row == row) return;
  // Kept for paintEvent(), which picks the tile's fill by it.
  m_audio = row.audio;
  const QColor iconColor = row.audio ? ViewStyle::secondary(this) : ViewStyle::accent(this);
  setSymbol(m_icon, text(row.symbol), iconColor, ViewStyle::titleSymbolSize(font()));
  m_title->setText(text(row.title));
  m_detail->setText(text(row.detail));
  const QColor statusColor = row.verified ? ViewStyle::kDoneGreen : ViewStyle::kNotVerifiedOrange;
  setSymbol(m_statusIcon,
            row.verified ? QStringLiteral("checkmark.circle.fill")
                         : QStringLiteral("exclamationmark.triangle.fill"),
            statusColor, 16);
  m_status->setText(text(row.status));
  ViewStyle::setTextColor(m_status, statusColor);
  m_status->setToolTip(text(row.statusHelp));
  m_statusIcon->setToolTip(text(row.statusHelp));
  m_row = row;
  // The tile behind the symbol is painted by this widget and not by m_icon, so a changed m_audio
  // needs a repaint of the row itself.
  update();
}

void EarlierTransferRowView::askForContextMenu(const QPoint& globalPosition) {
  // The folder is looked for when the menu is asked for, not on every repaint.
  m_folder([row = QPointer<EarlierTransferRowView>(this),
            globalPosition](std::optional<std::filesystem::path> folder) {
    // The answer may come after the row is gone, so the QPointer is checked before the row is
    // touched. Without a folder no menu opens.
    if (!row || !folder) return;
    // Two requests can both be answered; the earlier menu is closed so that one at most stays
    // open.
    if (row->m_menu) row->m_menu->close();
    auto* menu = new QMenu(row);
    menu->setObjectName(QStringLiteral("earlierRowMenu"));
    // The menu deletes itself once closed, which clears the QPointer m_menu and makes
    // contextMenu() return null again.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* show = menu->addAction(QString::fromUtf8(TransfersTab::kShowInFileManager));
    show->setObjectName(QStringLiteral("showInFileManagerAction"));
    // Holds its own copy of the path, since the callback's argument is gone by the time the action
    // is triggered.
    QObject::connect(show, &QAction::triggered, row.data(), [row, folder = *folder] {
      if (row) row->m_reveal(folder);
    });
    row->m_menu = menu;
    // popup() returns at once, where exec() would hold up whoever delivered the folder until the
    // menu closed.
    menu->popup(globalPosition);
  });
}

QMenu* EarlierTransferRowView::contextMenu() const { return m_menu.data(); }

void EarlierTransferRowView::contextMenuEvent(QContextMenuEvent* event) {
  askForContextMenu(event->globalPos());
  event->accept();
}

void EarlierTransferRowView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  ViewStyle::fillRounded(painter, QRectF(rect()), 14, ViewStyle::fill(this, 5));
  // The tile takes its place from the icon label's geometry, so it follows the layout. Child
  // widgets paint after their parent, which puts the symbol on top.
  const QRectF tile = QRectF(m_icon->geometry());
  ViewStyle::fillRounded(painter, tile, TransfersTab::kIconTileRadius,
                         m_audio ? ViewStyle::fill(this, 3) : ViewStyle::accentFaint(this));
  QFrame::paintEvent(event);
}

PathLineView::PathLineView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pathLine"));
  // Fixed in height at the size hint; only the width gives way, down to minimumSizeHint().
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PathLineView::setComponents(const std::vector<std::string>& components) {
  // The check on m_folder lets the first call through even with an empty list, which equals the
  // initial m_components but still needs its folder symbol.
  if (components == m_components && m_folder != nullptr) return;
  m_components = components;
  // Deleting a child widget also takes it off its parent. The two vectors are cleared before the
  // rebuild, so no dangling pointer is left for place() or the size hints.
  delete m_folder;
  for (QLabel* chevron : m_chevrons) delete chevron;
  for (ElidedLabel* label : m_labels) delete label;
  m_chevrons.clear();
  m_labels.clear();

  const QFont callout = ViewStyle::callout(font());
  const int side = QFontMetrics(callout).height();
  m_folder = new QLabel(this);
  setSymbol(m_folder, QStringLiteral("folder.fill"), ViewStyle::accent(this), side);
  // Children added to a parent that is already visible stay hidden until shown, hence the show()
  // on each new item.
  m_folder->show();
  for (std::size_t i = 0; i < components.size(); ++i) {
    // A chevron goes before each component but the first, so m_chevrons[i - 1] belongs in front of
    // m_labels[i]; place() counts on this pairing.
    if (i > 0) {
      auto* chevron = new QLabel(this);
      setSymbol(chevron, QStringLiteral("chevron.forward"), ViewStyle::secondary(this),
                QFontMetrics(ViewStyle::caption(font())).height() * 2 / 3);
      chevron->show();
      m_chevrons.push_back(chevron);
    }
    auto* label = new ElidedLabel(this);
    label->setText(text(components[i]));
    label->setObjectName(QStringLiteral("pathComponent"));
    const bool last = i + 1 == components.size();
    // The font is set before place() runs, because widths are measured with it and the medium
    // weight of the last component may need more room.
    label->setFont(last ? ViewStyle::medium(callout) : callout);
    if (!last) ViewStyle::setTextColor(label, ViewStyle::secondary(this));
    label->show();
    m_labels.push_back(label);
  }
  updateGeometry();
  // A new size hint need not change the widget's size, and then no resize event comes, so the new
  // items are placed here.
  place();
}

int PathLineView::least() const {
  int widest = 0;
  for (const ElidedLabel* label : m_labels) {
    // One minimum serves the whole line, so the widest ellipsis counts: advances of 10 and 11
    // pixels give 13 with the 2 pixels added. Without labels it is 0.
    widest = std::max(widest, QFontMetrics(label->font()).horizontalAdvance(QChar(0x2026)) + 2);
  }
  return widest;
}

int PathLineView::fixedWidth() const {
  if (m_folder == nullptr) return 0;
  int width = m_folder->sizeHint().width();
  for (const QLabel* chevron : m_chevrons) width += chevron->sizeHint().width();
  // The 1 is the folder symbol. Three components make 1 + 3 + 2 = 6 items with 5 gaps, 20 pixels
  // of spacing.
  const int items = 1 + static_cast<int>(m_labels.size() + m_chevrons.size());
  return width + kSpacing * (items - 1);
}

QSize PathLineView::sizeHint() const {
  int width = fixedWidth();
  int height = m_folder != nullptr ? m_folder->sizeHint().height() : 0;
  for (const ElidedLabel* label : m_labels) {
    width += label->sizeHint().width();
    height = std::max(height, label->sizeHint().height());
  }
  const QMargins margins = contentsMargins();
  return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

QSize PathLineView::minimumSizeHint() const {
  // As narrow as an ellipsis for each component: the line never widens the list.
  const QMargins margins = contentsMargins();
  return {
      fixedWidth() + least() * static_cast<int>(m_labels.size()) + margins.left() + margins.right(),
      sizeHint().height()};
}

void PathLineView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void PathLineView::place() {
  if (m_folder == nullptr) return;
  const QRect area = contentsRect();
  std::vector<int> whole;
  for (const ElidedLabel* label : m_labels) whole.push_back(label->sizeHint().width());
  // The labels share what the symbols and gaps leave: 300 pixels with 60 fixed leave 240. The
  // result is indexed by label below, so it must hold a part for each.
  const std::vector<TransfersTab::PathPart> parts =
      TransfersTab::pathParts(whole, area.width() - fixedWidth(), least());
  int x = area.left();
  // Centres an item vertically and moves x past it and one gap, so the calls must come in reading
  // order.
  auto put = [&](QWidget* item, int width) {
    const int height = item->sizeHint().height();
    item->setGeometry(x, area.top() + (area.height() - height) / 2, width, height);
    x += width + kSpacing;
  };
  put(m_folder, m_folder->sizeHint().width());
  for (std::size_t i = 0; i < m_labels.size(); ++i) {
    if (i > 0) put(m_chevrons[i - 1], m_chevrons[i - 1]->sizeHint().width());
    // Each shortened where the path's middle was cut: its end, its start, or its middle.
    switch (parts[i].shortened) {
      case TransfersTab::Shortened::atEnd:
        m_labels[i]->setElideMode(Qt::ElideRight);
        break;
      case TransfersTab::Shortened::atStart:
        m_labels[i]->setElideMode(Qt::ElideLeft);
        break;
      // The mode is set even for a component that is not shortened, as the labels outlive a resize
      // and may still carry the mode of a narrower pass.
      case TransfersTab::Shortened::no:
      case TransfersTab::Shortened::inMiddle:
        m_labels[i]->setElideMode(Qt::ElideMiddle);
        break;
    }
    put(m_labels[i], parts[i].width);
  }
}

}  // namespace ardentwick
