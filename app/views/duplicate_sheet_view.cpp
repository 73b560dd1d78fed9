/*
 * Shows a duplicate prompt as a window-modal dialog and passes the answer on. The constructor
 * builds everything once, from top to bottom: icon, title and locations, the grid of counts, then
 * the buttons. The buttons and reject() call m_choose with a DuplicateChoice and do not hide the
 * dialog themselves, so taking the sheet down is up to the code that gets the choice.
 */
#include "app/views/duplicate_sheet_view.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <variant>

#include "app/views/card_icon.h"
#include "app/views/symbol_icons.h"
#include "app/views/view_style.h"

namespace ardentwick {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// The count grid's box: the tertiary fill in a rounded rectangle.
class GridBox : public QFrame {
 public:
  using QFrame::QFrame;

 protected:
  // Painted by hand in place of QFrame's own drawing; rect() is read at each paint, so the box
  // follows the size its layout gives it.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    ViewStyle::fillRounded(painter, QRectF(rect()), DuplicateSheet::kGridRadius,
                           ViewStyle::fill(this, 3));
  }
};

}  // namespace

// `prompt` is moved into m_prompt before the body runs, so the body must read m_prompt and not the
// parameter.
DuplicateSheetView::DuplicateSheetView(AppSettings& settings, const DetectedSource* source,
                                       DuplicatePrompt prompt, Choose choose, QWidget* window)
    : QDialog(window), m_prompt(std::move(prompt)), m_choose(std::move(choose)) {
  setObjectName(QStringLiteral("duplicateSheet"));
  setWindowModality(Qt::WindowModal);
  setWindowTitle(text(m_prompt.title()));
  setFixedWidth(DuplicateSheet::kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(DuplicateSheet::kInset, DuplicateSheet::kInset, DuplicateSheet::kInset,
                             DuplicateSheet::kInset);
  column->setSpacing(DuplicateSheet::kSpacing);

  auto* heading = new QVBoxLayout;
  heading->setSpacing(DuplicateSheet::kHeadingSpacing);
  // The card's icon at 44 points without a tile; the "sdcard" symbol once it is not listed.
  QWidget* icon = nullptr;
  const QColor accent = ViewStyle::accent(this);
  if (source != nullptr) {
    auto* card = new CardIcon(settings, *source, DuplicateSheet::kIconSize, false, this);
    card->setSymbolColor(accent);
    card->setSymbolSide(DuplicateSheet::kSymbolFontSize);
    icon = card;
  } else {
    auto* symbol = new QLabel(this);
    // Drawn for the dialog's pixel ratio to stay sharp: at a ratio of 2, a side of 20 gives 40
    // real pixels.
    symbol->setPixmap(
        SymbolIcons::pixmap(QString::fromUtf8(DuplicateSheet::kFallbackSymbol),
                            QSize(DuplicateSheet::kSymbolFontSize, DuplicateSheet::kSymbolFontSize),
                            accent, devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    icon = symbol;
  }
  icon->setObjectName(QStringLiteral("duplicateIcon"));
  icon->setContentsMargins(0, 0, 0, 4);
  heading->addWidget(icon, 0, Qt::AlignHCenter);
  auto* title = new QLabel(text(m_prompt.title()), this);
  title->setObjectName(QStringLiteral("duplicateTitle"));
  title->setFont(ViewStyle::headline(font()));
  title->setAlignment(Qt::AlignCenter);
  title->setWordWrap(true);
  heading->addWidget(title);
  for (const std::string& location : m_prompt.locations) {
    auto* line = new QLabel(text(location), this);
    line->setObjectName(QStringLiteral("duplicateLocation"));
    line->setAlignment(Qt::AlignCenter);
    ViewStyle::setTextColor(line, ViewStyle::secondary(this));
    heading->addWidget(line);
  }
  column->addLayout(heading);

  auto* box = new GridBox(this);
  box->setObjectName(QStringLiteral("duplicateCounts"));
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(DuplicateSheet::kGridInset, DuplicateSheet::kGridInset,
                           DuplicateSheet::kGridInset, DuplicateSheet::kGridInset);
  grid->setHorizontalSpacing(DuplicateSheet::kGridColumnSpacing);
  grid->setVerticalSpacing(DuplicateSheet::kGridRowSpacing);
  const QFont small = ViewStyle::subheadline(font());
  int row = 0;
  const char* headers[] = {DuplicateSheet::kAlreadyHeader, DuplicateSheet::kNewHeader};
  // Headers start in grid column 1, since column 0 holds the row labels. Inside this loop `column`
  // is the index and hides the outer layout of the same name.
  for (int column = 0; column < 2; ++column) {
    auto* header = new QLabel(QString::fromUtf8(headers[column]), box);
    header->setFont(small);
    ViewStyle::setTextColor(header, ViewStyle::secondary(this));
    grid->addWidget(header, row, column + 1, Qt::AlignRight);
  }
  ++row;
  auto* divider = new QFrame(box);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  // The divider spans all three columns in row 1, and the increment leaves `row` at 2 for the
  // first counts.
  grid->addWidget(divider, row++, 0, 1, 3);
  for (const DuplicatePrompt::Row& counts : m_prompt.rows) {
    auto* label = new QLabel(text(counts.label), box);
    label->setObjectName(QStringLiteral("countLabel"));
    grid->addWidget(label, row, 0, Qt::AlignLeft);
    auto* already = new QLabel(DuplicateSheet::count(counts.already), box);
    already->setObjectName(QStringLiteral("alreadyCount"));
    grid->addWidget(already, row, 1, Qt::AlignRight);
    auto* fresh = new QLabel(DuplicateSheet::count(counts.newCount), box);
    fresh->setObjectName(QStringLiteral("newCount"));
    grid->addWidget(fresh, row, 2, Qt::AlignRight);
    ++row;
  }
  // Spare width goes to the labels, which keeps both count columns together at the right edge.
  grid->setColumnStretch(0, 1);
  column->addWidget(box);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(DuplicateSheet::kButtonSpacing);
  buttons->addStretch(1);
  for (const DuplicateSheet::Button& spec : DuplicateSheet::buttons(m_prompt)) {
    auto* button = new QPushButton(text(spec.text), this);
    button->setObjectName(QStringLiteral("choice-") + text(spec.text));
    button->setMinimumHeight(30);
    // Push buttons in a QDialog are auto-default, so Enter would press the one with the focus;
    // with that off it presses the button set as default below.
    button->setAutoDefault(false);
    if (spec.isDefault) {
      button->setDefault(true);
      ViewStyle::makeProminent(button);
    }
    // Copied out of the loop's list, which is gone by the time the button is clicked.
    const DuplicateChoice choice = spec.choice;
    connect(button, &QPushButton::clicked, this, [this, choice] { m_choose(choice); });
    buttons->addWidget(button);
  }
  column->addLayout(buttons);
}

// Escape and the window's close button both arrive here in a QDialog. The base reject() is not
// called, so the dialog stays visible until something else hides it.
void DuplicateSheetView::reject() { m_choose(DuplicateSheet::kEscapeChoice); }

}  // namespace ardentwick
