#include "app/services/sleep_assertion.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "tests/app/support/fake_inhibit_portal.h"
#include "tests/app/support/fake_logind.h"
#include "tests/app/support/fake_power_inhibitors.h"
#include "tests/app/support/private_bus.h"

namespace ardentwick {
namespace {

using testing::FakeInhibitPortal;
using testing::FakeLogind;
using testing::FakePowerManagement;
using testing::FakeSessionManager;
using testing::PrivateBus;
using testing::waitUntil;

const QString kReason = QStringLiteral("Offloading camera cards");

class SleepAssertionTest : public ::testing::Test {
 protected:
  PrivateBus m_systemBus{QStringLiteral("system")};
  FakeLogind m_logind{m_systemBus};
};

TEST_F(SleepAssertionTest, TwoHoldsMakeOneInhibitAndReleasingClosesTheDescriptor) {
  SleepAssertion assertion(kReason, m_systemBus.connect());
  EXPECT_FALSE(assertion.isHeld());
  assertion.hold(false);  // nothing held: nothing happens
  assertion.hold(true);
  assertion.hold(true);
  ASSERT_TRUE(waitUntil([&] { return assertion.isHeld(); }));
  assertion.hold(true);
  ASSERT_EQ(m_logind.inhibitions().size(), 1u);
  const FakeLogind::Inhibition& inhibition = m_logind.inhibitions()[0];
  EXPECT_EQ(inhibition.what, "idle");
  EXPECT_EQ(inhibition.who, "Ardentwick");
  EXPECT_EQ(inhibition.why, kReason);
  EXPECT_EQ(inhibition.mode, "block");
  EXPECT_EQ(m_logind.heldCount(), 1);

  assertion.hold(false);
  EXPECT_FALSE(assertion.isHeld());
  EXPECT_TRUE(waitUntil([&] { return m_logind.heldCount() == 0; }));
  EXPECT_EQ(m_logind.callCount(), 1);

  // Holding again asks again.
  assertion.hold(true);
  ASSERT_TRUE(waitUntil([&] { return assertion.isHeld(); }));
  EXPECT_EQ(m_logind.inhibitions().size(), 2u);
  EXPECT_EQ(m_logind.heldCount(), 1);
}

TEST_F(SleepAssertionTest, TwoOwnersHoldTwoInhibitionsAndDestructionReleases) {
  auto offload = std::make_unique<SleepAssertion>(kReason, m_systemBus.connect());
  SleepAssertion sync(QStringLiteral("Syncing footage"), m_systemBus.connect());
  offload->hold(true);
  sync.hold(true);
  ASSERT_TRUE(waitUntil([&] { return offload->isHeld() && sync.isHeld(); }));
  EXPECT_EQ(m_logind.heldCount(), 2);

  offload.reset();
  EXPECT_TRUE(waitUntil([&] { return m_logind.heldCount() == 1; }));
  EXPECT_TRUE(sync.isHeld());
  // The two calls came over separate connections, in either order.
  ASSERT_EQ(m_logind.inhibitions().size(), 2u);
  QStringList reasons{m_logind.inhibitions()[0].why, m_logind.inhibitions()[1].why};
  reasons.sort();
  EXPECT_EQ(reasons, (QStringList{"Offloading camera cards", "Syncing footage"}));
}

TEST_F(SleepAssertionTest, AReleaseBeforeLogindAnswersClosesTheDescriptorWhenItComes) {
  SleepAssertion assertion(kReason, m_systemBus.connect());
  m_logind.setHoldingAnswers(true);
  assertion.hold(true);
  ASSERT_TRUE(waitUntil([&] { return m_logind.callCount() == 1; }));
  assertion.hold(false);
  m_logind.releaseAnswers();
  EXPECT_TRUE(waitUntil([&] { return m_logind.heldCount() == 0; }));
  EXPECT_FALSE(assertion.isHeld());

  // Released and held again while the answer is on its way: one call, kept.
  m_logind.setHoldingAnswers(true);
  assertion.hold(true);
  ASSERT_TRUE(waitUntil([&] { return m_logind.callCount() == 2; }));
  assertion.hold(false);
  assertion.hold(true);
  m_logind.releaseAnswers();
  ASSERT_TRUE(waitUntil([&] { return assertion.isHeld(); }));
  EXPECT_EQ(m_logind.callCount(), 2);
  EXPECT_EQ(m_logind.heldCount(), 1);
}

TEST_F(SleepAssertionTest, ARefusalIsSilentAndTheNextHoldAsksAgain) {
  SleepAssertion assertion(kReason, m_systemBus.connect());
  m_logind.setRefusing(true);
  assertion.hold(true);
  ASSERT_TRUE(waitUntil([&] { return m_logind.callCount() == 1; }));
  m_logind.setRefusing(false);
  // While the refusal is on its way a hold does nothing; once it arrived, the next one asks.
  ASSERT_TRUE(waitUntil([&] {
    assertion.hold(true);
    return assertion.isHeld();
  }));
  EXPECT_EQ(m_logind.callCount(), 2);
  EXPECT_EQ(m_logind.heldCount(), 1);
}

TEST_F(SleepAssertionTest, HoldsFromManyThreadsEndInOneConsistentState) {
  SleepAssertion assertion(kReason, m_systemBus.connect());
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&assertion, t] {
        for (int i = 0; i < 200; ++i) assertion.hold((i + t) % 3 != 0);
      });
    }
  }
  assertion.hold(true);
  ASSERT_TRUE(waitUntil([&] { return assertion.isHeld(); }));
  // Late answers to earlier calls are closed, never kept beside the one held.
  ASSERT_TRUE(waitUntil([&] { return m_logind.heldCount() == 1; }));
  assertion.hold(false);
  EXPECT_TRUE(waitUntil([&] { return m_logind.heldCount() == 0; }));
}

TEST(SleepAssertion, WithoutABusOrLogindNothingBlocksOrThrows) {
  // The test programs' system bus leads nowhere.
  SleepAssertion nowhere(kReason);
  nowhere.hold(true);
  nowhere.hold(true);
  EXPECT_FALSE(nowhere.isHeld());
  nowhere.hold(false);

  // A bus on which logind is missing: the call fails quietly, and once logind is there the
  // next hold is granted.
  PrivateBus systemBus(QStringLiteral("system"));
  SleepAssertion assertion(kReason, systemBus.connect());
  assertion.hold(true);
  FakeLogind logind(systemBus);
  ASSERT_TRUE(waitUntil([&] {
    assertion.hold(true);
    return assertion.isHeld();
  }));
  EXPECT_EQ(logind.callCount(), 1);
}

// --- The desktop's own inhibitor, on the session bus ------------------------------------------

using Held = DesktopInhibitor::Held;

class DesktopInhibitorTest : public ::testing::Test {
 protected:
  PrivateBus m_systemBus{QStringLiteral("system")};
  PrivateBus m_sessionBus{QStringLiteral("session")};
  FakeLogind m_logind{m_systemBus};
};

TEST_F(DesktopInhibitorTest, ThePortalIsHeldBesideLogindAndReleasedWithIt) {
  FakeInhibitPortal portal(m_sessionBus);
  FakePowerManagement power(m_sessionBus);
  FakeSessionManager session(m_sessionBus);
  SleepAssertion assertion(kReason, m_systemBus.connect(), m_sessionBus.connect());
  assertion.hold(true);
  assertion.hold(true);
  ASSERT_TRUE(
      waitUntil([&] { return assertion.isHeld() && assertion.desktopHeld() == Held::portal; }));
  ASSERT_EQ(portal.inhibitions().size(), 1u);
  // Suspend (4) only, for the work's reason: idle (8) would keep the screen from locking.
  EXPECT_EQ(portal.inhibitions()[0].flags, 4u);
  EXPECT_EQ(portal.inhibitions()[0].reason, kReason);
  EXPECT_EQ(portal.heldCount(), 1);
  // With a portal, nothing else is asked.
  EXPECT_EQ(power.callCount() + session.callCount(), 0);

  assertion.hold(false);
  EXPECT_EQ(assertion.desktopHeld(), Held::nothing);
  EXPECT_TRUE(waitUntil([&] { return portal.heldCount() == 0 && m_logind.heldCount() == 0; }));

  assertion.hold(true);
  ASSERT_TRUE(waitUntil([&] { return assertion.desktopHeld() == Held::portal; }));
  EXPECT_EQ(portal.callCount(), 2);
  EXPECT_EQ(portal.heldCount(), 1);
}

// Where the portal is missing or refuses, the power manager and the session manager are each
// asked, and every one that grants is held and released.
TEST_F(DesktopInhibitorTest, WithoutThePortalThePowerAndSessionManagersAreHeld) {
  struct Case {
    const char* name;
    bool portalRefuses;  // else there is no portal
    bool power;
    bool session;
  };
  for (const Case& test :
       {Case{"no portal, both", false, true, true}, Case{"portal refuses, both", true, true, true},
        Case{"no portal, session manager only", false, false, true},
        Case{"no portal, power manager only", false, true, false}}) {
    SCOPED_TRACE(test.name);
    PrivateBus bus(QStringLiteral("session"));
    std::optional<FakeInhibitPortal> portal;
    if (test.portalRefuses) portal.emplace(bus).setRefusing(true);
    std::optional<FakePowerManagement> power;
    if (test.power) power.emplace(bus);
    std::optional<FakeSessionManager> session;
    if (test.session) session.emplace(bus);

    SleepAssertion assertion(kReason, m_systemBus.connect(), bus.connect());
    assertion.hold(true);
    ASSERT_TRUE(waitUntil([&] {
      return assertion.desktopHeld() == Held::fallbacks && (!power || power->heldCount() == 1) &&
             (!session || session->heldCount() == 1);
    }));
    if (power) {
      EXPECT_EQ(power->inhibitions()[0].application, QStringLiteral("Ardentwick"));
      EXPECT_EQ(power->inhibitions()[0].reason, kReason);
    }
    if (session) {
      EXPECT_EQ(session->inhibitions()[0].application, QStringLiteral("ardentwick"));
      EXPECT_EQ(session->inhibitions()[0].reason, kReason);
      EXPECT_EQ(session->inhibitions()[0].flags, 4u) << "suspend, never idle";
    }
    // Held again while held: nothing more is asked.
    assertion.hold(true);
    assertion.hold(false);
    EXPECT_TRUE(waitUntil([&] {
      return (!power || power->heldCount() == 0) && (!session || session->heldCount() == 0);
    }));
    EXPECT_EQ(assertion.desktopHeld(), Held::nothing);
    EXPECT_EQ(power ? power->callCount() : 1, 1);
    EXPECT_EQ(session ? session->callCount() : 1, 1);
  }
}

TEST_F(DesktopInhibitorTest, AGrantThatComesAfterTheReleaseIsReleasedAtOnce) {
  FakeInhibitPortal portal(m_sessionBus);
  portal.setHoldingAnswers(true);
  SleepAssertion assertion(kReason, m_systemBus.connect(), m_sessionBus.connect());
  assertion.hold(true);
  ASSERT_TRUE(waitUntil([&] { return portal.callCount() == 1; }));
  assertion.hold(false);
  portal.releaseAnswers();
  EXPECT_TRUE(waitUntil([&] { return portal.heldCount() == 0; }));
  EXPECT_EQ(assertion.desktopHeld(), Held::nothing);

  // An assertion that goes before the portal answered: the grant is released when it comes.
  auto gone =
      std::make_unique<SleepAssertion>(kReason, m_systemBus.connect(), m_sessionBus.connect());
  portal.setHoldingAnswers(true);
  gone->hold(true);
  ASSERT_TRUE(waitUntil([&] { return portal.callCount() == 2; }));
  gone.reset();
  portal.releaseAnswers();
  EXPECT_TRUE(
      waitUntil([&] { return portal.inhibitions().size() == 2 && portal.heldCount() == 0; }));
}

TEST(DesktopInhibitor, WithoutASessionBusNothingIsAskedOrHeld) {
  // The test programs' session bus leads nowhere.
  SleepAssertion assertion(kReason);
  assertion.hold(true);
  EXPECT_EQ(assertion.desktopHeld(), Held::nothing);
  assertion.hold(false);
}

}  // namespace
}  // namespace ardentwick
