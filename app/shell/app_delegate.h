#pragma once

#include <QObject>

#include <cstdint>
#include <functional>

namespace ardentwick {

class AppModel;

// Decides whether and when the application may end, and stops the work before it does.
//
// A quit asked by the user (the Quit command, the window's close button) goes through the
// termination decision: while cards copy, "Cards are still copying" (unless the user already
// chose Quit when closing the window), then the queue, the proxies and any sync are stopped;
// otherwise exactly one question: the proxies-and-sync, the proxies or the sync question, or,
// with nothing running, "Quit Ardentwick?". A quit asked by the system (SIGTERM, SIGINT, a
// session that ends without letting us ask) stops the same work without a question, so the
// interrupted cards resume when they are put back in.
//
// Nothing here waits: questions and stops answer in later turns of the event loop, and
// terminate() is emitted once the application may end. Lives on the GUI thread.
class AppDelegate : public QObject {
  Q_OBJECT

 public:
  enum class Phase {
    idle,         // nothing decided
    deciding,     // a question shows
    stopping,     // the work is being stopped
    terminating,  // terminate() was emitted
  };

  explicit AppDelegate(AppModel& model, QObject* parent = nullptr);

  // The user asks to quit. Ignored while a question shows or the work stops.
  void applicationShouldTerminate();
  // The system asks to quit: stops without asking, then terminates. A question that shows is
  // left unanswered: its answer no longer counts.
  void stopQuietly();
  // The application got a quit request that is not the user's own command (the session
  // manager's end of session, another part of Qt): a quiet stop while the session ends, else
  // the termination decision.
  void quitEventReceived();
  // The session manager asks us to save before the session ends. While cards copy, where it
  // lets us ask (`allowsInteraction`, called only then), the end of the session is cancelled
  // (true) and the copying question is asked; where it does not, the work stops quietly.
  // Otherwise the session may end (false).
  bool sessionEnding(const std::function<bool()>& allowsInteraction);

  Phase phase() const { return m_phase; }

 signals:
  // The work is stopped or nothing needed stopping: the application may end now.
  void terminate();

 private:
  void decide();
  // Wraps the answer of the question being asked now: it runs only while that question still
  // counts (no quiet stop, no newer question came first).
  std::function<void(bool)> whileAsking(std::function<void(bool)> answered);
  void cancel();
  void stopAllThenTerminate();
  void stopWorkThenTerminate();
  void finish();

  AppModel& m_model;
  Phase m_phase = Phase::idle;
  std::uint64_t m_question = 0;  // the question whose answer counts
  bool m_sessionEnding = false;
};

}  // namespace ardentwick
