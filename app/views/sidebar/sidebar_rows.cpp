/*
 * Builds the sidebar's row widgets and carries out the actions of their menus. On each refresh a
 * card, drive or destination row has SidebarRows turn its source or drive info into display
 * values, then copies those into its child widgets. Menus are worked out when they open, by
 * looking the source up in the model by id, and a chosen entry goes through runRowAction to the
 * model or to a window operation. The camera picker follows the model's picker source: a card row
 * opens its popover when that names its card and closes it when it no longer does. The rows hold
 * references to the model and the operations, so both must outlive them.
 */
#include "app/views/sidebar/sidebar_rows.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/model/app_model.h"
#include "app/views/common/card_icon.h"
#include "app/views/common/elided_label.h"
#include "app/views/common/menu_builder.h"
#include "app/views/common/symbol_icons.h"
#include "app/views/common/view_style.h"

namespace ardentwick {

namespace {

constexpr int kRowSpacing = 10;
constexpr int kRowMargin = 3;
constexpr int kCardIconSize = 28;
constexpr int kCardIconSlot = 30;
constexpr int kDriveSlot = 24;
constexpr int kSymbolSide = 22;  // a symbol in the title-2 text style
constexpr int kMarkSide = 16;

QColor primaryColor(const QWidget* widget) { return widget->palette().color(QPalette::WindowText); }
QColor secondaryColor(const QWidget* widget) {
  return widget->palette().color(QPalette::PlaceholderText);
}
QColor tertiaryColor(const QWidget* widget) {
  QColor color = primaryColor(widget);
  color.setAlphaF(0.3);
  return color;
}
QColor accentColor(const QWidget* widget) { return widget->palette().color(QPalette::Highlight); }

// Starts from the label's present font, so it must run once per label: 10 pt becomes 9, and a
// second call would make it 8.1.
void makeSecondaryLabel(QWidget* label) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, secondaryColor(label));
  label->setPalette(palette);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 0.9);  // the subheadline text style
  label->setFont(font);
}

void setSymbol(QLabel* label, const QString& name, const QColor& color, int side) {
  label->setPixmap(SymbolIcons::pixmap(name, QSize(side, side), color, label->devicePixelRatioF()));
}

QLabel* plainLabel(const QString& objectName, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(objectName);
  // QLabel otherwise guesses the format, and text that looks like markup would be rendered instead
  // of shown as written.
  label->setTextFormat(Qt::PlainText);
  return label;
}

// A row's text: one line, shortened at its end when the sidebar is narrow.
ElidedLabel* textLabel(const QString& objectName, QWidget* parent) {
  auto* label = new ElidedLabel(parent);
  label->setObjectName(objectName);
  label->setElideMode(Qt::ElideRight);
  return label;
}

}  // namespace

// --- Capacity bar ---------------------------------------------------------------------------

CapacityBar::CapacityBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("capacityBar"));
  setFixedHeight(5);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(QStringLiteral("Used space"));
  // The default capacity needs its description here, because setCapacity returns early when it is
  // given an equal value.
  setAccessibleDescription(value());
}

void CapacityBar::setCapacity(const SidebarRows::Capacity& capacity) {
  if (capacity == m_capacity) return;
  m_capacity = capacity;
  setAccessibleDescription(value());
  update();
}

// Draws the track first, then the used part from the left edge and the queued part right after it,
// both inside the capsule's outline.
void CapacityBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF bar(rect());
  qreal width = bar.width();
  QPainterPath capsule;
  capsule.addRoundedRect(bar, bar.height() / 2, bar.height() / 2);
  painter.fillPath(capsule, tertiaryColor(this));
  // The clip gives the two plain rectangles below the capsule's rounded ends. It must come before
  // them.
  painter.setClipPath(capsule);
  qreal used = width * m_capacity.used;
  // Queued bytes get at most the space left after the used part. On a bar 200 wide with used 0.75
  // and queued 0.5, used takes 150 and queued is cut from 100 to 50.
  qreal queued = std::min(width * m_capacity.queued, width * (1 - m_capacity.used));
  painter.fillRect(QRectF(0, 0, used, bar.height()), secondaryColor(this));
  painter.fillRect(QRectF(used, 0, queued, bar.height()), accentColor(this));
}

// --- Actions --------------------------------------------------------------------------------

void runRowAction(AppModel& model, const ProjectWindowOperations& operations, const Uuid& source,
                  SidebarRows::Action action) {
  using Action = SidebarRows::Action;
  // An operation the window did not set is an empty function, and calling one throws, so the
  // action then does nothing.
  auto call = [&source](const std::function<void(const Uuid&)>& operation) {
    if (operation) operation(source);
  };
  switch (action) {
    case Action::changeCamera:
      // Only the model changes here. The matching card row hears pickerSourceChanged and opens the
      // popover itself.
      model.setPickerSource(source);
      break;
    case Action::useFolderOnCard:
      call(operations.chooseSubfolder);
      break;
    case Action::removeFromList:
      call(operations.removeFromList);
      break;
    case Action::eject:
      call(operations.eject);
      break;
    case Action::useAsCard:
      call(operations.useAsCard);
      break;
    case Action::useAsDestination:
      // The drive may have left the list since the menu opened.
      if (const DetectedSource* still = model.source(source)) {
        // Unlike the other operations, this one takes the drive's root and not its id, so it needs
        // the source as the model has it now.
        if (operations.addDestination) operations.addDestination(still->root);
      }
      break;
  }
}

void fillRowMenu(QMenu& menu, AppModel& model, const ProjectWindowOperations& operations,
                 const Uuid& source, const std::vector<SidebarRows::MenuEntry>& entries) {
  // The handler runs after this function has returned. It therefore keeps its own copy of the id,
  // while the model and the operations are held by reference and must live as long as the menu's
  // actions.
  MenuBuilder::fill<SidebarRows::Action>(menu, entries, {},
                                         [&model, &operations, source](SidebarRows::Action kind) {
                                           runRowAction(model, operations, source, kind);
                                         });
}

// The context menu of a row, at `where`, with these entries; none when there are no entries.
void popUpRowMenu(QWidget* row, AppModel& model, const ProjectWindowOperations& operations,
                  const Uuid& source, const std::vector<SidebarRows::MenuEntry>& entries,
                  const QPoint& where) {
  if (entries.empty()) return;
  auto* menu = new QMenu(row);
  menu->setObjectName(QStringLiteral("rowMenu"));
  // popup() returns while the menu is still open, so the menu can't be a local variable. It
  // deletes itself on closing, and as a child of the row it goes with the row if that is destroyed
  // first.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  fillRowMenu(*menu, model, operations, source, entries);
  menu->popup(where);
}

// --- Card row -------------------------------------------------------------------------------

SidebarCardRow::SidebarCardRow(AppModel& model, const ProjectWindowOperations& operations,
                               MakePicker makePicker, const DetectedSource& source, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_operations(operations),
      m_makePicker(std::move(makePicker)),
      m_id(source.id()) {
  setObjectName(QStringLiteral("cardRow"));

  m_icon = new CardIcon(model.settings(), source, kCardIconSize, true, this);
  m_icon->setSymbolSide(kSymbolSide);
  auto* iconSlot = new QWidget(this);
  iconSlot->setFixedWidth(kCardIconSlot);
  auto* iconLayout = new QHBoxLayout(iconSlot);
  iconLayout->setContentsMargins(0, 0, 0, 0);
  iconLayout->addWidget(m_icon, 0, Qt::AlignCenter);

  m_name = textLabel(QStringLiteral("cardName"), this);
  m_detail = textLabel(QStringLiteral("cardDetail"), this);
  makeSecondaryLabel(m_detail);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  texts->addWidget(m_name);
  texts->addWidget(m_detail);

  m_scanning = new QProgressBar(this);
  m_scanning->setObjectName(QStringLiteral("scanningIndicator"));
  // An equal minimum and maximum of 0 puts QProgressBar in its busy state, which shows activity
  // without a percentage.
  m_scanning->setRange(0, 0);
  m_scanning->setTextVisible(false);
  m_scanning->setFixedSize(24, 6);

  m_mark = plainLabel(QStringLiteral("statusMark"), this);
  QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // Takes the size makeSecondaryLabel has already reduced, so the badge matches the detail line.
  // This must stay after that call.
  digits.setPointSizeF(m_detail->font().pointSizeF());
  m_mark->setFont(digits);

  m_eject = new QToolButton(this);
  m_eject->setObjectName(QStringLiteral("ejectButton"));
  m_eject->setText(QStringLiteral("Eject"));
  m_eject->setToolButtonStyle(Qt::ToolButtonIconOnly);
  m_eject->setAutoRaise(true);
  m_eject->setIcon(SymbolIcons::icon(QStringLiteral("eject.fill"), secondaryColor(this)));
  // Reads the operation at the click and not at construction, so an operation set later still
  // works.
  connect(m_eject, &QToolButton::clicked, this, [this] {
    if (m_operations.eject) m_operations.eject(m_id);
  });

  auto* trailing = new QHBoxLayout;
  trailing->setSpacing(6);
  trailing->addWidget(m_scanning, 0, Qt::AlignVCenter);
  trailing->addWidget(m_mark, 0, Qt::AlignVCenter);
  trailing->addWidget(m_eject, 0, Qt::AlignVCenter);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, kRowMargin, 0, kRowMargin);
  layout->setSpacing(kRowSpacing);
  layout->addWidget(iconSlot, 0, Qt::AlignVCenter);
  // The texts are the only stretching item: they take the width left by the icon and the trailing
  // controls, and shorten when it runs out.
  layout->addLayout(texts, 1);
  layout->addSpacing(4);
  layout->addLayout(trailing);

  connect(&m_model, &AppModel::pickerSourceChanged, this, &SidebarCardRow::pickerChanged);
  m_row.connected = !source.isConnected;  // so that the first update draws everything
  setSource(source);
  // The model may already name this card when the row is built, and no signal would follow for
  // that, so the state is checked once here.
  pickerChanged();
}

// Takes an open popover down with the row. If it is already gone the QPointer is null, and
// deleting null does nothing.
SidebarCardRow::~SidebarCardRow() { delete m_popup; }

void SidebarCardRow::setSource(const DetectedSource& source) {
  SidebarRows::CardRow row = SidebarRows::cardRow(
      source, SidebarRows::rowStatus(source, m_model.offloads().halfStates(source)));
  // Passed on before the comparison below, so the icon gets the new source even when the row's own
  // values are unchanged.
  m_icon->setSource(source);
  // Repeated refreshes with equal values end here, without resetting the labels or creating
  // another opacity effect.
  if (row == m_row) return;
  m_row = std::move(row);

  QColor iconColor = m_row.connected ? primaryColor(this) : tertiaryColor(this);
  m_icon->setSymbolColor(iconColor);
  // A pulled card is drawn dimmed.
  auto* opacity = new QGraphicsOpacityEffect(m_icon);
  opacity->setOpacity(m_row.connected ? 1.0 : 0.5);
  // The icon takes ownership of the effect and deletes the one it had, so a new effect is made for
  // each change and none is kept in a member.
  m_icon->setGraphicsEffect(opacity);
  m_name->setText(m_row.name);
  m_detail->setText(m_row.detail);
  setToolTip(m_row.tooltip);
  m_scanning->setVisible(m_row.scanning);

  using Kind = SidebarRows::Mark::Kind;
  // Only the failed case sets a tooltip. Clearing it first keeps an old failure message from
  // staying on a later badge or check mark.
  m_mark->setToolTip(QString());
  m_mark->setAccessibleName(m_row.mark.accessibleName);
  switch (m_row.mark.kind) {
    case Kind::none:
      m_mark->clear();
      m_mark->hide();
      break;
    case Kind::failed:
      setSymbol(m_mark, QStringLiteral("exclamationmark.triangle.fill"), ViewStyle::kFailureRed,
                kMarkSide);
      m_mark->setToolTip(m_row.mark.text);
      m_mark->show();
      break;
    case Kind::verified:
      setSymbol(m_mark, QStringLiteral("checkmark.circle.fill"), ViewStyle::kDoneGreen, kMarkSide);
      m_mark->show();
      break;
    case Kind::badge: {
      // A QLabel shows either text or a pixmap, and setting one drops the other, so a symbol from
      // an earlier state needs no clearing.
      m_mark->setText(m_row.mark.text);
      QPalette palette = m_mark->palette();
      palette.setColor(QPalette::WindowText, secondaryColor(this));
      m_mark->setPalette(palette);
      m_mark->show();
      break;
    }
  }
  m_eject->setVisible(m_row.showsEject);
  m_eject->setToolTip(m_row.ejectTooltip);
}

std::vector<SidebarRows::MenuEntry> SidebarCardRow::menuNow() const {
  const DetectedSource* source = m_model.source(m_id);
  // The card may have left the model while its row still exists. The empty list then makes
  // popUpRowMenu open nothing.
  if (source == nullptr) return {};
  return SidebarRows::cardMenu(
      *source, SidebarRows::rowStatus(*source, m_model.offloads().halfStates(*source)));
}

void SidebarCardRow::contextMenuEvent(QContextMenuEvent* event) {
  // The menu decides on opening, from the source as it is now.
  popUpRowMenu(this, m_model, m_operations, m_id, menuNow(), event->globalPos());
}

void SidebarCardRow::pickerChanged() {
  // The picker source is optional, so with none set the comparison is false and the row closes its
  // popover.
  bool wanted = m_model.pickerSource() == m_id;
  if (!wanted) {
    if (m_popup) {
      // The model closed it: nothing to clear.
      m_popup->hide();
      // The deletion is deferred, but the pointer is cleared at once, so a new request can open a
      // fresh popover before the old one is destroyed.
      m_popup->deleteLater();
      m_popup = nullptr;
    }
    return;
  }
  // A repeated signal for the same card leaves the open popover alone. A row built without a
  // picker factory opens none.
  if (m_popup || !m_makePicker) return;
  QWidget* picker = m_makePicker(m_id, nullptr);
  if (picker == nullptr) return;
  auto* popover = new Popover(this, picker);
  popover->setObjectName(QStringLiteral("cameraPickerPopup"));
  // Using this row as context drops the connection when the row is destroyed, so the handler can't
  // run on a dead row.
  connect(popover, &Popover::dismissed, this, [this] {
    // Dismissed by the user (a click outside, Escape): this row's picker only.
    if (m_popup) m_popup->deleteLater();
    // Cleared before the model is told: setting the picker source can bring control back into
    // pickerChanged, which then finds no popover left to close.
    m_popup = nullptr;
    // The picker may have moved to another card by now. Without this test, closing this popover
    // would cancel that card's picker.
    if (m_model.pickerSource() == m_id) m_model.setPickerSource(std::nullopt);
  });
  // Stored before it is shown, so the dismissed handler and pickerChanged find it from the moment
  // it is visible.
  m_popup = popover;
  popover->popUp();
}

// --- Other drive row ------------------------------------------------------------------------

OtherDriveRow::OtherDriveRow(AppModel& model, const ProjectWindowOperations& operations,
                             const DetectedSource& source, QWidget* parent)
    : QWidget(parent), m_model(model), m_operations(operations), m_id(source.id()) {
  setObjectName(QStringLiteral("otherDriveRow"));
  auto* symbol = plainLabel(QStringLiteral("driveSymbol"), this);
  symbol->setFixedWidth(kDriveSlot);
  symbol->setAlignment(Qt::AlignCenter);
  setSymbol(symbol, QStringLiteral("externaldrive"), secondaryColor(this), kSymbolSide);

  m_name = textLabel(QStringLiteral("driveName"), this);
  auto* detail = textLabel(QStringLiteral("driveDetail"), this);
  makeSecondaryLabel(detail);
  // The same for each drive in this list, so it is set once here and setSource leaves it alone.
  detail->setText(QStringLiteral("Not a card"));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  texts->addWidget(m_name);
  texts->addWidget(detail);

  m_menuButton = new QToolButton(this);
  m_menuButton->setObjectName(QStringLiteral("driveMenuButton"));
  m_menuButton->setAutoRaise(true);
  // One click on the button opens the menu, without a separate default action or a delay.
  m_menuButton->setPopupMode(QToolButton::InstantPopup);
  m_menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
  m_menuButton->setIcon(SymbolIcons::icon(QStringLiteral("ellipsis.circle"), secondaryColor(this)));
  auto* menu = new QMenu(m_menuButton);
  // The menu decides on opening.
  connect(menu, &QMenu::aboutToShow, this, [this, menu] {
    // Removes the entries of the last opening, which would otherwise pile up. Filling here also
    // lets the entries follow the source and the busy state at that moment.
    menu->clear();
    fillRowMenu(*menu, m_model, m_operations, m_id, actionsNow());
  });
  m_menuButton->setMenu(menu);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, kRowMargin, 0, kRowMargin);
  layout->setSpacing(kRowSpacing);
  layout->addWidget(symbol, 0, Qt::AlignVCenter);
  layout->addLayout(texts, 1);
  layout->addSpacing(4);
  layout->addWidget(m_menuButton, 0, Qt::AlignVCenter);
  setSource(source);
}

void OtherDriveRow::setSource(const DetectedSource& source) {
  // No row is kept for comparison here, so each call writes the name and tooltips again.
  SidebarRows::OtherDriveRow row = SidebarRows::otherDriveRow(
      source, SidebarRows::rowStatus(source, m_model.offloads().halfStates(source)),
      m_model.isBusy());
  m_name->setText(row.name);
  m_menuButton->setToolTip(row.menuTooltip);
  setToolTip(row.tooltip);
}

std::vector<SidebarRows::MenuEntry> OtherDriveRow::actionsNow() const {
  const DetectedSource* source = m_model.source(m_id);
  // With the drive gone from the model there is nothing to act on, so both menus get no entries.
  if (source == nullptr) return {};
  return SidebarRows::otherDriveRow(
             *source, SidebarRows::rowStatus(*source, m_model.offloads().halfStates(*source)),
             m_model.isBusy())
      .actions;
}

void OtherDriveRow::contextMenuEvent(QContextMenuEvent* event) {
  popUpRowMenu(this, m_model, m_operations, m_id, actionsNow(), event->globalPos());
}

// --- Destination row ------------------------------------------------------------------------

DestinationRow::DestinationRow(const DestinationInfo& info, std::int64_t queuedBytes,
                               QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("destinationRow"));
  m_symbol = plainLabel(QStringLiteral("destinationSymbol"), this);
  m_symbol->setFixedWidth(kDriveSlot);
  m_symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  m_name = textLabel(QStringLiteral("destinationName"), this);
  m_detail = textLabel(QStringLiteral("destinationDetail"), this);
  makeSecondaryLabel(m_detail);
  m_bar = new CapacityBar(this);

  auto* column = new QVBoxLayout;
  column->setSpacing(3);
  column->addWidget(m_name);
  column->addWidget(m_detail);
  column->addWidget(m_bar);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, kRowMargin, 0, kRowMargin);
  layout->setSpacing(kRowSpacing);
  layout->addWidget(m_symbol, 0, Qt::AlignTop);
  layout->addLayout(column, 1);
  m_row.connected = !info.isConnected;  // so that the first update draws everything
  setInfo(info, queuedBytes);
}

void DestinationRow::setInfo(const DestinationInfo& info, std::int64_t queuedBytes) {
  SidebarRows::DestinationRow row = SidebarRows::destinationRow(info, queuedBytes);
  // As in the card row, equal values leave the widgets untouched. The constructor flips
  // `connected` beforehand so that its own call gets past this test.
  if (row == m_row) return;
  m_row = std::move(row);
  setSymbol(m_symbol, m_row.symbol, m_row.connected ? primaryColor(this) : secondaryColor(this),
            kSymbolSide);
  m_name->setText(m_row.name);
  m_detail->setText(m_row.detail);
  setToolTip(m_row.tooltip);
  // An unconnected drive has no bar value. The bar is hidden and keeps its last capacity until a
  // row with a value arrives.
  m_bar->setVisible(m_row.bar.has_value());
  if (m_row.bar) m_bar->setCapacity(*m_row.bar);
  m_bar->setToolTip(m_row.barTooltip);
}

// --- Recent project -------------------------------------------------------------------------

RecentProjectButton::RecentProjectButton(const QIcon& icon, const QString& title, QWidget* parent)
    : QPushButton(icon, title, parent), m_title(title) {
  setObjectName(QStringLiteral("recentButton"));
  setFlat(true);
  // The padding is part of the size hint, so chromeWidth counts it without naming the number
  // again.
  setStyleSheet(QStringLiteral("text-align: left; padding: 3px 0px;"));
}

void RecentProjectButton::setHelp(const QString& help) {
  m_help = help;
  fit();
}

// Subtracts the text shown now, full or shortened, from the size hint that includes it, so the
// result doesn't depend on how much is shown. A hint of 130 with a text 100 wide leaves 30.
int RecentProjectButton::chromeWidth() const {
  return QPushButton::sizeHint().width() - fontMetrics().horizontalAdvance(text());
}

// QPushButton's own minimum has room for the present text, which would stop the sidebar from
// narrowing. This one asks only for the surroundings and one ellipsis.
QSize RecentProjectButton::minimumSizeHint() const {
  return {chromeWidth() + fontMetrics().horizontalAdvance(QStringLiteral("\u2026")),
          QPushButton::minimumSizeHint().height()};
}

void RecentProjectButton::resizeEvent(QResizeEvent* event) {
  QPushButton::resizeEvent(event);
  // Each change of width measures the title again, so it shortens or grows back as the pane is
  // dragged.
  fit();
}

// Measures the stored title, not the text on show, so a shortened name can become whole again. At
// a width of 90 with 30 of chrome the room is 60: a title 100 wide is elided, one 60 wide is shown
// whole.
void RecentProjectButton::fit() {
  const int room = width() - chromeWidth();
  const QString shown = fontMetrics().horizontalAdvance(m_title) <= room
                            ? m_title
                            : fontMetrics().elidedText(m_title, Qt::ElideRight, room);
  // Setting the text can cause a new layout and with it another resize, which calls fit again.
  // Skipping an equal text ends that cycle.
  if (shown != text()) setText(shown);
  QString tip = m_help;
  // With the title "Harbour Film" shortened and a help of "/a", the tooltip is the title, a line
  // break and "/a". With no help it is the title alone.
  if (shown != m_title) tip = m_help.isEmpty() ? m_title : m_title + QLatin1Char('\n') + m_help;
  if (tip != toolTip()) setToolTip(tip);
}

}  // namespace ardentwick
