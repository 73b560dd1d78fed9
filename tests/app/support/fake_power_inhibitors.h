#pragma once

#include <QDBusAbstractAdaptor>
#include <QString>

#include <cstdint>
#include <vector>

#include "tests/app/support/fake_service.h"

namespace ardentwick::testing {

// An inhibition granted by cookie, as the power manager and the session manager grant them.
struct CookieInhibition {
  QString application;
  QString reason;
  std::uint32_t flags = 0;  // the session manager's; none for the power manager
  std::uint32_t cookie = 0;
  bool released = false;
};

// The inhibitions one fake granted, and its refusal switch.
class CookieInhibitions {
 public:
  const std::vector<CookieInhibition>& inhibitions() const { return m_inhibitions; }
  int heldCount() const;
  int callCount() const { return m_calls; }
  void setRefusing(bool refusing) { m_refusing = refusing; }

 protected:
  // The cookie of a new inhibition; none, after sending an error reply, while refusing.
  std::uint32_t grant(FakeObject& object, CookieInhibition inhibition);
  void release(std::uint32_t cookie);

 private:
  std::vector<CookieInhibition> m_inhibitions;
  int m_calls = 0;
  bool m_refusing = false;
};

class FakePowerManagement;
class FakeSessionManager;

// org.freedesktop.PowerManagement.Inhibit.
class PowerInhibitAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PowerManagement.Inhibit")

 public:
  PowerInhibitAdaptor(FakeObject* object, FakePowerManagement& fake);

 public slots:
  uint Inhibit(const QString& application, const QString& reason);
  void UnInhibit(uint cookie);

 private:
  FakeObject* m_object;
  FakePowerManagement& m_fake;
};

// A fake power manager on the session bus (org.freedesktop.PowerManagement at
// /org/freedesktop/PowerManagement/Inhibit).
class FakePowerManagement : public FakeService, public CookieInhibitions {
  Q_OBJECT

 public:
  explicit FakePowerManagement(PrivateBus& sessionBus);

 private:
  friend class PowerInhibitAdaptor;
  FakeObject m_root;
};

// org.gnome.SessionManager, its Inhibit and Uninhibit.
class SessionManagerAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.gnome.SessionManager")

 public:
  SessionManagerAdaptor(FakeObject* object, FakeSessionManager& fake);

 public slots:
  uint Inhibit(const QString& appId, uint toplevelXid, const QString& reason, uint flags);
  void Uninhibit(uint cookie);

 private:
  FakeObject* m_object;
  FakeSessionManager& m_fake;
};

// A fake session manager on the session bus (org.gnome.SessionManager at
// /org/gnome/SessionManager).
class FakeSessionManager : public FakeService, public CookieInhibitions {
  Q_OBJECT

 public:
  explicit FakeSessionManager(PrivateBus& sessionBus);

 private:
  friend class SessionManagerAdaptor;
  FakeObject m_root;
};

}  // namespace ardentwick::testing
