// The model's questions before work is interrupted, the window's close question and the
// orderly stops.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <optional>
#include <string>
#include <vector>

#include "tests/app/shell/shell_fixture.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

using testing::ModelServices;
using testing::RunningProxies;
using testing::ScriptedAsker;
using testing::TempTree;
using testing::waitUntil;

// Runs the model without a window. A scripted asker supplies the answers to its questions, and the
// tests check what was asked, what the answer led to, and in which order proxies and the sync are
// stopped.
class QuitGuardsTest : public ::testing::Test {
 protected:
  QuitGuardsTest() { m_model.setAsker(&m_asker); }

  // Asks through `confirm` and runs the event loop until the answer came.
  template <typename Confirm>
  std::optional<bool> answerOf(Confirm confirm) {
    // The result stays empty until an answer comes. An empty optional equals neither true nor
    // false, so a question that is never answered fails the comparison in either direction.
    std::optional<bool> result;
    (m_model.*confirm)([&](bool answer) { result = answer; });
    waitUntil([&] { return result.has_value(); });
    return result;
  }

  // A queued card is enough: the model treats cards still waiting to be copied as work that
  // quitting would interrupt.
  void makeBusy() { m_model.offloads().setCardStates({{Uuid::random(), CardState::queued()}}); }

  // The model is declared last because it uses the settings, the recents and the asker; it is
  // built after them and destroyed before them.
  TempTree m_tree;
  ModelServices m_services{m_tree.path()};
  ScriptedAsker m_asker;
  AppModel m_model{m_services.settings(), m_services.recents()};
};

TEST_F(QuitGuardsTest, EachQuestionHasItsTextsAndButtonsInOrderAndItsInterruptingAnswer) {
  using Confirm = void (AppModel::*)(AppModel::Confirmed);
  struct Case {
    Confirm confirm;
    QString title;
    QString message;
    QStringList buttons;
  };
  const std::vector<Case> cases = {
      {&AppModel::confirmQuitWhileCopying,
       "Cards are still copying",
       "If you quit now, these cards won't be safe to format. Put them back in after you reopen "
       "the project and they'll pick up where they left off.",
       {"Keep Copying", "Quit"}},
      {&AppModel::confirmStopProxies,
       "Proxies are still being made",
       "Your footage is safely copied. Stop making proxies?",
       {"Keep Making Proxies", "Stop"}},
      {&AppModel::confirmStopProxiesAndSync,
       "Proxies and a sync are still running",
       "Your footage is safely copied, and days already synced are kept. Stop both?",
       {"Keep Going", "Stop"}},
  };
  for (const Case& question : cases) {
    SCOPED_TRACE(question.title.toStdString());
    // Each answer is a button index and whether the "don't ask again" box was ticked. The two are
    // used up in order, one for each call below.
    m_asker.script({{0, false}, {1, false}});
    EXPECT_EQ(answerOf(question.confirm), false) << "the first button keeps the work going";
    EXPECT_EQ(answerOf(question.confirm), true) << "the second interrupts it";
    const Question& asked = m_asker.asked().back();
    EXPECT_EQ(asked.title, question.title);
    EXPECT_EQ(asked.message, question.message);
    EXPECT_EQ(asked.buttons, question.buttons);
    EXPECT_EQ(asked.safeButton, 0) << "closing the question keeps the work going";
    EXPECT_FALSE(asked.suppression);
  }
}

// With nobody to ask, each of these questions is answered with the choice that keeps things
// running, so a missing asker cannot lead to a silent quit.
TEST_F(QuitGuardsTest, WithoutAnAskerNothingIsInterrupted) {
  m_model.setAsker(nullptr);
  EXPECT_EQ(answerOf(&AppModel::confirmQuitWhileCopying), false);
  EXPECT_EQ(answerOf(&AppModel::confirmStopProxies), false);
  EXPECT_EQ(answerOf(&AppModel::confirmQuitWhenIdle), false);
}

TEST_F(QuitGuardsTest, TheIdleQuestionHonoursDontAskAgainOnlyWithQuit) {
  AppSettings& settings = m_services.settings();
  struct Case {
    Answer answer;
    bool quits;
    // The value of the confirmQuit setting expected after the answer.
    bool asksNextTime;
  };
  // Here button 0 is Quit, the reverse of the questions about running work. The row that switches
  // the question off must stay last, because the check after the loop relies on the setting it
  // leaves behind.
  const std::vector<Case> cases = {
      {{1, true}, false, true},   // Cancel with the box ticked: still asked
      {{1, false}, false, true},  // Cancel
      {{0, false}, true, true},   // Quit
      {{0, true}, true, false},   // Quit with the box ticked: never asked again
  };
  for (const Case& test : cases) {
    // Puts the answer into one number for the failure message: button 1 with the box ticked gives
    // 11, button 0 without it gives 0.
    SCOPED_TRACE(test.answer.button * 10 + test.answer.suppressed);
    settings.setConfirmQuit(true);
    m_asker.script({test.answer});
    // The asker keeps its questions across the rows, so each row checks that exactly one was
    // added.
    std::size_t before = m_asker.asked().size();
    EXPECT_EQ(answerOf(&AppModel::confirmQuitWhenIdle), test.quits);
    EXPECT_EQ(m_asker.asked().size(), before + 1);
    EXPECT_EQ(settings.confirmQuit(), test.asksNextTime);
  }
  // Switched off: quits without a question.
  EXPECT_EQ(answerOf(&AppModel::confirmQuitWhenIdle), true);
  // Four rows asked four questions, so an unchanged total shows that the last call asked none.
  EXPECT_EQ(m_asker.asked().size(), cases.size());
}

TEST_F(QuitGuardsTest, TheIdleQuestionNamesTheOpenProject) {
  // Both answers are Cancel, one for the question without a project and one for the question with
  // Day Shoot open.
  m_asker.script({{1, false}, {1, false}});
  answerOf(&AppModel::confirmQuitWhenIdle);
  const Question& idle = m_asker.asked().back();
  EXPECT_EQ(idle.title, QStringLiteral("Quit Ardentwick?"));
  EXPECT_EQ(idle.message, QStringLiteral("You can turn this question off in Settings."));
  EXPECT_EQ(idle.buttons, (QStringList{"Quit", "Cancel"}));
  EXPECT_EQ(idle.safeButton, 1) << "closing it cancels";
  EXPECT_EQ(idle.suppression, QStringLiteral("Don't ask again"));

  testing::ProjectDrives drives(m_tree, "Day Shoot");
  m_model.setSessionSetup(testing::ownDrives(m_tree.makeFolder("mounted")));
  AppModelTestAccess::show(m_model, drives.project());
  answerOf(&AppModel::confirmQuitWhenIdle);
  EXPECT_EQ(m_asker.asked().back().message,
            QStringLiteral("Everything offloaded is saved on your drives. Open Day Shoot again to "
                           "pick up where you left off."));
}

TEST_F(QuitGuardsTest, TheWindowClosesWithoutAQuestionUnlessCardsCopy) {
  QSignalSpy quit(&m_model, &AppModel::quitRequested);
  // Proxies and a sync running do not keep the window.
  RunningProxies proxies(m_model);
  m_model.sync().runForTesting(false);
  EXPECT_TRUE(m_model.windowShouldClose());
  EXPECT_TRUE(m_asker.asked().empty());

  makeBusy();
  // The first close is answered "Keep Copying" and the second "Quit". windowShouldClose() returns
  // false both times, since it returns before the answer arrives; a confirmed quit is announced by
  // quitRequested instead.
  m_asker.script({{0, false}, {1, false}});
  // "Keep Copying": the window stays, nothing else changes.
  EXPECT_FALSE(m_model.windowShouldClose());
  ASSERT_TRUE(waitUntil([&] { return m_asker.asked().size() == 1; }));
  // Gives the answer time to take effect, so that the checks for no quit do not pass merely by
  // running too early.
  QTest::qWait(20);
  EXPECT_EQ(m_asker.asked()[0].title, QStringLiteral("Cards are still copying"));
  EXPECT_FALSE(m_model.quitConfirmed());
  EXPECT_EQ(quit.count(), 0);

  // "Quit": the window still stays; the quit is confirmed and asked for once.
  EXPECT_FALSE(m_model.windowShouldClose());
  ASSERT_TRUE(waitUntil([&] { return quit.count() == 1; }));
  EXPECT_TRUE(m_model.quitConfirmed());
  // Runs the event loop a little longer to catch a second request, which the wait for a count of
  // one would miss.
  QTest::qWait(20);
  EXPECT_EQ(quit.count(), 1);
  EXPECT_TRUE(m_model.proxies().isMaking()) << "the close question stops nothing itself";
  // Nothing above stopped the task, so the test ends it itself.
  proxies.task().cancel();
}

TEST_F(QuitGuardsTest, StoppingProxiesMarksTheWaitingCardsAndEndsTheRunningOne) {
  const std::vector<Uuid> waiting = {Uuid::random(), Uuid::random(), Uuid::random()};
  const Uuid making = Uuid::random();
  ProxyOrder& order = AppModelTestAccess::proxyOrder(m_model);
  // next() makes the only card in the order the current one. The cards added afterwards stay
  // pending, which matches the states set below.
  order.add(making);
  order.next();
  for (const Uuid& id : waiting) order.add(id);
  std::map<Uuid, ProxyState> states = {{making, ProxyState::making(0.5)}};
  for (const Uuid& id : waiting) states.insert({id, ProxyState::waiting()});
  AppModelTestAccess::setProxyStates(m_model, states);

  // Declared before the proxies, whose end callback writes to it.
  testing::EventLog log;
  RunningProxies proxies(m_model, [&] { log.add("proxy task ended"); });
  QSignalSpy changed(&m_model.proxies(), &ProxyController::statesChanged);
  bool stopped = false;
  m_model.proxies().stop([&] {
    log.add("stopped");
    stopped = true;
  });
  // Checked before the event loop runs again, so stop() must mark the three waiting cards itself.
  // The card being made keeps its state and sends no notification.
  EXPECT_EQ(changed.count(), 3) << "one notification per card";
  for (const Uuid& id : waiting) {
    EXPECT_EQ(m_model.proxies().states().at(id), ProxyState::failed("Proxies stopped"));
  }
  EXPECT_EQ(m_model.proxies().states().at(making), ProxyState::making(0.5));
  EXPECT_TRUE(order.pending.empty());
  EXPECT_EQ(order.current, making);
  EXPECT_TRUE(proxies.task().isCancelled());

  ASSERT_TRUE(waitUntil([&] { return stopped; }));
  // The continuation waits for the running task to end; cancelling the task is not enough.
  EXPECT_EQ(log.events(), (std::vector<std::string>{"proxy task ended", "stopped"}));
  EXPECT_TRUE(AppModelTestAccess::proxyTask(m_model)) << "the task is not cleared here";
}

TEST_F(QuitGuardsTest, StoppingProxiesWithNothingToStopChangesNothing) {
  QSignalSpy changed(&m_model.proxies(), &ProxyController::statesChanged);
  bool stopped = false;
  m_model.proxies().stop([&] { stopped = true; });
  // Even with nothing to stop, the continuation does not run inside stop(), so a caller can finish
  // its own work first.
  EXPECT_FALSE(stopped) << "the continuation runs in a later turn";
  ASSERT_TRUE(waitUntil([&] { return stopped; }));
  EXPECT_EQ(changed.count(), 0);
  EXPECT_TRUE(m_model.proxies().states().empty());
}

TEST_F(QuitGuardsTest, StopForQuitWithoutAProjectStopsProxiesThenTheSync) {
  testing::EventLog log;
  RunningProxies proxies(m_model, [&] { log.add("proxies"); });
  m_model.sync().runForTesting(false);
  // Logs only the change to not running, so "sync" in the log marks the moment the sync ended.
  QObject::connect(&m_model.sync(), &SyncController::isRunningChanged, &m_model, [&] {
    if (!m_model.sync().isRunning()) log.add("sync");
  });
  bool stopped = false;
  m_model.stopForQuit([&] {
    log.add("done");
    stopped = true;
  });
  ASSERT_TRUE(waitUntil([&] { return stopped; }));
  // The order is the point of the test: the sync ends after the proxies, and the continuation runs
  // once both have ended.
  EXPECT_EQ(log.events(), (std::vector<std::string>{"proxies", "sync", "done"}));
  EXPECT_FALSE(m_model.sync().isRunning());
}

TEST_F(QuitGuardsTest, AfterStoppingTheSyncTheContinuationRuns) {
  bool continued = false;
  m_model.afterStoppingSync([&] { continued = true; });
  ASSERT_TRUE(waitUntil([&] { return continued; }));

  m_model.sync().runForTesting(false);
  // Reset for the second round; otherwise the wait below would succeed at once on the first
  // round's value.
  continued = false;
  m_model.afterStoppingSync([&] {
    // Checked inside the continuation, because a check after the wait would also pass if the sync
    // ended only after the continuation had run.
    EXPECT_FALSE(m_model.sync().isRunning());
    continued = true;
  });
  ASSERT_TRUE(waitUntil([&] { return continued; }));
}

}  // namespace
}  // namespace ardentwick
