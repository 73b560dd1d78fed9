// The questions asked before work is interrupted, the main window's close question and the
// orderly stops before the application ends or the project changes.

#include <memory>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "app/services/app_settings.h"
#include "app/services/gui_thread.h"

namespace ardentwick {

namespace {

// Asks through `asker`, or, without one, answers with the safe button in a later turn.
void ask(Asker* asker, QObject* receiver, const Question& question, Asker::Answered answered) {
  if (asker != nullptr) {
    asker->ask(question, std::move(answered));
    return;
  }
  GuiThread::post(receiver, [answered = std::move(answered), safe = question.safeButton] {
    answered(Answer{safe, false});
  });
}

}  // namespace

Question AppModel::quitWhileCopyingQuestion() {
  return {QStringLiteral("Cards are still copying"),
          QStringLiteral("If you quit now, these cards won't be safe to format. Put them back in "
                         "after you reopen the project and they'll pick up where they left off."),
          {QStringLiteral("Keep Copying"), QStringLiteral("Quit")},
          0,
          std::nullopt};
}

Question AppModel::stopProxiesAndSyncQuestion() {
  return {QStringLiteral("Proxies and a sync are still running"),
          QStringLiteral("Your footage is safely copied, and days already synced are kept. Stop "
                         "both?"),
          {QStringLiteral("Keep Going"), QStringLiteral("Stop")},
          0,
          std::nullopt};
}

Question AppModel::quitWhenIdleQuestion(const std::optional<OpenProject>& project) {
  QString message = project
                        ? QStringLiteral("Everything offloaded is saved on your drives. Open ") +
                              QString::fromStdString(project->name) +
                              QStringLiteral(" again to pick up where you left off.")
                        : QStringLiteral("You can turn this question off in Settings.");
  return {QStringLiteral("Quit Ardentwick?"),
          std::move(message),
          {QStringLiteral("Quit"), QStringLiteral("Cancel")},
          1,
          QStringLiteral("Don't ask again")};
}

void AppModel::confirmQuitWhileCopying(Confirmed answered) {
  ask(m_asker, this, quitWhileCopyingQuestion(),
      [answered = std::move(answered)](Answer answer) { answered(answer.button == 1); });
}

void AppModel::confirmStopProxies(Confirmed answered) {
  ask(m_asker, this, ProxyController::stopQuestion(),
      [answered = std::move(answered)](Answer answer) { answered(answer.button == 1); });
}

void AppModel::confirmStopProxiesAndSync(Confirmed answered) {
  ask(m_asker, this, stopProxiesAndSyncQuestion(),
      [answered = std::move(answered)](Answer answer) { answered(answer.button == 1); });
}

void AppModel::confirmQuitWhenIdle(Confirmed answered) {
  if (!m_settings.confirmQuit()) {
    GuiThread::post(this, [answered = std::move(answered)] { answered(true); });
    return;
  }
  ask(m_asker, this, quitWhenIdleQuestion(m_project),
      [this, answered = std::move(answered)](Answer answer) {
        bool quit = answer.button == 0;
        // A ticked box counts only together with "Quit".
        if (quit && answer.suppressed) m_settings.setConfirmQuit(false);
        answered(quit);
      });
}

bool AppModel::windowShouldClose() {
  bool busy = isBusy();
  if (busy) {
    confirmQuitWhileCopying([this](bool quit) {
      if (!quit) return;
      m_quitConfirmed = true;
      emit quitRequested();
    });
  }
  // The window stays while cards copy, whatever the answer.
  return !busy;
}

void AppModel::stopForQuit(Then stopped) {
  auto afterQueue = [this, stopped = std::move(stopped)]() mutable {
    m_proxies.stop(
        [this, stopped = std::move(stopped)]() mutable { afterStoppingSync(std::move(stopped)); });
  };
  if (!m_session->isOpen()) {
    GuiThread::post(this, std::move(afterQueue));
    return;
  }
  // The thread keeps the queue, which may outlive the session meanwhile. stopAll waits for
  // the running halves and their finish steps, so the GUI thread must not wait for it.
  m_work.run(
      BackgroundWork::Priority::userInitiated,
      [queue = m_session->sharedQueue()](std::stop_token) {
        queue->stopAll();
        return true;
      },
      [afterQueue = std::move(afterQueue)](bool) mutable { afterQueue(); });
}

void AppModel::afterStoppingSync(Then then) {
  if (m_sync.isRunning()) {
    m_sync.stop(std::move(then));
    return;
  }
  GuiThread::post(this, std::move(then));
}

}  // namespace ardentwick
