#pragma once

#include <QObject>

#include <functional>

namespace ardentwick {

// Lets a question veto closing a window: every close request the window gets (its close
// button, the window manager, Qt's own quit) is asked first; a refused one is ignored and
// never reaches the window, an allowed one goes on to the window's own handling unchanged.
class WindowCloseGuard : public QObject {
  Q_OBJECT

 public:
  // Installs itself on `window`, whose child it becomes.
  WindowCloseGuard(QObject* window, std::function<bool()> shouldClose);

  // Replaces the question.

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<bool()> m_shouldClose;
};

}  // namespace ardentwick
