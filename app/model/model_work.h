#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <stop_token>
#include <utility>

#include "app/services/background_work.h"
#include "engine/project/project_recorder.h"

namespace ardentwick {

// The model's blocking work, for the model and its controllers: it runs on threads of its own
// and its result is applied on the GUI thread. A project session is known by its recorder
// (none while no project is open): work that belongs to a session is applied only while that
// session is still the model's. Steps of disk work run one after another, each reading the
// model as the steps before it left it. The GUI thread never waits for a drive.
class ModelWork {
 public:
  // The recorder of the model's session now; none without one.
  using CurrentSession = std::function<std::shared_ptr<ProjectRecorder>()>;

  // Results are delivered to `receiver`'s thread, the GUI thread.
  ModelWork(QObject* receiver, CurrentSession currentSession)
      : m_currentSession(std::move(currentSession)), m_work(receiver) {}
  ModelWork(const ModelWork&) = delete;
  ModelWork& operator=(const ModelWork&) = delete;

  // Runs `work` on a thread and `deliver` with its result on the GUI thread, in any session.
  template <typename Work, typename Deliver>
  void run(BackgroundWork::Ending ending, BackgroundWork::Priority priority, Work work,
           Deliver deliver) {
    m_work.run(ending, priority, std::move(work), std::move(deliver));
  }

  // Work that is joined.
  template <typename Work, typename Deliver>
  void run(BackgroundWork::Priority priority, Work work, Deliver deliver) {
    m_work.run(priority, std::move(work), std::move(deliver));
  }

  // Runs `work` on a thread and `apply` with its result on the GUI thread, only while the
  // session that was current when it started still is (or still none is).
  template <typename Work, typename Apply>
  void runForSession(BackgroundWork::Ending ending, BackgroundWork::Priority priority, Work work,
                     Apply apply) {
    m_work.run(ending, priority, std::move(work),
               [this, session = m_currentSession(), apply = std::move(apply)](auto result) mutable {
                 if (m_currentSession() != session) return;
                 apply(std::move(result));
               });
  }

  // Work that writes, joined.
  template <typename Work, typename Apply>
  void runForSession(BackgroundWork::Priority priority, Work work, Apply apply) {
    runForSession(BackgroundWork::Ending::joined, priority, std::move(work), std::move(apply));
  }

  // A step of disk work, run once every earlier step is applied: `start` runs on the GUI
  // thread and returns the work; the work runs on a thread; `apply` gets its result on the GUI
  // thread. A step asked in another session than the current one is passed over.
  template <typename Start, typename Apply>
  void inOrder(BackgroundWork::Ending ending, Start start, Apply apply) {
    m_steps.push_back([this, ending, session = m_currentSession(), start = std::move(start),
                       apply = std::move(apply)]() mutable {
      if (m_currentSession() != session) {
        nextStep();
        return;
      }
      m_work.run(ending, BackgroundWork::Priority::userInitiated, start(),
                 [this, session, apply = std::move(apply)](auto result) mutable {
                   if (m_currentSession() == session) apply(std::move(result));
                   nextStep();
                 });
    });
    if (!m_stepRunning) nextStep();
  }

  // Runs `then` on the GUI thread once every step asked before is applied.
  void afterSteps(std::function<void()> then);
  // Whether no step of disk work waits or runs.
  bool stepsIdle() const { return !m_stepRunning && m_steps.empty(); }
  // How many works have not had their result delivered (tests wait for none).
  std::size_t undelivered() const { return m_work.undelivered(); }
  // How many of its threads have not finished their work.
  std::size_t running() const { return m_work.running(); }

 private:
  // Starts the next step, if any.
  void nextStep();

  CurrentSession m_currentSession;
  std::deque<std::function<void()>> m_steps;  // waiting for the running one
  bool m_stepRunning = false;
  BackgroundWork m_work;  // last: its threads end before the steps they deliver to go
};

}  // namespace ardentwick
