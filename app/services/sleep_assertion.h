#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <mutex>

#include "app/services/desktop_bus.h"

class QDBusError;
class QDBusMessage;

namespace ardentwick {

// Keeps the machine from idle sleep while long work runs, through logind's Inhibit ("idle",
// mode "block"): the inhibition lasts while the file descriptor logind returns stays open.
// hold(true) asks once, however often it is called; hold(false) closes the descriptor. The
// call is asynchronous: a hold(false) that comes before logind's answer closes the descriptor
// as soon as it arrives. A refusal, a missing logind or no bus at all are silent (the work goes
// on without keeping the machine awake); the next hold(true) asks again. hold and isHeld may be
// called from any thread; the object itself lives on the GUI thread, where answers arrive.
class SleepAssertion : public QObject {
  Q_OBJECT

 public:
  explicit SleepAssertion(QString reason, QDBusConnection systemBus = DesktopBus::system(),
                          QObject* parent = nullptr);
  // Releases a held inhibition.
  ~SleepAssertion() override;

  const QString& reason() const { return m_reason; }
  void hold(bool on);
  // Whether logind's descriptor is held now.
  bool isHeld() const;

 private slots:
  void inhibitReplied(const QDBusMessage& reply);
  void inhibitFailed(const QDBusError& error);

 private:
  const QString m_reason;
  QDBusConnection m_bus;
  mutable std::mutex m_mutex;
  bool m_wanted = false;  // guarded by m_mutex: the last hold() asked for an inhibition
  bool m_asking = false;  // guarded by m_mutex: an Inhibit call is on its way
  int m_fd = -1;          // guarded by m_mutex: logind's descriptor while held
};

}  // namespace ardentwick
