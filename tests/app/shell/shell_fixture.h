#pragma once

#include <QObject>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "app/model/asker.h"
#include "app/model/model_task.h"
#include "app/services/gui_thread.h"
#include "tests/app/model/model_fixture.h"

namespace ardentwick::testing {

// Answers the model's questions from a script, in a later turn of the event loop, and keeps
// every question it was asked. A question beyond the script is left unanswered.
class ScriptedAsker : public QObject, public Asker {
 public:
  void script(std::vector<Answer> answers) { m_script.assign(answers.begin(), answers.end()); }

  void ask(const Question& question, Answered answered) override {
    m_asked.push_back(question);
    if (m_script.empty()) {
      m_unanswered.push_back(std::move(answered));
      return;
    }
    Answer answer = m_script.front();
    m_script.pop_front();
    GuiThread::post(this, [answered = std::move(answered), answer] { answered(answer); });
  }

  const std::vector<Question>& asked() const { return m_asked; }
  std::vector<QString> titles() const {
    std::vector<QString> titles;
    for (const Question& question : m_asked) titles.push_back(question.title);
    return titles;
  }
  // Answers the oldest question left unanswered.
  void answerLate(Answer answer) {
    auto answered = std::move(m_unanswered.front());
    m_unanswered.pop_front();
    answered(answer);
  }
  std::size_t unanswered() const { return m_unanswered.size(); }

 private:
  std::deque<Answer> m_script;
  std::vector<Question> m_asked;
  std::deque<Answered> m_unanswered;
};

// What happened, in the order it happened, from any thread.
class EventLog {
 public:
  void add(std::string event) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_events;
};

// Proxies being made, as the model's proxy task: a worker thread that works until the task
// is cancelled, then ends the task on the GUI thread (after `onEnd`).
class RunningProxies {
 public:
  RunningProxies(AppModel& model, std::function<void()> onEnd = {})
      : m_task(std::make_shared<ModelTask>(&model)) {
    AppModelTestAccess::proxyTask(model) = m_task;
    m_thread = std::jthread([this, &model, onEnd = std::move(onEnd),
                             cancelled = m_task->stopToken()](std::stop_token own) {
      while (!cancelled.stop_requested()) {
        if (own.stop_requested()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (onEnd) onEnd();
      GuiThread::post(&model, [task = m_task] { task->end(); });
    });
  }

  ModelTask& task() { return *m_task; }

 private:
  std::shared_ptr<ModelTask> m_task;
  std::jthread m_thread;
};

}  // namespace ardentwick::testing
