#pragma once

#include <QString>
#include <QUuid>

#include <exception>
#include <string>

namespace ardentwick {

// A failure as the user is shown it: a title naming what failed and a message saying what to
// do. Every one built gets a new id, so storing a new record always shows a new alert. It can
// be thrown to the view that started an action, which shows it in its own error alert.
class PresentedError : public std::exception {
 public:
  PresentedError(QString title, QString message);

  const QUuid& id() const { return m_id; }
  const QString& title() const { return m_title; }
  const QString& message() const { return m_message; }
  // The message, as UTF-8.
  const char* what() const noexcept override { return m_what.c_str(); }

  // The sentence shown for a caught error: the project store's errors in the words of the
  // project window, a system error by the system's text for its number, anything else by its
  // own text. Bytes that are not UTF-8 show as U+FFFD.
  static QString messageFor(const std::exception& error);
  // What a thrown error becomes in an alert: a PresentedError as it is, any other error under
  // `title` with its messageFor text.
  static PresentedError fromThrown(std::exception_ptr thrown, const QString& title);

  friend bool operator==(const PresentedError& left, const PresentedError& right) {
    return left.m_id == right.m_id && left.m_title == right.m_title &&
           left.m_message == right.m_message;
  }

 private:
  QUuid m_id;
  QString m_title;
  QString m_message;
  std::string m_what;
};

}  // namespace ardentwick
