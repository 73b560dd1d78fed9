/*
 * Lays out the start screen and keeps it in step with the application model, whose signals for the
 * recent projects and the animated background lead to the same methods the constructor calls for
 * the first state. Clicks, activated rows and menu choices go out to the actions handed in, the
 * recent store or the file manager. A failed open comes back through setError, which stores the
 * error and notifies the alert. The rows are drawn by a delegate from the list model's roles, over
 * a translucent backdrop. The widgets must exist before recents or colours are applied to them.
 */
#include "app/views/start/start_screen_view.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <utility>

#include "app/model/app_model.h"
#include "app/services/app_settings.h"
#include "app/services/file_manager.h"
#include "app/services/folder_display.h"
#include "app/views/common/error_alert.h"
#include "app/views/common/menu_builder.h"
#include "app/views/common/open_failure.h"
#include "app/views/common/symbol_icons.h"
#include "app/views/start/digital_rain_view.h"
#include "app/views/start/recent_projects_list_model.h"

namespace ardentwick {

namespace {

namespace Screen = StartScreen;

// Text shades over the window's text colour.
constexpr double kSecondaryAlpha = 0.55;
constexpr double kTertiaryAlpha = 0.3;

// The text styles' sizes against the body text's (13, 26, 17, 15 and 11 points on the system
// the layout was drawn for), so they follow the desktop's font size.
constexpr double kLargeTitle = 26.0 / 13;
constexpr double kTitle2 = 17.0 / 13;
constexpr double kTitle3 = 15.0 / 13;
constexpr double kSubheadline = 11.0 / 13;

constexpr int kRowHeight = 52;       // a 44-point row and the inset list's spacing
constexpr int kListPadding = 8;      // above the first row and below the last
constexpr int kRowInset = 10;        // the inset list's margin on either side of a row
constexpr int kCornerRadius = 16;    // of the list's background
constexpr int kRowCornerRadius = 6;  // of a selected row

// Replaces the alpha of the text colour instead of mixing a grey, so the shade suits a light and a
// dark palette alike.
QColor shade(const QPalette& palette, double alpha) {
  QColor color = palette.color(QPalette::WindowText);
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

// The font scaled from the body text's size.
QFont scaled(QFont font, double scale, QFont::Weight weight = QFont::Normal) {
  // With a 10-point body font, kLargeTitle (26 / 13 = 2) gives 20 points.
  font.setPointSizeF(font.pointSizeF() * scale);
  font.setWeight(weight);
  return font;
}

// One row: the folder symbol, the name over the drives, and the date at the trailing end.
class RecentRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    // The height must agree with the 52 per entry in Screen::listHeight, or the list would cut
    // rows or leave a gap. It is the same for each row, as setUniformItemSizes requires.
    return {Screen::kListMaximumWidth - 2 * kRowInset, kRowHeight};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // The view uses one painter for its rows, so the pen, brush, font and hint set here are put
    // back at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QPalette& palette = option.palette;
    // Taking 4 pixels off the top and bottom turns the 52-pixel cell into the 44-pixel row, with 8
    // pixels between neighbouring rows.
    QRectF row = QRectF(option.rect).adjusted(kRowInset, 4, -kRowInset, -4);
    bool selected = option.state.testFlag(QStyle::State_Selected);
    if (selected) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(palette.color(QPalette::Highlight));
      painter->drawRoundedRect(row, kRowCornerRadius, kRowCornerRadius);
    }
    QColor primary =
        selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::WindowText);
    QColor secondary = primary;
    secondary.setAlphaF(static_cast<float>(kSecondaryAlpha));
    // A selected row is filled with the highlight colour, so a symbol in that colour would vanish;
    // it takes the text colour there.
    QColor tint = selected ? primary : palette.color(QPalette::Highlight);

    QRectF content = row.adjusted(8, 4, -8, -4);
    QFont symbolFont = scaled(option.font, kTitle2);
    // The side is the line height of the enlarged font, so the symbol grows with the text.
    int symbolSide = QFontMetrics(symbolFont).height();
    // The reference points into the cache and holds only until the next insertion, so it is used
    // up before another lookup.
    const QPixmap& symbol = folderSymbol(symbolSide, tint, painter->device()->devicePixelRatioF());
    painter->drawPixmap(QPointF(content.left(), content.center().y() - symbolSide / 2.0), symbol);
    qreal textLeft = content.left() + symbolSide + 10;

    QFont small = scaled(option.font, kSubheadline);
    QFontMetricsF smallMetrics(small);
    QString date = index.data(RecentProjectsListModel::LastOpenedRole).toString();
    // The date is measured first because it is drawn in full; the name and the drives share the
    // width it leaves and are elided to fit.
    qreal dateWidth = smallMetrics.horizontalAdvance(date);
    painter->setFont(small);
    painter->setPen(secondary);
    painter->drawText(
        QRectF(content.right() - dateWidth, content.top(), dateWidth, content.height()),
        Qt::AlignRight | Qt::AlignVCenter, date);

    qreal textWidth = content.right() - dateWidth - 10 - textLeft;
    QFontMetricsF nameMetrics(option.font);
    // The name, a 2-pixel gap and the drives are centred as one block. The drives' line counts
    // even while it is empty, so the name does not jump when the drive names arrive.
    qreal block = nameMetrics.height() + 2 + smallMetrics.height();
    qreal top = content.center().y() - block / 2;
    painter->setFont(option.font);
    painter->setPen(primary);
    QString name =
        nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth);
    painter->drawText(QRectF(textLeft, top, textWidth, nameMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, name);
    painter->setFont(small);
    painter->setPen(secondary);
    QString drives = smallMetrics.elidedText(
        index.data(RecentProjectsListModel::DrivesRole).toString(), Qt::ElideMiddle, textWidth);
    painter->drawText(
        QRectF(textLeft, top + nameMetrics.height() + 2, textWidth, smallMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter, drives);
    painter->restore();
  }

 private:
  // The rain repaints the rows 15 times a second: the symbol is rendered from its SVG once per
  // size, colour and pixel ratio, not on every paint.
  const QPixmap& folderSymbol(int side, const QColor& tint, qreal ratio) const {
    // The key holds whatever changes the picture, so a new palette or a screen with another pixel
    // ratio leads to a new entry and not to an old image.
    QString key = QStringLiteral("%1 %2 %3").arg(side).arg(tint.rgba()).arg(ratio);
    auto found = m_symbols.find(key);
    if (found == m_symbols.end()) {
      found = m_symbols.insert(
          key, SymbolIcons::pixmap(QStringLiteral("folder.fill"), QSize(side, side), tint, ratio));
    }
    return found.value();
  }

  // Mutable because paint is const, yet fills the cache.
  mutable QHash<QString, QPixmap> m_symbols;
};

// The list's backdrop: the window's background at half strength in a rounded rectangle.
class ListBackdrop : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = palette().color(QPalette::Window);
    // Half opacity lets the rain behind the list shine through.
    color.setAlphaF(0.5f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
  }
};

}  // namespace

// Emits the signal even when no row applies: `ids` is then empty, and showContextMenu opens
// nothing.
void RecentProjectsList::contextMenuEvent(QContextMenuEvent* event) {
  std::vector<QUuid> ids;
  QModelIndex index;
  if (event->reason() == QContextMenuEvent::Mouse) {
    // indexAt wants viewport coordinates, which a scroll area's mouse event carries. A right click
    // on empty space gives an invalid index, even if some row is selected.
    index = indexAt(event->pos());
  } else if (selectionModel() && !selectionModel()->selectedIndexes().isEmpty()) {
    index = selectionModel()->selectedIndexes().front();
  }
  if (index.isValid()) ids.push_back(index.data(RecentProjectsListModel::IdRole).toUuid());
  emit contextMenuWanted(ids, event->globalPos());
  event->accept();
}

// The order of the steps matters: the list model must exist before buildContent hands it to the
// list, the presenter before the alert that refers to it, and the widgets before the three calls
// at the end that fill and colour them.
StartView::StartView(AppModel& model, Actions actions, Services services, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_actions(std::move(actions)),
      m_fileManager(services.fileManager) {
  setObjectName(QStringLiteral("startView"));
  setMinimumSize(Screen::kMinimumWidth, Screen::kMinimumHeight);

  m_alerts = services.alerts;
  // m_alerts is the pointer used in either case; m_ownAlerts only holds the fallback. It is
  // declared before m_alert, so it is destroyed after the alert that refers to it.
  if (!m_alerts) {
    m_ownAlerts = std::make_unique<DialogErrorAlertPresenter>(this);
    m_alerts = m_ownAlerts.get();
  }
  if (!services.driveName) {
    services.driveName = [](const std::filesystem::path& folder) {
      return FolderDisplay::driveName(folder);
    };
  }
  m_listModel = new RecentProjectsListModel(std::move(services.driveName), this);

  buildContent();
  // The first callback lets the alert read the current error, the second clears it. Clearing goes
  // through setError, which notifies the alert again, now with no error.
  m_alert = std::make_unique<ErrorAlert>(
      *m_alerts, [this] { return m_error; }, [this] { setError(std::nullopt); });

  connect(&m_model, &AppModel::recentsChanged, this, &StartView::recentsChanged);
  connect(&m_model.settings(), &AppSettings::animatedBackgroundChanged, this,
          &StartView::animatedBackgroundChanged);
  // The signals connected above report later changes only, so the present state is applied by hand
  // once.
  recentsChanged();
  animatedBackgroundChanged();
  applyPalette();
}

// Defined here, where the types behind the unique_ptr members are complete; the header only
// declares them.
StartView::~StartView() = default;

// Creates the widgets first and stacks them into one column at the end. Colours and icons are left
// to applyPalette; the list's height, and whether the list or the placeholder shows, to
// recentsChanged.
void StartView::buildContent() {
  auto* hero = new QVBoxLayout;
  hero->setSpacing(6);
  m_heroIcon = new QLabel(this);
  m_heroIcon->setObjectName(QStringLiteral("heroIcon"));
  m_heroIcon->setFixedSize(Screen::kIconSize, Screen::kIconSize);
  hero->addWidget(m_heroIcon, 0, Qt::AlignHCenter);
  hero->addSpacing(14);
  m_title = new QLabel(QString::fromUtf8(Screen::kTitle), this);
  m_title->setObjectName(QStringLiteral("titleLabel"));
  m_title->setFont(scaled(font(), kLargeTitle, QFont::DemiBold));
  hero->addWidget(m_title, 0, Qt::AlignHCenter);
  m_tagline = new QLabel(QString::fromUtf8(Screen::kTagline), this);
  m_tagline->setObjectName(QStringLiteral("taglineLabel"));
  m_tagline->setFont(scaled(font(), kTitle3));
  hero->addWidget(m_tagline, 0, Qt::AlignHCenter);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  m_newProject = new QPushButton(QString::fromUtf8(Screen::kNewProject), this);
  m_newProject->setObjectName(QStringLiteral("newProjectButton"));
  m_openFolder = new QPushButton(QString::fromUtf8(Screen::kOpenFolder), this);
  m_openFolder->setObjectName(QStringLiteral("openFolderButton"));
  for (QPushButton* button : {m_newProject, m_openFolder}) {
    button->setMinimumWidth(Screen::kButtonMinimumWidth);
    button->setMinimumHeight(36);  // the extra-large control size
    button->setIconSize(QSize(16, 16));
    button->setFont(scaled(font(), 15.0 / 13));
    buttons->addWidget(button);
  }
  m_newProject->setDefault(true);
  connect(m_newProject, &QPushButton::clicked, this, [this] {
    // Calling an empty std::function throws, so a button whose action was not given does nothing.
    if (m_actions.showNewProject) m_actions.showNewProject();
  });
  connect(m_openFolder, &QPushButton::clicked, this, [this] {
    if (m_actions.showOpenFolder) m_actions.showOpenFolder();
  });

  m_placeholder = new QLabel(QString::fromUtf8(Screen::kPlaceholder), this);
  m_placeholder->setObjectName(QStringLiteral("recentPlaceholder"));

  // One widget holds the heading and the list, so that recentsChanged can show or hide both
  // together.
  m_recentSection = new QWidget(this);
  m_recentSection->setFixedWidth(Screen::kListMaximumWidth);
  auto* section = new QVBoxLayout(m_recentSection);
  section->setContentsMargins(0, 0, 0, 0);
  section->setSpacing(8);
  auto* heading = new QLabel(QString::fromUtf8(Screen::kRecentHeading), m_recentSection);
  // applyPalette finds the heading by this name and uses the result unchecked, so the two names
  // must change together.
  heading->setObjectName(QStringLiteral("recentHeading"));
  QFont headline = font();
  headline.setWeight(QFont::Bold);
  heading->setFont(headline);
  heading->setContentsMargins(12, 0, 0, 0);
  section->addWidget(heading);

  auto* backdrop = new ListBackdrop(m_recentSection);
  auto* backdropLayout = new QVBoxLayout(backdrop);
  // These 8 + 8 pixels are the 16 that Screen::listHeight adds to the rows; recentsChanged takes
  // them off the list's own height.
  backdropLayout->setContentsMargins(0, kListPadding, 0, kListPadding);
  m_list = new RecentProjectsList(backdrop);
  m_list->setObjectName(QStringLiteral("recentList"));
  m_list->setModel(m_listModel);
  // A view does not take ownership of its delegate; the parent passed here is what deletes it.
  m_list->setItemDelegate(new RecentRowDelegate(m_list));
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setUniformItemSizes(true);
  m_list->setFrameShape(QFrame::NoFrame);
  m_list->setAlternatingRowColors(false);
  m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A viewport that filled its own background would cover the backdrop and the rain.
  m_list->viewport()->setAutoFillBackground(false);
  m_list->setAutoFillBackground(false);
  backdropLayout->addWidget(m_list);
  section->addWidget(backdrop);

  connect(m_list, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
    // Looks the project up again by id, so open gets a copy that does not depend on the row. If
    // the entry is no longer listed, nothing happens.
    if (auto found = recent({index.data(RecentProjectsListModel::IdRole).toUuid()})) {
      open(*found);
    }
  });
  connect(m_list, &RecentProjectsList::contextMenuWanted, this,
          [this](const std::vector<QUuid>& ids, const QPoint& at) { showContextMenu(ids, at); });

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(Screen::kInset, Screen::kInset, Screen::kInset, Screen::kInset);
  column->setSpacing(0);
  // Equal stretches here and at the end of the column keep the content vertically centred as the
  // window grows.
  column->addStretch(1);
  column->addLayout(hero);
  column->addSpacing(28);
  column->addLayout(buttons);
  column->setAlignment(buttons, Qt::AlignHCenter);
  column->addSpacing(36);
  column->addWidget(m_placeholder, 0, Qt::AlignHCenter);
  column->addWidget(m_recentSection, 0, Qt::AlignHCenter);
  column->addStretch(1);
}

DigitalRain* StartView::rain() const { return m_rain.data(); }

// Lightness runs from 0 to 255, so 128 splits the range in half.
bool StartView::isDark() const { return palette().color(QPalette::Window).lightness() < 128; }

// Starts from the view's own palette each time, so it can run again after any palette change. It
// has to, because colours set explicitly on a child no longer follow the parent.
void StartView::applyPalette() {
  QPalette labels = palette();
  labels.setColor(QPalette::WindowText, shade(palette(), kSecondaryAlpha));
  m_tagline->setPalette(labels);
  auto* heading = findChild<QLabel*>(QStringLiteral("recentHeading"));
  heading->setPalette(labels);
  labels.setColor(QPalette::WindowText, shade(palette(), kTertiaryAlpha));
  m_placeholder->setPalette(labels);

  // The prominent button is filled with the accent colour.
  QPalette prominent = palette();
  prominent.setColor(QPalette::Button, palette().color(QPalette::Highlight));
  prominent.setColor(QPalette::ButtonText, palette().color(QPalette::HighlightedText));
  m_newProject->setPalette(prominent);
  // The icons are made in a fixed colour, so they are remade along with the palettes.
  m_newProject->setIcon(
      SymbolIcons::icon(QStringLiteral("plus"), palette().color(QPalette::HighlightedText)));
  m_openFolder->setIcon(
      SymbolIcons::icon(QStringLiteral("folder"), palette().color(QPalette::ButtonText)));

  qreal ratio = devicePixelRatioF();
  QIcon icon = SymbolIcons::applicationIcon();
  // Asks for the icon in device pixels: at a ratio of 2, the 128-pixel square is requested as 256
  // by 256 and stays sharp.
  QPixmap pixmap = icon.pixmap(QSize(Screen::kIconSize, Screen::kIconSize), ratio);
  m_heroIcon->setPixmap(pixmap);
  update();
}

void StartView::recentsChanged() {
  const std::vector<RecentProject>& recents = m_model.recents();
  // The "last opened" texts are measured against this moment and stay as they are until the
  // recents change again.
  m_listModel->setRecents(recents, dates::now());
  bool empty = recents.empty();
  m_placeholder->setVisible(empty);
  m_recentSection->setVisible(!empty);
  // Three projects give 172 - 16 = 156, exactly three rows of 52. From five on it is 234 - 16 =
  // 218, four rows and a strip of the fifth, which hints that the list scrolls.
  m_list->setFixedHeight(Screen::listHeight(recents.size()) - 2 * kListPadding);
}

// Acts only when the setting and the presence of the rain differ, so a repeated call changes
// nothing.
void StartView::animatedBackgroundChanged() {
  bool wanted = m_model.settings().animatedBackground();
  if (wanted && !m_rain) {
    m_rain = new DigitalRain(Screen::kRainOpacity, this);
    m_rain->setObjectName(QStringLiteral("digitalRain"));
    // The rain is not part of the layout, so its geometry is set by hand here and again in
    // resizeEvent.
    m_rain->setGeometry(rect());
    // Puts the rain beneath its siblings; as the newest child it would otherwise cover the buttons
    // and the list.
    m_rain->lower();
    // A child added to a parent that is already visible stays hidden until it is shown.
    m_rain->show();
  } else if (!wanted && m_rain) {
    // The QPointer turns null with the deletion, so resizeEvent skips the rain and switching it on
    // again creates a new one.
    delete m_rain.data();
  }
}

void StartView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor background = palette().color(QPalette::Window);
  if (isDark()) {
    background = QColor::fromRgbF(Screen::kDarkBackgroundWhite, Screen::kDarkBackgroundWhite,
                                  Screen::kDarkBackgroundWhite);
  }
  painter.fillRect(rect(), background);
}

void StartView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_rain) m_rain->setGeometry(rect());
}

void StartView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // m_tagline is null until buildContent has made it, which keeps out a palette change that comes
  // before there are labels to colour.
  if (event->type() == QEvent::PaletteChange && m_tagline) applyPalette();
}

void StartView::open(const RecentProject& recent) {
  if (!m_actions.open) return;
  // Handles both ways an open can fail: an exception thrown at once and one reported later. The
  // later answer may come after the view is gone, hence the QPointer, and after the caller's
  // reference has ended, hence the copy of `recent`. A null pointer means success and leaves the
  // error as it is.
  auto finished = [self = QPointer<StartView>(this), recent](std::exception_ptr thrown) {
    if (!self || !thrown) return;
    // An exception_ptr gives access to its exception only by rethrowing it.
    try {
      std::rethrow_exception(thrown);
    } catch (const std::exception& error) {
      self->setError(openFailure(recent, error));
    }
  };
  try {
    m_actions.open(recent.rootURLs(), finished);
  } catch (const std::exception&) {
    finished(std::current_exception());
  }
}

std::optional<RecentProject> StartView::recent(const std::vector<QUuid>& ids) const {
  return Screen::recentFor(m_model.recents(), ids);
}

QMenu* StartView::showContextMenu(const std::vector<QUuid>& ids, const QPoint& globalPosition) {
  std::optional<RecentProject> found = recent(ids);
  std::vector<Screen::MenuEntry> entries = Screen::menu(found);
  // The menu is empty exactly when no project was found, so *found may be read below.
  if (entries.empty()) return nullptr;
  // The handler keeps its own copy of the project, so a change of the recents while the menu is
  // open does not alter which project the choice acts on.
  QMenu* menu = MenuBuilder::build<Screen::MenuAction>(
      this, QStringLiteral("recentMenu"), entries,
      [](Screen::MenuAction action) {
        switch (action) {
          case Screen::MenuAction::open:
            return QStringLiteral("openAction");
          case Screen::MenuAction::showInFileManager:
            return QStringLiteral("showInFileManagerAction");
          case Screen::MenuAction::remove:
            break;
        }
        return QStringLiteral("removeAction");
      },
      [this, recent = *found](Screen::MenuAction action) {
        switch (action) {
          case Screen::MenuAction::open:
            open(recent);
            break;
          case Screen::MenuAction::showInFileManager:
            reveal(recent);
            break;
          case Screen::MenuAction::remove:
            remove(recent);
            break;
        }
      });
  // popup returns at once, unlike exec; the choice reaches the handler later from the event loop.
  menu->popup(globalPosition);
  return menu;
}

void StartView::setError(std::optional<PresentedError> error) {
  // Stored before the alert is notified, because the alert reads m_error through its callback.
  // Passing nullopt clears the error.
  m_error = std::move(error);
  if (m_alert) m_alert->slotChanged();
}

void StartView::reveal(const RecentProject& recent) {
  // The work holds a copy of the project, since the caller's reference may end before it runs.
  // Only the result handler touches the view's file manager; it passes on an empty list as well.
  m_work.run(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [recent](std::stop_token) { return Screen::revealItems(recent); },
      [this](const std::vector<std::filesystem::path>& items) { m_fileManager.showItems(items); });
}

void StartView::remove(const RecentProject& recent) {
  // The store is changed first, then its full list is handed to the model. The rows are not edited
  // here: they are rebuilt by recentsChanged, which listens to the model's signal.
  m_model.recentStore().remove(recent.id);
  m_model.setRecents(m_model.recentStore().all());
}

}  // namespace ardentwick
