/*
 * Tells whether the caller is on the application object's thread, and aborts the program when a
 * function that needs that thread is called elsewhere.
 */
#include "app/services/gui_thread.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace ardentwick::GuiThread {

bool isCurrent() {
  const QCoreApplication* application = QCoreApplication::instance();
  return application != nullptr && application->thread() == QThread::currentThread();
}

void require(const char* where) {
  if (isCurrent()) return;
  std::fprintf(stderr, "%s must run on the GUI thread\n", where);
  std::abort();
}

}  // namespace ardentwick::GuiThread
