#include "app/shell/app_delegate.h"

#include <utility>

#include "app/model/app_model.h"
#include "app/services/gui_thread.h"

namespace ardentwick {

AppDelegate::AppDelegate(AppModel& model, QObject* parent) : QObject(parent), m_model(model) {}

void AppDelegate::applicationShouldTerminate() {
  if (m_phase != Phase::idle) return;
  decide();
}

void AppDelegate::decide() {
  m_phase = Phase::deciding;
  ++m_question;

  if (m_model.isBusy()) {
    // Chosen already when the window was closed: not asked again.
    if (m_model.quitConfirmed()) {
      stopAllThenTerminate();
      return;
    }
    m_model.confirmQuitWhileCopying(whileAsking([this](bool quit) {
      if (!quit) {
        cancel();
        return;
      }
      stopAllThenTerminate();
    }));
    return;
  }

  // While a question shows the event loop runs on, so cards may start meanwhile: after a stop
  // or idle answer the decision starts over rather than end them without the copying question.
  bool proxies = m_model.proxies().isMaking();
  bool sync = m_model.sync().isRunning();
  if (!proxies && !sync) {
    m_model.confirmQuitWhenIdle(whileAsking([this](bool quit) {
      if (!quit) {
        cancel();
      } else if (m_model.isBusy()) {
        decide();
      } else {
        finish();
      }
    }));
    return;
  }
  auto answered = whileAsking([this](bool stop) {
    if (!stop) {
      cancel();
    } else if (m_model.isBusy()) {
      decide();
    } else {
      stopWorkThenTerminate();
    }
  });
  if (proxies && sync) {
    m_model.confirmStopProxiesAndSync(std::move(answered));
  } else if (proxies) {
    m_model.confirmStopProxies(std::move(answered));
  } else {
    m_model.sync().confirmStop(std::move(answered));
  }
}

std::function<void(bool)> AppDelegate::whileAsking(std::function<void(bool)> answered) {
  return [this, question = m_question, answered = std::move(answered)](bool answer) {
    if (m_phase != Phase::deciding || m_question != question) return;
    answered(answer);
  };
}

void AppDelegate::cancel() { m_phase = Phase::idle; }

void AppDelegate::stopQuietly() {
  if (m_phase == Phase::stopping || m_phase == Phase::terminating) return;
  stopAllThenTerminate();
}

void AppDelegate::quitEventReceived() {
  if (m_sessionEnding) {
    stopQuietly();
  } else {
    applicationShouldTerminate();
  }
}

bool AppDelegate::sessionEnding(const std::function<bool()>& allowsInteraction) {
  if (m_phase == Phase::stopping || m_phase == Phase::terminating) return false;
  if (!m_model.isBusy()) {
    m_sessionEnding = true;
    return false;
  }
  if (allowsInteraction()) {
    // Asked after the session manager has its answer; the user logs out again after quitting.
    GuiThread::post(this, [this] { applicationShouldTerminate(); });
    return true;
  }
  m_sessionEnding = true;
  stopQuietly();
  return false;
}

void AppDelegate::stopAllThenTerminate() {
  m_phase = Phase::stopping;
  m_model.stopForQuit([this] { finish(); });
}

void AppDelegate::stopWorkThenTerminate() {
  m_phase = Phase::stopping;
  // Proxies are stopped even when only a sync runs: waiting proxy cards are marked stopped.
  m_model.proxies().stop([this] { m_model.afterStoppingSync([this] { finish(); }); });
}

void AppDelegate::finish() {
  if (m_phase == Phase::terminating) return;
  m_phase = Phase::terminating;
  emit terminate();
}

}  // namespace ardentwick
