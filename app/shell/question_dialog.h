#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <vector>

#include "app/model/asker.h"

class QCheckBox;
class QPushButton;

namespace ardentwick {

// One question before work is interrupted: its title, its message, an optional "don't ask
// again" box and its buttons, laid from the trailing edge in the question's order, so the
// first (the default, the one that keeps the work going) sits at the trailing end. Closing it
// without a button (Escape, the window's close) answers with the question's safe button.
//
// Object names for tests: questionTitle, questionMessage, suppressionBox, questionButton0,
// questionButton1, ….
class QuestionDialog : public QDialog {
  Q_OBJECT

 public:
  QuestionDialog(const Question& question, QWidget* parent);

  // The answer so far: the safe button until a button is clicked.
  const Answer& answer() const { return m_answer; }

 signals:
  // Once, when the dialog finishes.
  void answered(ardentwick::Answer answer);

 private:
  void choose(int button);

  Question m_question;
  Answer m_answer;
  QCheckBox* m_suppression = nullptr;
};

// Asks with QuestionDialog, window-modal over the main window (application-modal while there
// is none), opened with open() and deleted when it closes: no nested event loop.
class DialogAsker : public Asker {
 public:
  explicit DialogAsker(QWidget* window = nullptr) : m_window(window) {}

  void setWindow(QWidget* window) { m_window = window; }
  void ask(const Question& question, Answered answered) override;

  // The questions showing now, oldest first.
  std::vector<QuestionDialog*> showing() const;

 private:
  QPointer<QWidget> m_window;
  std::vector<QPointer<QuestionDialog>> m_showing;
};

}  // namespace ardentwick
