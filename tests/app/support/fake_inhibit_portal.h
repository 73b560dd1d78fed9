#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <vector>

#include "tests/app/support/fake_service.h"

namespace ardentwick::testing {

class FakeInhibitPortal;

// org.freedesktop.portal.Inhibit, as much of it as the application calls.
class PortalInhibitAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")

 public:
  PortalInhibitAdaptor(FakeObject* object, FakeInhibitPortal& portal);

 public slots:
  QDBusObjectPath Inhibit(const QString& window, uint flags, const QVariantMap& options);

 private:
  FakeObject* m_object;
  FakeInhibitPortal& m_portal;
};

// org.freedesktop.portal.Request: closing it ends the inhibition it stands for.
class PortalRequestAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")

 public:
  PortalRequestAdaptor(FakeObject* object, FakeInhibitPortal& portal, std::size_t index);

 public slots:
  void Close();

 private:
  FakeInhibitPortal& m_portal;
  std::size_t m_index;
};

// A fake desktop portal on the session bus (org.freedesktop.portal.Desktop at
// /org/freedesktop/portal/desktop) offering Inhibit. Each inhibition is a request object of its
// own, as the portal's are, which lasts until the caller closes it.
class FakeInhibitPortal : public FakeService {
  Q_OBJECT

 public:
  struct Inhibition {
    QString window;
    std::uint32_t flags = 0;
    QString reason;
    QString request;  // the request object's path
    bool closed = false;
  };

  explicit FakeInhibitPortal(PrivateBus& sessionBus);
  ~FakeInhibitPortal() override;

  // The inhibitions granted, in order.
  const std::vector<Inhibition>& inhibitions() const { return m_inhibitions; }
  // Every Inhibit call, refused ones included.
  int callCount() const { return m_calls; }
  // How many inhibitions are not closed.
  int heldCount() const;

  // Answers every further Inhibit with an access-denied error.
  void setRefusing(bool refusing) { m_refusing = refusing; }

 private:
  friend class PortalInhibitAdaptor;
  friend class PortalRequestAdaptor;

  FakeObject m_root;
  std::vector<std::unique_ptr<FakeObject>> m_requests;
  std::vector<Inhibition> m_inhibitions;
  int m_calls = 0;
  bool m_refusing = false;
};

}  // namespace ardentwick::testing
