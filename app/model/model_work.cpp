/*
 * Runs the queued steps one at a time, as each delivery calls nextStep() again.
 */
#include "app/model/model_work.h"

namespace ardentwick {

// A session change before its turn drops `then`.
void ModelWork::afterSteps(std::function<void()> then) {
  inOrder(
      BackgroundWork::Ending::abandonable, [] { return [](std::stop_token) { return true; }; },
      [then = std::move(then)](bool) { then(); });
}

void ModelWork::nextStep() {
  if (m_steps.empty()) {
    m_stepRunning = false;
    return;
  }
  m_stepRunning = true;
  std::function<void()> step = std::move(m_steps.front());
  // Removed before it runs, because a step of a past session calls nextStep() from within step().
  m_steps.pop_front();
  step();
}

}  // namespace ardentwick
