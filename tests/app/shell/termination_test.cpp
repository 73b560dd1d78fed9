// The termination decision: which question is asked when the user quits, what is stopped
// before the application ends, and the quiet stop of the system's requests.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <optional>
#include <vector>

#include "app/shell/app_delegate.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

using testing::ModelServices;
using testing::RunningProxies;
using testing::ScriptedAsker;
using testing::TempTree;
using testing::waitUntil;

// Sets up running work, sends a quit, close or session end, and judges the result by the titles
// asked, the count of the terminate signal and the delegate's phase. Cards are faked as states in
// the model's offloads, proxies by RunningProxies and a sync by runForTesting, so no real copying
// is needed. Answers come from a ScriptedAsker, either scripted beforehand or given later with
// answerLate while a question is open. Questions and stops finish in the event loop, so the tests
// let it run before they check.
const QString kCopying = QStringLiteral("Cards are still copying");
const QString kProxies = QStringLiteral("Proxies are still being made");
const QString kBoth = QStringLiteral("Proxies and a sync are still running");
const QString kIdle = QStringLiteral("Quit Ardentwick?");

class TerminationTest : public ::testing::Test {
 protected:
  TerminationTest() { m_model.setAsker(&m_asker); }

  // Changes only the card state the model holds; nothing is enqueued, so a stop has no copy to
  // wait for.
  void makeBusy() {
    m_model.offloads().setCardStates({{Uuid::random(), CardState::copying(0.1, 1, 1, 10)}});
  }

  // Runs the event loop until the delegate has terminated or gone back to idle.
  void settle() {
    // Idle alone is not enough, because a question may still be open. The result is dropped, so a
    // timeout shows up only in the checks of the calling test.
    waitUntil([&] {
      return m_delegate.phase() == AppDelegate::Phase::terminating ||
             (m_delegate.phase() == AppDelegate::Phase::idle && m_asker.unanswered() == 0);
    });
    // Gives a surplus terminate signal or question time to arrive, so that the counts checked
    // afterwards would include it.
    QTest::qWait(30);
  }

  // The order matters: each of the services, model, delegate and spy is built from a member above
  // it, and destruction runs the other way, so the asker outlives the model that holds its
  // address.
  TempTree m_tree;
  ModelServices m_services{m_tree.path()};
  ScriptedAsker m_asker;
  AppModel m_model{m_services.settings(), m_services.recents()};
  AppDelegate m_delegate{m_model};
  QSignalSpy m_terminated{&m_delegate, &AppDelegate::terminate};
};

// Builds its own tree, services, model and delegate for each case, so no phase, setting or running
// work carries over to the next one.
TEST_F(TerminationTest, TheDecisionAsksAtMostOneQuestionAndStopsWhatRuns) {
  struct Case {
    const char* name;
    bool busy;
    bool proxies;
    std::optional<bool> sync;  // running, with the sync question's answer ("Stop": true)
    // Turning this off drops the idle question, yet the last case is still asked about its copying
    // card.
    bool confirmQuit;
    std::vector<Answer> answers;
    // Stays empty for a sync running alone, since that question does not pass through this asker.
    std::vector<QString> asked;
    bool terminates;
    bool proxiesStopped;
    bool syncStopped;
  };
  // The number is the button's position, and its meaning changes with the question: 0 is Quit when
  // idle but keeps the work going otherwise, while 1 is Cancel when idle and Stop or Quit when
  // something runs.
  const Answer first{0, false};
  const Answer second{1, false};
  // Copying outranks the rest: with proxies and a sync running too, only kCopying is asked, and
  // its one answer decides for all three.
  const std::vector<Case> cases = {
      {"idle, question off", false, false, std::nullopt, false, {}, {}, true, false, false},
      {"idle, Quit", false, false, std::nullopt, true, {first}, {kIdle}, true, false, false},
      {"idle, Cancel", false, false, std::nullopt, true, {second}, {kIdle}, false, false, false},
      {"proxies, Stop", false, true, std::nullopt, true, {second}, {kProxies}, true, true, false},
      {"proxies, Keep Making Proxies",
       false,
       true,
       std::nullopt,
       true,
       {first},
       {kProxies},
       false,
       false,
       false},
      {"proxies and sync, Stop", false, true, true, true, {second}, {kBoth}, true, true, true},
      {"proxies and sync, Keep Going",
       false,
       true,
       false,
       true,
       {first},
       {kBoth},
       false,
       false,
       false},
      // The sync question is the sync controller's own.
      {"sync, Stop", false, false, true, true, {}, {}, true, false, true},
      {"sync, Keep Syncing", false, false, false, true, {}, {}, false, false, false},
      {"copying, Keep Copying", true, true, true, true, {first}, {kCopying}, false, false, false},
      {"copying, Quit", true, true, true, true, {second}, {kCopying}, true, true, true},
      {"copying, Quit, question off",
       true,
       false,
       std::nullopt,
       false,
       {second},
       {kCopying},
       true,
       false,
       false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TempTree tree;
    ModelServices services(tree.path());
    services.settings().setConfirmQuit(test.confirmQuit);
    ScriptedAsker asker;
    asker.script(test.answers);
    AppModel model(services.settings(), services.recents());
    model.setAsker(&asker);
    AppDelegate delegate(model);
    QSignalSpy terminated(&delegate, &AppDelegate::terminate);
    // A card that is merely queued already counts as copying for the question.
    if (test.busy) model.offloads().setCardStates({{Uuid::random(), CardState::queued()}});
    // Declared after the model so that it is destroyed first.
    std::optional<RunningProxies> proxies;
    if (test.proxies) proxies.emplace(model);
    // Tests whether a value is present, not whether it is true: "sync, Keep Syncing" holds false
    // and still starts a sync, whose own question is then answered with keeping on.
    if (test.sync) model.sync().runForTesting(*test.sync);

    delegate.applicationShouldTerminate();
    waitUntil([&] {
      return delegate.phase() == AppDelegate::Phase::terminating ||
             delegate.phase() == AppDelegate::Phase::idle;
    });
    QTest::qWait(30);

    EXPECT_EQ(asker.titles(), test.asked);
    EXPECT_EQ(terminated.count(), test.terminates ? 1 : 0);
    EXPECT_EQ(delegate.phase(),
              test.terminates ? AppDelegate::Phase::terminating : AppDelegate::Phase::idle);
    // Compared in both directions, so a Keep case fails if the work was stopped anyway.
    if (proxies) {
      EXPECT_EQ(proxies->task().hasEnded(), test.proxiesStopped);
    }
    if (test.sync) {
      EXPECT_EQ(!model.sync().isRunning(), test.syncStopped);
    }
  }
}

// The window refuses to close at once, and the scripted Quit leads to quitRequested, which is
// passed on to the delegate here. Asking again would add a second kCopying title.
TEST_F(TerminationTest, AQuitChosenWhileClosingTheWindowIsNotAskedAgain) {
  makeBusy();
  m_asker.script({{1, false}});
  QObject::connect(&m_model, &AppModel::quitRequested, &m_delegate,
                   [&] { m_delegate.applicationShouldTerminate(); });
  EXPECT_FALSE(m_model.windowShouldClose());
  settle();
  EXPECT_EQ(m_asker.titles(), (std::vector<QString>{kCopying}));
  EXPECT_EQ(m_terminated.count(), 1);
}

// Nothing is scripted, so the first question stays open while the card appears. "Stop" is not
// acted on straight away: the delegate looks again at what runs, asks about the card, and leaves
// the proxies alone until that is answered. Keeping the copy therefore keeps the proxies as well.
TEST_F(TerminationTest, CardsStartedWhileAStopQuestionShowedAreAskedAbout) {
  RunningProxies proxies(m_model);
  m_delegate.applicationShouldTerminate();
  ASSERT_TRUE(waitUntil([&] { return m_asker.unanswered() == 1; }));
  makeBusy();
  m_asker.answerLate({1, false});  // "Stop"
  ASSERT_TRUE(waitUntil([&] { return m_asker.unanswered() == 1; }));
  EXPECT_EQ(m_asker.titles(), (std::vector<QString>{kProxies, kCopying}));
  EXPECT_FALSE(proxies.task().isCancelled());
  m_asker.answerLate({0, false});  // "Keep Copying"
  settle();
  EXPECT_EQ(m_terminated.count(), 0);
  EXPECT_FALSE(proxies.task().isCancelled());
  // The declined quit left the proxies running, so the test ends them itself.
  proxies.task().cancel();
}

// Covers both moments: the second call comes before the first question is answered, the third
// directly after "Stop", without the test running the event loop in between.
TEST_F(TerminationTest, AQuitAskedWhileAQuestionShowsOrTheWorkStopsIsIgnored) {
  RunningProxies proxies(m_model);
  m_delegate.applicationShouldTerminate();
  m_delegate.applicationShouldTerminate();
  ASSERT_TRUE(waitUntil([&] { return m_asker.unanswered() == 1; }));
  QTest::qWait(20);
  EXPECT_EQ(m_asker.asked().size(), 1u);
  m_asker.answerLate({1, false});
  m_delegate.applicationShouldTerminate();
  settle();
  EXPECT_EQ(m_asker.asked().size(), 1u);
  EXPECT_EQ(m_terminated.count(), 1);
}

TEST_F(TerminationTest, TheQuietStopAsksNothingAndOutrunsAQuestionThatShows) {
  RunningProxies proxies(m_model);
  // With false the sync's own question would be answered with keeping on, so its end below shows
  // that the quiet stop does not depend on that answer.
  m_model.sync().runForTesting(false);
  makeBusy();
  m_delegate.applicationShouldTerminate();
  ASSERT_TRUE(waitUntil([&] { return m_asker.unanswered() == 1; }));

  m_delegate.stopQuietly();
  ASSERT_TRUE(waitUntil([&] { return m_terminated.count() == 1; }));
  EXPECT_TRUE(proxies.task().hasEnded());
  EXPECT_FALSE(m_model.sync().isRunning());
  // The question's late answer no longer counts.
  m_asker.answerLate({0, false});
  QTest::qWait(20);
  // The late answer was "Keep Copying"; it must neither bring the delegate back to idle nor cause
  // a second signal.
  EXPECT_EQ(m_terminated.count(), 1);
  EXPECT_EQ(m_delegate.phase(), AppDelegate::Phase::terminating);
}

TEST_F(TerminationTest, TheEndOfTheSessionAsksWhereItMayAndElseStopsQuietly) {
  // Nothing copies: the session may end; the quit that follows stops quietly.
  bool interactionAsked = false;
  // The single equals sign is intended: the callback records that it was called and also grants
  // the interaction. A false result lets the session end go ahead.
  EXPECT_FALSE(m_delegate.sessionEnding([&] { return interactionAsked = true; }));
  EXPECT_FALSE(interactionAsked) << "no interaction is asked for when nothing copies";
  m_model.sync().runForTesting(true);
  m_delegate.quitEventReceived();
  settle();
  EXPECT_TRUE(m_asker.asked().empty());
  EXPECT_EQ(m_terminated.count(), 1);
  EXPECT_FALSE(m_model.sync().isRunning());
}

// The callback grants interaction, so sessionEnding returns true to hold the session and starts
// the question itself; no separate quit is sent before the scripted Quit terminates.
TEST_F(TerminationTest, TheEndOfTheSessionWhileCopyingIsCancelledToAskTheQuestion) {
  makeBusy();
  m_asker.script({{1, false}});
  EXPECT_TRUE(m_delegate.sessionEnding([] { return true; }));
  settle();
  EXPECT_EQ(m_asker.titles(), (std::vector<QString>{kCopying}));
  EXPECT_EQ(m_terminated.count(), 1);
}

// With interaction refused the session is not held up, and sessionEnding alone sets off the stop,
// proxies included, although a card is copying.
TEST_F(TerminationTest, TheEndOfTheSessionWhileCopyingWithoutQuestionsStopsQuietly) {
  makeBusy();
  RunningProxies proxies(m_model);
  EXPECT_FALSE(m_delegate.sessionEnding([] { return false; }));
  settle();
  EXPECT_TRUE(m_asker.asked().empty());
  EXPECT_EQ(m_terminated.count(), 1);
  EXPECT_TRUE(proxies.task().hasEnded());
}

}  // namespace
}  // namespace ardentwick
