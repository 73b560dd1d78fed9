#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ardentwick {

// A question asked before work is interrupted: a title, a message, the buttons in the order
// they are offered (the first one is the default) and, for some, a "don't ask again" box.
struct Question {
  QString title;
  QString message;
  QStringList buttons;
  // The button that stands for closing the question without choosing (Escape, the window's
  // close): the one that interrupts nothing.
  int safeButton = 0;
  std::optional<QString> suppression;  // the box's title; none: no box

  friend bool operator==(const Question&, const Question&) = default;
};

// How a question was answered: the index of the chosen button in Question::buttons, and
// whether the suppression box was ticked. A question closed without a button counts as its
// safe button.
struct Answer {
  int button = 0;
  bool suppressed = false;

  friend bool operator==(const Answer&, const Answer&) = default;
};

// Shows questions and hands back the answers, never waiting for them: the GUI thread goes on
// with its event loop while a question shows. The window asks with dialogs of its own; tests
// of the model answer from a script.
class Asker {
 public:
  using Answered = std::function<void(Answer)>;

  virtual ~Asker() = default;
  // Shows the question. `answered` runs once, on the GUI thread, after this call returned.
  virtual void ask(const Question& question, Answered answered) = 0;
};

}  // namespace ardentwick

Q_DECLARE_METATYPE(ardentwick::Answer)
