#include "app/views/transfers/earlier_transfer_row_view.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include "app/views/common/elided_label.h"
#include "app/views/common/symbol_icons.h"
#include "app/views/common/view_style.h"

namespace ardentwick {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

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
  if (m_row == row) return;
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
  update();
}

void EarlierTransferRowView::askForContextMenu(const QPoint& globalPosition) {
  // The folder is looked for when the menu is asked for, not on every repaint.
  m_folder([row = QPointer<EarlierTransferRowView>(this),
            globalPosition](std::optional<std::filesystem::path> folder) {
    if (!row || !folder) return;
    if (row->m_menu) row->m_menu->close();
    auto* menu = new QMenu(row);
    menu->setObjectName(QStringLiteral("earlierRowMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* show = menu->addAction(QString::fromUtf8(TransfersTab::kShowInFileManager));
    show->setObjectName(QStringLiteral("showInFileManagerAction"));
    QObject::connect(show, &QAction::triggered, row.data(), [row, folder = *folder] {
      if (row) row->m_reveal(folder);
    });
    row->m_menu = menu;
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
  const QRectF tile = QRectF(m_icon->geometry());
  ViewStyle::fillRounded(painter, tile, TransfersTab::kIconTileRadius,
                         m_audio ? ViewStyle::fill(this, 3) : ViewStyle::accentFaint(this));
  QFrame::paintEvent(event);
}

PathLineView::PathLineView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pathLine"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
}

void PathLineView::setComponents(const std::vector<std::string>& components) {
  if (components == m_components && layout()->count() > 0) return;
  m_components = components;
  auto* row = static_cast<QHBoxLayout*>(layout());
  while (QLayoutItem* item = row->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const QFont callout = ViewStyle::callout(font());
  const int side = QFontMetrics(callout).height();
  auto* folder = new QLabel(this);
  setSymbol(folder, QStringLiteral("folder.fill"), ViewStyle::accent(this), side);
  row->addWidget(folder);
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) {
      auto* chevron = new QLabel(this);
      setSymbol(chevron, QStringLiteral("chevron.forward"), ViewStyle::secondary(this),
                QFontMetrics(ViewStyle::caption(font())).height() * 2 / 3);
      row->addWidget(chevron);
    }
    // A long name (a project's) is shortened at its end, whole in the tooltip, so the line
    // never widens the list past the rows.
    auto* label = new ElidedLabel(this);
    label->setText(text(components[i]));
    label->setElideMode(Qt::ElideRight);
    label->setObjectName(QStringLiteral("pathComponent"));
    const bool last = i + 1 == components.size();
    label->setFont(last ? ViewStyle::medium(callout) : callout);
    if (!last) ViewStyle::setTextColor(label, ViewStyle::secondary(this));
    row->addWidget(label);
  }
  row->addStretch(1);
}

}  // namespace ardentwick
