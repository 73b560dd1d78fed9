/*
 * Ends a task once and posts its continuations to the receiver's event loop, whether they were
 * given before or after the end.
 */
#include "app/model/model_task.h"

#include <utility>

#include "app/services/gui_thread.h"

namespace ardentwick {

void ModelTask::end() {
  // A second call posts nothing.
  if (m_ended) return;
  m_ended = true;
  std::vector<std::function<void()>> waiting = std::move(m_waiting);
  m_waiting.clear();
  for (std::function<void()>& then : waiting) GuiThread::post(m_receiver, std::move(then));
}

void ModelTask::whenEnded(std::function<void()> then) {
  if (m_ended) {
    GuiThread::post(m_receiver, std::move(then));
    return;
  }
  m_waiting.push_back(std::move(then));
}

}  // namespace ardentwick
