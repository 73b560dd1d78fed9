#pragma once

#include <QObject>
#include <QTest>
#include <QTimer>

#include "tests/support/stalling_drive.h"

namespace ardentwick::testing {

// Whether a 10 ms timer fires `turns` times while `drive` holds a call that came in after the
// first `heldBefore` it held; `heldBefore` is then brought up to date.
inline bool turnsWhileStalled(StallingDrive& drive, int turns, int& heldBefore) {
  constexpr int kTimeoutMs = 60'000;
  int fired = 0;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] { ++fired; });
  timer.start();
  const bool held = QTest::qWaitFor([&] { return drive.heldCalls() > heldBefore; }, kTimeoutMs);
  const bool turned = QTest::qWaitFor([&] { return fired >= turns; }, kTimeoutMs);
  heldBefore = drive.heldCalls();
  return held && turned && drive.stalled();
}

}  // namespace ardentwick::testing
