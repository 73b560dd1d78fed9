/*
 * Stacks a symbol, a title and a wrapped description in a centred column. The constructor builds
 * the labels and then calls draw(), which applies the colours; changeEvent() calls it again when
 * the palette changes, so the placeholder follows a switch of theme.
 */
#include "app/views/common/content_placeholder.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "app/views/common/symbol_icons.h"
#include "app/views/common/view_style.h"

namespace ardentwick {

namespace {

constexpr int kSymbolSide = 44;

}  // namespace

ContentPlaceholder::ContentPlaceholder(const QString& symbol, const QString& title,
                                       const QString& description, QWidget* parent)
    : QWidget(parent), m_symbolName(symbol) {
  auto* column = new QVBoxLayout(this);
  column->setSpacing(8);
  // This stretch and the equal one at the end share the spare height, which keeps the content in
  // the middle.
  column->addStretch(1);
  m_symbol = new QLabel(this);
  m_symbol->setObjectName(QStringLiteral("placeholderSymbol"));
  m_symbol->setFixedSize(kSymbolSide, kSymbolSide);
  column->addWidget(m_symbol, 0, Qt::AlignHCenter);
  column->addSpacing(4);
  m_title = new QLabel(title, this);
  m_title->setObjectName(QStringLiteral("placeholderTitle"));
  QFont large = font();
  // Scaled from the widget's font rather than fixed, so it follows the font size in use: 13 points
  // give 17, and 26 give 34.
  large.setPointSizeF(large.pointSizeF() * 17.0 / 13);
  large.setWeight(QFont::Bold);
  m_title->setFont(large);
  column->addWidget(m_title, 0, Qt::AlignHCenter);
  m_description = new QLabel(description, this);
  m_description->setObjectName(QStringLiteral("placeholderDescription"));
  m_description->setAlignment(Qt::AlignHCenter);
  m_description->setWordWrap(true);
  // Across the whole width, centred by its own alignment: a wrapped label aligned in the
  // column gets the height of its lines at the column's width but is laid out narrower, and
  // its last line is cut off.
  column->addWidget(m_description);
  column->addStretch(1);
  draw();
}

void ContentPlaceholder::setDescription(const QString& description) {
  m_description->setText(description);
}

QString ContentPlaceholder::title() const { return m_title->text(); }

QString ContentPlaceholder::description() const { return m_description->text(); }

// The symbol's colour is baked into its pixmap, so a new palette needs a new pixmap. The labels
// must exist before this is called.
void ContentPlaceholder::draw() {
  const QColor secondary = palette().color(QPalette::PlaceholderText);
  m_symbol->setPixmap(SymbolIcons::pixmap(m_symbolName, QSize(kSymbolSide, kSymbolSide), secondary,
                                          devicePixelRatioF()));
  ViewStyle::makeSecondary(m_description);
}

void ContentPlaceholder::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Such an event may arrive before the constructor has made the symbol's label, and draw() would
  // then use a null pointer.
  if (event->type() == QEvent::PaletteChange && m_symbol) draw();
}

}  // namespace ardentwick
