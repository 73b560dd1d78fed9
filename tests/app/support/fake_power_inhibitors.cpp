/*
 * Serves two cookie-based inhibit interfaces with one kind of bookkeeping. Both adaptors pass
 * Inhibit to the shared grant, which records the call and answers a cookie, and pass that cookie
 * to release when the caller ends the inhibition. Each fake has a list of its own, so cookies are
 * unique within one fake but repeat across the two.
 */
#include "tests/app/support/fake_power_inhibitors.h"

#include <QDBusError>

namespace ardentwick::testing {

int CookieInhibitions::heldCount() const {
  int held = 0;
  for (const CookieInhibition& inhibition : m_inhibitions) held += inhibition.released ? 0 : 1;
  return held;
}

// Refused calls are counted but not stored, so they use up no cookie: the grants get 1000, 1007,
// 1014 and so on.
std::uint32_t CookieInhibitions::grant(FakeObject& object, CookieInhibition inhibition) {
  ++m_calls;
  if (m_refusing) {
    object.sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Inhibiting not allowed"));
    return 0;
  }
  // Cookies that are not indexes, so that a mix-up shows.
  inhibition.cookie = 1000 + static_cast<std::uint32_t>(m_inhibitions.size()) * 7;
  m_inhibitions.push_back(inhibition);
  return inhibition.cookie;
}

// Entries stay in the list, so the next cookie, derived from its size, is still unique. An unknown
// or already released cookie changes nothing.
void CookieInhibitions::release(std::uint32_t cookie) {
  for (CookieInhibition& inhibition : m_inhibitions) {
    if (inhibition.cookie == cookie) inhibition.released = true;
  }
}

PowerInhibitAdaptor::PowerInhibitAdaptor(FakeObject* object, FakePowerManagement& fake)
    : QDBusAbstractAdaptor(object), m_object(object), m_fake(fake) {}

uint PowerInhibitAdaptor::Inhibit(const QString& application, const QString& reason) {
  return m_fake.grant(*m_object, {application, reason});
}

void PowerInhibitAdaptor::UnInhibit(uint cookie) { m_fake.release(cookie); }

FakePowerManagement::FakePowerManagement(PrivateBus& sessionBus)
    : FakeService(sessionBus, QStringLiteral("org.freedesktop.PowerManagement")) {
  new PowerInhibitAdaptor(&m_root, *this);
  registerObject(QStringLiteral("/org/freedesktop/PowerManagement/Inhibit"), &m_root);
}

SessionManagerAdaptor::SessionManagerAdaptor(FakeObject* object, FakeSessionManager& fake)
    : QDBusAbstractAdaptor(object), m_object(object), m_fake(fake) {}

// The window id is dropped; the other three arguments are kept.
uint SessionManagerAdaptor::Inhibit(const QString& appId, uint, const QString& reason, uint flags) {
  return m_fake.grant(*m_object, {appId, reason, flags});
}

void SessionManagerAdaptor::Uninhibit(uint cookie) { m_fake.release(cookie); }

FakeSessionManager::FakeSessionManager(PrivateBus& sessionBus)
    : FakeService(sessionBus, QStringLiteral("org.gnome.SessionManager")) {
  new SessionManagerAdaptor(&m_root, *this);
  registerObject(QStringLiteral("/org/gnome/SessionManager"), &m_root);
}

}  // namespace ardentwick::testing
