#include "app/model/sync_controller.h"

#include <utility>

namespace ardentwick {

SyncController::SyncController(QObject* parent) : QObject(parent) {}

void SyncController::open(std::optional<std::filesystem::path> templateFolder) {
  close();
  m_isOpen = true;
  m_templateFolder = std::move(templateFolder);
}

void SyncController::close() {
  setRunning(false);
  m_isOpen = false;
  m_templateFolder.reset();
}

void SyncController::stop(std::function<void()> stopped) {
  setRunning(false);
  QMetaObject::invokeMethod(
      this, [stopped = std::move(stopped)] { stopped(); }, Qt::QueuedConnection);
}

void SyncController::confirmStop(std::function<void(bool)> answered) {
  QMetaObject::invokeMethod(
      this, [answered = std::move(answered), stop = m_stopAnswer] { answered(stop); },
      Qt::QueuedConnection);
}

void SyncController::runForTesting(bool stopAnswer) {
  m_stopAnswer = stopAnswer;
  setRunning(true);
}

void SyncController::setRunning(bool running) {
  if (m_isRunning == running) return;
  m_isRunning = running;
  emit isRunningChanged();
}

}  // namespace ardentwick
