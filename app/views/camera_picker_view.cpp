/*
 * Asks which camera letter a detected source gets, or whether it is audio, and hands the answer to
 * a callback. The constructor makes the fixed widgets once; what varies lives in m_state, which
 * the handlers change before render() draws it again. Two routes end in m_send: a click on a
 * letter, which answers at once, and the confirm button, which Return can also trigger. m_suggest
 * is asked in the constructor and again at each show event, where the state starts over from its
 * proposal.
 */
#include "app/views/camera_picker_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/views/symbol_icons.h"
#include "app/views/view_style.h"

namespace ardentwick {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// A round button of the letter row; the selected one filled with the highlight. A style sheet
// that rounds the corners draws the whole button, so it names the fill, the text and the ring
// that shows where the keyboard is.
QPushButton* roundButton(QWidget* parent, bool selected = false) {
  auto* button = new QPushButton(parent);
  // The radius below is half this side, which makes the square a circle: a kLetterSize of 28 would
  // give a side of 36 and a radius of 18.
  const int side = CameraPicker::kLetterSize + 8;
  button->setFixedSize(side, side);
  const QPalette& palette = parent->palette();
  const QColor fill = palette.color(selected ? QPalette::Highlight : QPalette::Button);
  const QColor text = palette.color(selected ? QPalette::HighlightedText : QPalette::ButtonText);
  const QColor edge = palette.color(selected ? QPalette::Highlight : QPalette::Mid);
  // A selected button is already filled with the highlight, so a ring in that colour would not
  // show; it takes the window's text colour instead.
  const QColor focus = palette.color(selected ? QPalette::WindowText : QPalette::Highlight);
  // The first arg() fills %1, then the four-string one fills %2 to %5 in order: edge, fill, text,
  // focus.
  button->setStyleSheet(QStringLiteral("QPushButton { border-radius: %1px; border: 1px solid %2; "
                                       "background-color: %3; color: %4; } "
                                       "QPushButton:focus { border: 2px solid %5; }")
                            .arg(side / 2)
                            .arg(edge.name(), fill.name(), text.name(), focus.name()));
  return button;
}

}  // namespace

CameraPickerView::CameraPickerView(const DetectedSource& source, Suggest suggest, Send send,
                                   QWidget* parent)
    : QWidget(parent),
      m_initialKind(source.kind),
      m_suggest(std::move(suggest)),
      m_send(std::move(send)) {
  setObjectName(QStringLiteral("cameraPicker"));
  setMinimumWidth(CameraPicker::kMinimumWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(CameraPicker::kInset, CameraPicker::kInset, CameraPicker::kInset,
                             CameraPicker::kInset);
  column->setSpacing(CameraPicker::kSpacing);

  auto* header = new QVBoxLayout;
  header->setSpacing(2);
  auto* title = new QLabel(QString::fromUtf8(CameraPicker::kTitle), this);
  title->setFont(ViewStyle::headline(font()));
  header->addWidget(title);
  auto* line = new QLabel(text(CameraPicker::sourceLine(source)), this);
  line->setObjectName(QStringLiteral("sourceLine"));
  line->setFont(ViewStyle::subheadline(font()));
  ViewStyle::setTextColor(line, ViewStyle::secondary(this));
  header->addWidget(line);
  column->addLayout(header);

  // Without this control m_kind, m_video and m_audio stay null; render() tests m_kind for all
  // three.
  if (CameraPicker::showsKindControl(source)) {
    m_kind = new QWidget(this);
    m_kind->setObjectName(QStringLiteral("kindControl"));
    m_kind->setAccessibleName(QString::fromUtf8(CameraPicker::kKindLabel));
    auto* segments = new QHBoxLayout(m_kind);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    m_video = new QPushButton(QString::fromUtf8(CameraPicker::kVideo), m_kind);
    m_video->setObjectName(QStringLiteral("videoSegment"));
    m_audio = new QPushButton(QString::fromUtf8(CameraPicker::kAudio), m_kind);
    m_audio->setObjectName(QStringLiteral("audioSegment"));
    for (QPushButton* segment : {m_video, m_audio}) {
      segment->setCheckable(true);
      segment->setAutoDefault(false);
      segments->addWidget(segment);
    }
    // A click toggles a checkable button by itself, so clicking the segment already chosen would
    // uncheck it; render() sets both segments from m_state again.
    connect(m_video, &QPushButton::clicked, this, [this] {
      m_state.isAudio = false;
      render();
    });
    connect(m_audio, &QPushButton::clicked, this, [this] {
      m_state.isAudio = true;
      render();
    });
    column->addWidget(m_kind);
  }

  m_letterRow = new QWidget(this);
  m_letterRow->setObjectName(QStringLiteral("letterRow"));
  m_letters = new QHBoxLayout(m_letterRow);
  m_letters->setContentsMargins(0, 0, 0, 0);
  m_letters->setSpacing(CameraPicker::kLetterSpacing);
  m_add = roundButton(m_letterRow);
  m_add->setObjectName(QStringLiteral("addLetterButton"));
  m_add->setIcon(SymbolIcons::icon(QStringLiteral("plus"), palette().color(QPalette::ButtonText)));
  m_add->setToolTip(QString::fromUtf8(CameraPicker::kAddLetterHelp));
  m_add->setAutoDefault(false);
  connect(m_add, &QPushButton::clicked, this, [this] {
    CameraPicker::addLetter(m_state);
    render();
  });
  // "+" and the stretch are the row's two permanent items. render() counts on them being last and
  // exactly two.
  m_letters->addWidget(m_add);
  m_letters->addStretch(1);
  column->addWidget(m_letterRow);

  auto* confirmRow = new QHBoxLayout;
  confirmRow->addStretch(1);
  m_confirm = new QPushButton(this);
  m_confirm->setObjectName(QStringLiteral("confirmButton"));
  m_confirm->setDefault(true);
  ViewStyle::makeProminent(m_confirm);
  connect(m_confirm, &QPushButton::clicked, this, &CameraPickerView::confirm);
  confirmRow->addWidget(m_confirm);
  column->addLayout(confirmRow);

  // m_suggest is called during construction, so it must be callable by then. Rendering now gives
  // the picker its letters and confirm title before it is first shown.
  CameraPicker::appear(m_state, m_suggest(), m_initialKind);
  render();
}

void CameraPickerView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Each opening proposes afresh; letters added with "+" last only while the popover is open.
  m_state = CameraPicker::State();
  // The kind goes back to the source's own as well, so a switch between video and audio is not
  // carried over to the next opening.
  CameraPicker::appear(m_state, m_suggest(), m_initialKind);
  render();
}

void CameraPickerView::keyPressEvent(QKeyEvent* event) {
  // Reached from every control that does not take Return itself: the confirm button answers.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    m_confirm->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Brings the widgets in line with m_state, making the letter buttons anew each time; call it after
// any change to the state. With three letters the row holds five items, so three are taken from
// the front before the new ones go in.
void CameraPickerView::render() {
  // Letter buttons: one per letter in the row, before "+".
  while (m_letters->count() > 2) {
    QLayoutItem* item = m_letters->takeAt(0);
    // takeAt() gives up the layout item but leaves its widget a child of the row, so the two are
    // deleted separately.
    delete item->widget();
    delete item;
  }
  int at = 0;
  // Where the Tab chain starts: with the kind control and letters A and B it runs audio, A, B,
  // "+", confirm. Without the control the first letter has no predecessor to link to.
  QWidget* previous = m_kind != nullptr ? static_cast<QWidget*>(m_audio) : nullptr;
  for (const std::string& letter : m_state.letters) {
    const bool selected = letter == m_state.selected;
    QPushButton* button = roundButton(m_letterRow, selected);
    button->setObjectName(QStringLiteral("letter") + text(letter));
    button->setText(text(letter));
    QFont font = button->font();
    font.setWeight(QFont::DemiBold);
    button->setFont(font);
    button->setAccessibleName(text(CameraPicker::letterName(letter)));
    button->setAutoDefault(false);
    button->setProperty("prominent", selected);
    // The letter is captured by value, since the list it comes from is replaced when the state
    // starts over. Sending comes last because the answer can lead to the picker being closed.
    connect(button, &QPushButton::clicked, this, [this, letter] {
      const CameraPicker::Answer answer = CameraPicker::pick(m_state, letter);
      render();
      m_send(answer);
    });
    // Inserting at 0, 1, 2 and so on keeps the letters in the state's order and pushes "+" and the
    // stretch along behind them.
    m_letters->insertWidget(at++, button);
    // Tab goes through the letters in the row's order, as they were made again.
    if (previous != nullptr) setTabOrder(previous, button);
    previous = button;
  }
  if (previous != nullptr) setTabOrder(previous, m_add);
  setTabOrder(m_add, m_confirm);
  // Hides the whole row, "+" included.
  m_letterRow->setVisible(CameraPicker::showsLetters(m_state));
  if (m_kind != nullptr) {
    m_video->setChecked(!m_state.isAudio);
    m_audio->setChecked(m_state.isAudio);
  }
  m_confirm->setText(text(CameraPicker::confirmTitle(m_state)));
}

// Answers from the state as it stands, through the same callback as a click on a letter.
void CameraPickerView::confirm() { m_send(CameraPicker::confirm(m_state)); }

}  // namespace ardentwick
