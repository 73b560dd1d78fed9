#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <mutex>

#include "app/services/desktop_bus.h"
#include "app/services/desktop_inhibitor.h"

class QDBusError;
class QDBusMessage;

namespace ardentwick {

// Keeps the machine from idle sleep while long work runs, through logind's Inhibit ("idle",
// mode "block"): the inhibition lasts while the file descriptor logind returns stays open.
// The desktop's own inhibitor is held beside it (DesktopInhibitor: the portal, else the power
// manager and the session manager), since desktops that suspend on their own idle logic do not
// all honour logind's. hold(true) asks once, however often it is called; hold(false) releases
// everything. The calls are asynchronous: a hold(false) that comes before an answer releases
// what the answer grants as soon as it arrives. A refusal, a missing service or no bus at all
// are silent (the work goes on without keeping the machine awake); the next hold(true) asks
// again. hold, isHeld and desktopHeld may be called from any thread; the object itself lives on
// the GUI thread, where answers arrive.
class SleepAssertion : public QObject {
  Q_OBJECT

 public:
  explicit SleepAssertion(QString reason, QDBusConnection systemBus = DesktopBus::system(),
                          QDBusConnection sessionBus = DesktopBus::session(),
                          QObject* parent = nullptr);
  // Releases every held inhibition.
  ~SleepAssertion() override;

  const QString& reason() const { return m_reason; }
  void hold(bool on);
  // Whether logind's descriptor is held now.
  bool isHeld() const;
  // What the desktop's inhibitor holds now.
  DesktopInhibitor::Held desktopHeld() const { return m_desktop->held(); }

 private slots:
  void inhibitReplied(const QDBusMessage& reply);
  void inhibitFailed(const QDBusError& error);

 private:
  const QString m_reason;
  QDBusConnection m_bus;
  mutable std::mutex m_mutex;
  bool m_wanted = false;        // guarded by m_mutex: the last hold() asked for an inhibition
  bool m_asking = false;        // guarded by m_mutex: an Inhibit call is on its way
  int m_fd = -1;                // guarded by m_mutex: logind's descriptor while held
  DesktopInhibitor* m_desktop;  // retired, not deleted, with this object
};

}  // namespace ardentwick
