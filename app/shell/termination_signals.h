#pragma once

#include <QObject>

class QSocketNotifier;

namespace ardentwick {

// Brings SIGTERM and SIGINT to the GUI thread: the handler only writes the signal's number to
// a socket pair, and received() is emitted from the event loop. One instance at a time;
// destroying it gives both signals their default handling back.
class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 signals:
  void received(int signal);

 private:
  void readSignals();

  int m_read = -1;
  int m_write = -1;
  QSocketNotifier* m_notifier = nullptr;
};

}  // namespace ardentwick
