#pragma once

#include <QObject>

#include <functional>
#include <stop_token>
#include <vector>

namespace ardentwick {

// Work of the model that goes on across turns of the event loop, such as making proxies: the
// one who runs it watches stopToken() and calls end() once it is over; anyone may cancel it
// and be told when it has ended, without waiting for it. Used on the GUI thread, apart from
// the token, which the work's own threads may read.
class ModelTask {
 public:
  // Continuations are posted to `receiver`, which must outlive the task's work (the model).
  explicit ModelTask(QObject* receiver) : m_receiver(receiver) {}
  ModelTask(const ModelTask&) = delete;
  ModelTask& operator=(const ModelTask&) = delete;

  // Asks the work to end; it ends when it calls end().
  void cancel() { m_stop.request_stop(); }
  bool isCancelled() const { return m_stop.stop_requested(); }
  std::stop_token stopToken() const { return m_stop.get_token(); }

  bool hasEnded() const { return m_ended; }
  // The work is over: every continuation is posted, in the order they were given.
  void end();
  // Runs `then` on the GUI thread in a later turn once the work has ended (also when it
  // already has).
  void whenEnded(std::function<void()> then);

 private:
  QObject* const m_receiver;
  std::stop_source m_stop;
  bool m_ended = false;
  std::vector<std::function<void()>> m_waiting;
};

}  // namespace ardentwick
