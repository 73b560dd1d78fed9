#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <optional>

#include "app/model/presented_error.h"

class QWidget;

namespace ardentwick {

class AppModel;

// The title of every alert's window: the application's name. An alert's own title is a
// sentence, which a window manager cuts to the room of its title bar; the alert's body says it
// whole.
QString alertWindowTitle();

// The error alert: the error's title, its message and one "OK" button, the default. Closing it
// in any way (OK, Escape, the window's close) finishes it. Its window is titled
// alertWindowTitle().
class ErrorAlertDialog : public QDialog {
  Q_OBJECT

 public:
  ErrorAlertDialog(const PresentedError& error, QWidget* parent);
};

// Shows error alerts. The window shows them as ErrorAlertDialog sheets; tests of anything that
// stores errors give one that shows no window.
class ErrorAlertPresenter {
 public:
  virtual ~ErrorAlertPresenter() = default;
  // Shows the alert. `dismissed` runs once, on the GUI thread, when the user closes it.
  virtual void present(const PresentedError& error, std::function<void()> dismissed) = 0;
  // Takes the alert down without running `dismissed`; nothing when none is shown.
  virtual void withdraw() = 0;
};

// Presents ErrorAlertDialog window-modal over a window, never with a nested event loop.
class DialogErrorAlertPresenter : public ErrorAlertPresenter {
 public:
  explicit DialogErrorAlertPresenter(QWidget* window) : m_window(window) {}
  ~DialogErrorAlertPresenter() override;

  void present(const PresentedError& error, std::function<void()> dismissed) override;
  void withdraw() override;

 private:
  QPointer<QWidget> m_window;
  QPointer<ErrorAlertDialog> m_dialog;
};

// Binds one error slot to the alert: while the slot holds an error the alert shows it, a new
// error replaces the one shown, and dismissing the alert empties the slot (unless the slot
// holds a newer error by then, which is then shown).
class ErrorAlert : public QObject {
  Q_OBJECT

 public:
  using Read = std::function<std::optional<PresentedError>()>;
  using Clear = std::function<void()>;

  // Shows what the slot holds now. The presenter outlives this object.
  ErrorAlert(ErrorAlertPresenter& presenter, Read read, Clear clear, QObject* parent = nullptr);
  // The model's presentedError slot, followed through its changed signal.
  ErrorAlert(ErrorAlertPresenter& presenter, AppModel& model, QObject* parent = nullptr);
  ~ErrorAlert() override;

  // Call after the slot changed.
  void slotChanged();

 private:
  void dismissed(const QUuid& id);

  ErrorAlertPresenter& m_presenter;
  Read m_read;
  Clear m_clear;
  std::optional<QUuid> m_shown;  // the error the presenter shows
};

}  // namespace ardentwick
