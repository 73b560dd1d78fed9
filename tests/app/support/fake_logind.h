#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QList>
#include <QString>

#include <vector>

#include "tests/app/support/fake_service.h"

namespace ardentwick::testing {

class FakeLogind;

// org.freedesktop.login1.Manager, as much of it as the application calls.
class LogindManagerAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  LogindManagerAdaptor(FakeObject* object, FakeLogind& logind);

 public slots:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                  const QString& mode);

 private:
  FakeObject* m_object;
  FakeLogind& m_logind;
};

// A fake logind on the system bus (org.freedesktop.login1 at /org/freedesktop/login1). Each
// Inhibit gets, as logind does, the write end of a pipe whose read end the fake keeps: the
// inhibition lasts until every copy of the write end is closed.
class FakeLogind : public FakeService {
  Q_OBJECT

 public:
  struct Inhibition {
    QString what;
    QString who;
    QString why;
    QString mode;
    int readEnd = -1;
  };

  explicit FakeLogind(PrivateBus& systemBus);
  ~FakeLogind() override;

  // The inhibitions granted, in order.
  const std::vector<Inhibition>& inhibitions() const { return m_inhibitions; }
  // Every Inhibit call, refused ones included.
  int callCount() const { return m_calls; }
  // How many inhibitions are still held open by someone.
  int heldCount() const;

  // Answers every further Inhibit with an access-denied error.
  void setRefusing(bool refusing) { m_refusing = refusing; }

 private:
  friend class LogindManagerAdaptor;
  QDBusUnixFileDescriptor inhibit(const QString& what, const QString& who, const QString& why,
                                  const QString& mode);

  FakeObject m_root;
  std::vector<Inhibition> m_inhibitions;
  int m_calls = 0;
  bool m_refusing = false;
};

}  // namespace ardentwick::testing
