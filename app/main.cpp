#include <QApplication>
#include <QIcon>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/services/owned_threads.h"
#include "app/services/settings_store.h"
#include "app/shell/application_shell.h"
#include "app/shell/single_instance.h"

namespace {

// Copies waiting for their fsyncs keep their descriptors open, as many as the limit leaves room
// for: a desktop session's soft limit (often 1024) is raised to its hard one. Nothing in the
// program waits on descriptors with select(), which cannot take numbers above 1023.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);  // kept as it was where refused
  }
}

int run(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Ardentwick"));
  QApplication::setApplicationDisplayName(QStringLiteral("Ardentwick"));
  QGuiApplication::setDesktopFileName(QStringLiteral("ardentwick"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/ardentwick.svg")));
  // The window is closed only through the termination decision, which ends the program.
  QApplication::setQuitOnLastWindowClosed(false);

  ardentwick::SingleInstance instance(ardentwick::SingleInstance::standardFolder());
  if (!instance.claim()) {
    if (instance.activateFirst()) return 0;
    std::fputs("Ardentwick is already running.\n", stderr);
    return 1;
  }

  ardentwick::ApplicationShell shell(std::make_shared<ardentwick::SettingsStore>());
  QObject::connect(&instance, &ardentwick::SingleInstance::activationRequested, &shell,
                   [&shell] { shell.activate(); });
  QObject::connect(
      &shell, &ardentwick::ApplicationShell::terminated, &application,
      [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  shell.attach(application);
  shell.show();
  return QApplication::exec();
}

}  // namespace

// The program: one per user. A second launch brings the first one's window to the front and
// ends.
int main(int argc, char** argv) {
  raiseDescriptorLimit();
  const int status = run(argc, argv);
  // A read left on a drive that hangs must never wake into statics being destroyed: the
  // program then ends without destroying them (everything that writes was joined already).
  if (!ardentwick::OwnedThreads::settleAbandoned(std::chrono::milliseconds(500))) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
