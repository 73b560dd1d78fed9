/*
 * Grants each Inhibit call the write end of a fresh pipe and lists the read end beside the call's
 * arguments. There is no release call: heldCount asks each pipe whether a write end is still open.
 * A refused call is counted but makes no pipe and no entry.
 */
#include "tests/app/support/fake_logind.h"

#include <QDBusConnection>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>

namespace ardentwick::testing {

LogindManagerAdaptor::LogindManagerAdaptor(FakeObject* object, FakeLogind& logind)
    : QDBusAbstractAdaptor(object), m_object(object), m_logind(logind) {}

QDBusUnixFileDescriptor LogindManagerAdaptor::Inhibit(const QString& what, const QString& who,
                                                      const QString& why, const QString& mode) {
  ++m_logind.m_calls;
  if (m_logind.m_refusing) {
    m_object->sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Permission denied"));
    return {};
  }
  QDBusUnixFileDescriptor descriptor = m_logind.inhibit(what, who, why, mode);
  // A held answer contains a copy of the descriptor, so the inhibition counts as held while the
  // answer waits.
  if (m_logind.holdAnswer(*m_object, QVariant::fromValue(descriptor))) return {};
  return descriptor;
}

FakeLogind::FakeLogind(PrivateBus& systemBus)
    : FakeService(systemBus, QStringLiteral("org.freedesktop.login1")) {
  new LogindManagerAdaptor(&m_root, *this);
  registerObject(QStringLiteral("/org/freedesktop/login1"), &m_root);
}

FakeLogind::~FakeLogind() {
  for (const Inhibition& inhibition : m_inhibitions) ::close(inhibition.readEnd);
}

QDBusUnixFileDescriptor FakeLogind::inhibit(const QString& what, const QString& who,
                                            const QString& why, const QString& mode) {
  int ends[2];
  // Without O_CLOEXEC a program started by the test would inherit the pipe and could keep the
  // inhibition alive.
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  m_inhibitions.push_back({what, who, why, mode, ends[0]});
  // The descriptor object keeps a copy of its own; the fake keeps only the read end.
  QDBusUnixFileDescriptor writeEnd(ends[1]);
  ::close(ends[1]);
  return writeEnd;
}

int FakeLogind::heldCount() const {
  int held = 0;
  for (const Inhibition& inhibition : m_inhibitions) {
    // With a zero timeout poll returns at once: 0 while a write end is open, 1 after the last one
    // closes, since POLLHUP is reported unasked.
    pollfd entry{inhibition.readEnd, POLLIN, 0};
    // Nothing is ever written: the read end wakes only when the last write end is closed.
    if (::poll(&entry, 1, 0) == 0) ++held;
  }
  return held;
}

}  // namespace ardentwick::testing
