/*
 * Answers Inhibit calls and keeps a list entry for each one granted. A granted call also gets a
 * request object of its own on the bus, and a Close call on that object marks the matching entry
 * closed. The two sides are tied only by the entry's index, so entries are never removed or
 * reordered.
 */
#include "tests/app/support/fake_inhibit_portal.h"

#include <QDBusConnection>
#include <QDBusError>

namespace ardentwick::testing {

PortalInhibitAdaptor::PortalInhibitAdaptor(FakeObject* object, FakeInhibitPortal& portal)
    : QDBusAbstractAdaptor(object), m_object(object), m_portal(portal) {}

QDBusObjectPath PortalInhibitAdaptor::Inhibit(const QString& window, uint flags,
                                              const QVariantMap& options) {
  ++m_portal.m_calls;
  if (m_portal.m_refusing) {
    m_object->sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Inhibiting not allowed"));
    // The error reply is already sent, so QtDBus drops this value.
    return {};
  }
  // The request's path names the caller and a token, as the portal's do.
  QString sender = m_object->message().service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
  // Taken before the push_back below, so it is the new entry's position. The first grant, to a
  // caller named ":1.42", gets a path ending in request/1_42/inhibit0.
  const std::size_t index = m_portal.m_inhibitions.size();
  const QString path =
      QStringLiteral("/org/freedesktop/portal/desktop/request/%1/inhibit%2").arg(sender).arg(index);
  auto request = std::make_unique<FakeObject>();
  new PortalRequestAdaptor(request.get(), m_portal, index);
  m_portal.registerObject(path, request.get());
  m_portal.m_requests.push_back(std::move(request));
  m_portal.m_inhibitions.push_back(
      {window, flags, options.value(QStringLiteral("reason")).toString(), path, false});
  // The entry exists by now, so an inhibition counts as held even while its answer is kept back.
  if (m_portal.holdAnswer(*m_object, QVariant::fromValue(QDBusObjectPath(path)))) return {};
  return QDBusObjectPath(path);
}

PortalRequestAdaptor::PortalRequestAdaptor(FakeObject* object, FakeInhibitPortal& portal,
                                           std::size_t index)
    : QDBusAbstractAdaptor(object), m_portal(portal), m_index(index) {}

void PortalRequestAdaptor::Close() { m_portal.m_inhibitions.at(m_index).closed = true; }

FakeInhibitPortal::FakeInhibitPortal(PrivateBus& sessionBus)
    : FakeService(sessionBus, QStringLiteral("org.freedesktop.portal.Desktop")) {
  new PortalInhibitAdaptor(&m_root, *this);
  registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &m_root);
}

FakeInhibitPortal::~FakeInhibitPortal() = default;

int FakeInhibitPortal::heldCount() const {
  int held = 0;
  for (const Inhibition& inhibition : m_inhibitions) held += inhibition.closed ? 0 : 1;
  return held;
}

}  // namespace ardentwick::testing
