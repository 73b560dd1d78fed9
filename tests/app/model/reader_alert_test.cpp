#include "app/model/reader_alert.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTest>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/helper_process.h"
#include "engine/platform/log.h"

namespace ardentwick {
namespace {

using Helper::Call;
using Helper::Outcome;

Call echo() {
  Call call;
  call.job = "echo";
  return call;
}

// Calls the pool from worker threads, as the card's probes, a proxy run and a sync would.
void callFromWorkers(Helper::Pool& pool, int calls) {
  std::vector<std::thread> workers;
  for (int index = 0; index < calls; ++index) {
    workers.emplace_back([&pool] { EXPECT_EQ(pool.call(echo()).outcome, Outcome::unavailable); });
  }
  for (std::thread& worker : workers) worker.join();
}

// The reader cannot start: however many readers fail on it and on whatever threads, the user is
// shown the application's own alert once, and the log says so once with the pool's reason.
TEST(ReaderAlertTest, AReaderThatCannotStartIsAnnouncedOnce_InTheLogAndTheAlert) {
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = setLogSink(log);
  Helper::Pool pool("/nonexistent/ardentwick-reader");
  std::vector<PresentedError> shown;
  ReaderAlert alert(pool, [&](PresentedError error) { shown.push_back(std::move(error)); });

  callFromWorkers(pool, 3);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.empty(); }, 10'000));
  callFromWorkers(pool, 3);
  QTest::qWait(50);
  QCoreApplication::processEvents();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title(),
            QStringLiteral("The file reader \u201Cardentwick-reader\u201D is missing or broken."));
  EXPECT_EQ(shown[0].message(),
            QStringLiteral("Camera models, proxies and syncs can\u2019t read any clip without it. "
                           "Reinstall Ardentwick."));
  EXPECT_TRUE(alert.shown());

  std::vector<LogRecord> told;
  for (const LogRecord& record : log->records()) {
    if (record.category == "reader") told.push_back(record);
  }
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].level, LogLevel::error);
  EXPECT_NE(told[0].message.find("/nonexistent/ardentwick-reader"), std::string::npos)
      << told[0].message;
  setLogSink(previous);
}

// Known broken before the alert was made (an early reader found it): it is shown all the same.
// An alert that goes before the news reaches the GUI thread shows nothing and nothing breaks.
TEST(ReaderAlertTest, AReaderKnownBrokenBeforehandIsShown_AndAnAlertGoneFirstShowsNothing) {
  Helper::Pool pool("/nonexistent/ardentwick-reader");
  callFromWorkers(pool, 1);
  std::vector<PresentedError> shown;
  ReaderAlert alert(pool, [&](PresentedError error) { shown.push_back(std::move(error)); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown.size() == 1; }, 10'000));

  Helper::Pool other("/nonexistent/other-reader");
  std::vector<PresentedError> gone;
  {
    ReaderAlert brief(other, [&](PresentedError error) { gone.push_back(std::move(error)); });
    callFromWorkers(other, 2);
  }
  QTest::qWait(50);
  QCoreApplication::processEvents();
  EXPECT_TRUE(gone.empty());
  EXPECT_EQ(shown.size(), 1u);
}

}  // namespace
}  // namespace ardentwick
