/*
 * Shows a question as a dialog and hands the answer to a callback. The dialog starts out with the
 * safe button as its answer; a click replaces it, and QDialog's finished signal, which follows a
 * click and a dismissal alike, is the single place where the answer goes out. DialogAsker makes
 * one dialog per question, connects it to the caller's callback and returns without waiting,
 * keeping weak pointers to list the dialogs still visible.
 */
#include "app/shell/question_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/views/common/error_alert.h"

namespace ardentwick {

QuestionDialog::QuestionDialog(const Question& question, QWidget* parent)
    : QDialog(parent), m_question(question), m_answer{question.safeButton, false} {
  setObjectName(QStringLiteral("questionDialog"));
  setWindowTitle(alertWindowTitle());

  auto* icon = new QLabel(this);
  int extent = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  icon->setPixmap(windowIcon().pixmap(extent, extent));
  icon->setAlignment(Qt::AlignTop);

  auto* title = new QLabel(question.title, this);
  title->setObjectName(QStringLiteral("questionTitle"));
  // QLabel would otherwise guess the format and could render a text that looks like markup.
  title->setTextFormat(Qt::PlainText);
  title->setWordWrap(true);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);

  auto* message = new QLabel(question.message, this);
  message->setObjectName(QStringLiteral("questionMessage"));
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);

  auto* text = new QVBoxLayout;
  text->addWidget(title);
  text->addWidget(message);
  if (question.suppression) {
    m_suppression = new QCheckBox(*question.suppression, this);
    m_suppression->setObjectName(QStringLiteral("suppressionBox"));
    text->addSpacing(4);
    text->addWidget(m_suppression);
  }

  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addLayout(text, 1);

  // From the trailing edge: the first button is the last one added after the stretch.
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  std::vector<QPushButton*> made;
  for (int index = 0; index < question.buttons.size(); ++index) {
    auto* button = new QPushButton(question.buttons[index], this);
    button->setObjectName(QStringLiteral("questionButton%1").arg(index));
    // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would
    // take over as the default from the first.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, index] { choose(index); });
    made.push_back(button);
  }
  // Buttons A, B, C are added as C, B, A, which leaves A at the trailing end.
  for (auto button = made.rbegin(); button != made.rend(); ++button) buttons->addWidget(*button);
  if (!made.empty()) {
    made.front()->setDefault(true);
    made.front()->setFocus();
    // Tab goes through the buttons in the question's order.
    for (std::size_t index = 1; index < made.size(); ++index) {
      setTabOrder(made[index - 1], made[index]);
    }
  }

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addSpacing(8);
  layout->addLayout(buttons);
  setMinimumWidth(380);
  setMaximumWidth(520);

  // The box is read here rather than in choose(), so a tick also counts when the dialog is
  // dismissed with Escape.
  connect(this, &QDialog::finished, this, [this](int) {
    if (m_suppression != nullptr) m_answer.suppressed = m_suppression->isChecked();
    emit answered(m_answer);
  });
}

// The button is stored before accept(), because accept() emits finished, whose handler sends
// m_answer on.
void QuestionDialog::choose(int button) {
  m_answer.button = button;
  accept();
}

void DialogAsker::ask(const Question& question, Answered answered) {
  auto* dialog = new QuestionDialog(question, m_window);
  // With no window the dialog has no parent, so closing it is what frees it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(m_window ? Qt::WindowModal : Qt::ApplicationModal);
  QObject::connect(dialog, &QuestionDialog::answered, dialog,
                   [answered = std::move(answered)](Answer answer) { answered(answer); });
  std::erase_if(m_showing, [](const QPointer<QuestionDialog>& shown) { return shown.isNull(); });
  m_showing.emplace_back(dialog);
  dialog->open();
}

std::vector<QuestionDialog*> DialogAsker::showing() const {
  std::vector<QuestionDialog*> dialogs;
  for (const QPointer<QuestionDialog>& dialog : m_showing) {
    // A closed dialog can linger until its deferred deletion runs, so a non-null pointer alone
    // does not mean it is showing.
    if (dialog && dialog->isVisible()) dialogs.push_back(dialog);
  }
  return dialogs;
}

}  // namespace ardentwick
