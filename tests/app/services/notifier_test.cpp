#include "app/services/notifier.h"

#include <gtest/gtest.h>

#include <QTest>

#include "tests/app/support/fake_notifications.h"
#include "tests/app/support/private_bus.h"

namespace ardentwick {
namespace {

using testing::FakeNotifications;
using testing::PrivateBus;
using testing::waitUntil;

TEST(Notifier, ANoticeBecomesOneNotifyAndNoneReplacesAnother) {
  PrivateBus sessionBus;
  FakeNotifications server(sessionBus);
  Notifier notifier(sessionBus.connect());
  const QString title = QStringLiteral("A Card 001 is safe to format");
  notifier.post(title);
  ASSERT_TRUE(waitUntil([&] { return server.notices().size() == 1; }));
  const FakeNotifications::Notice& notice = server.notices()[0];
  EXPECT_EQ(notice.appName, "Ardentwick");
  EXPECT_EQ(notice.replacesId, 0u);
  EXPECT_EQ(notice.summary, title);
  EXPECT_TRUE(notice.body.isEmpty());
  EXPECT_TRUE(notice.actions.isEmpty());
  EXPECT_EQ(notice.hints.value(QStringLiteral("sound-name")).toString(), "message-new-instant");
  EXPECT_EQ(notice.expireTimeout, -1);

  // Two cards finishing at once with the same title: two separate notices.
  notifier.post(title);
  notifier.post(title);
  ASSERT_TRUE(waitUntil([&] { return server.notices().size() == 3; }));
  EXPECT_EQ(server.notices()[1].replacesId, 0u);
  EXPECT_EQ(server.notices()[2].replacesId, 0u);
  EXPECT_NE(server.notices()[1].id, server.notices()[2].id);
}

TEST(Notifier, WithoutABusOrAServerNothingBlocksOrThrows) {
  // The test programs' session bus leads nowhere; the shared notifier is on it.
  Notifier::shared().post(QStringLiteral("nobody hears this"));
  Notifier nowhere;
  nowhere.post(QStringLiteral("nor this"));

  // A bus without a notification server: the call fails quietly; a server that appears later
  // gets the next notice.
  PrivateBus sessionBus;
  Notifier notifier(sessionBus.connect());
  notifier.post(QStringLiteral("lost"));
  QTest::qWait(50);
  FakeNotifications server(sessionBus);
  notifier.post(QStringLiteral("shown"));
  ASSERT_TRUE(waitUntil([&] { return !server.notices().empty(); }));
  EXPECT_EQ(server.notices().back().summary, "shown");
}

}  // namespace
}  // namespace ardentwick
