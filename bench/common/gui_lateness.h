#pragma once

// How late a GUI-thread timer fires while something runs: the measure of a stalled GUI.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace ardentwick::bench {

// The period of the measuring timer.
inline constexpr int kTickMs = 10;

// The worst lateness, in ms, of a kTickMs timer while `running` holds, started by `start`.
inline double worstLateness(const std::function<void()>& start,
                            const std::function<bool()>& running) {
  QElapsedTimer clock;
  double worst = 0;
  qint64 expected = 0;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    worst = std::max(worst, static_cast<double>(now - expected) / 1e6);
    expected = now + kTickMs * 1'000'000LL;
  });
  clock.start();
  expected = kTickMs * 1'000'000LL;
  timer.start(kTickMs);
  start();
  while (running()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  // A stall that lasts until `running` ends is never followed by a late tick: count it here.
  worst = std::max(worst, static_cast<double>(clock.nsecsElapsed() - expected) / 1e6);
  timer.stop();
  return worst;
}

// Runs the event loop until `done` holds or `milliseconds` pass; whether it held.
inline bool waitFor(const std::function<bool()>& done, int milliseconds) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

// The worst lateness, in ms, of a kTickMs timer for `milliseconds`.
inline double worstLateness(int milliseconds) {
  QElapsedTimer clock;
  clock.start();
  return worstLateness([] {}, [&] { return clock.elapsed() < milliseconds; });
}

}  // namespace ardentwick::bench
