#include "app/shell/termination_signals.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/platform/log.h"

namespace ardentwick {

namespace {

std::atomic<int> writeEnd{-1};

void handleSignal(int signal) {
  int saved = errno;
  int fd = writeEnd.load();
  if (fd >= 0) {
    char number = static_cast<char>(signal);
    // Non-blocking: a full socket means a wake-up is already on its way.
    [[maybe_unused]] ssize_t written = ::write(fd, &number, 1);
  }
  errno = saved;
}

void install(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
    // Without the pair the signals keep their default handling: the process ends at once,
    // and interrupted cards still resume from their markers.
    Logger("shell").error(std::string("No socket pair for termination signals: ") +
                          std::strerror(errno));
    return;
  }
  m_read = pair[0];
  m_write = pair[1];
  m_notifier = new QSocketNotifier(m_read, QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignals);
  writeEnd.store(m_write);
  install(handleSignal);
}

TerminationSignals::~TerminationSignals() {
  if (m_write < 0) return;
  install(SIG_DFL);
  writeEnd.store(-1);
  ::close(m_write);
  ::close(m_read);
}

void TerminationSignals::readSignals() {
  char numbers[16];
  ssize_t count = 0;
  while ((count = ::read(m_read, numbers, sizeof numbers)) > 0) {
    for (ssize_t index = 0; index < count; ++index) emit received(numbers[index]);
  }
}

}  // namespace ardentwick
