#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "app/services/gui_thread.h"
#include "engine/proxies/proxy_order.h"
#include "engine/proxies/proxy_pipeline.h"
#include "engine/proxies/proxy_planner.h"
#include "engine/proxies/proxy_tally.h"

namespace ardentwick {

// The proxies of one card, made and mirrored by a pipeline on a thread of its own at utility
// priority. Tallies reach the GUI thread newest first (an undelivered one is replaced), and the
// end of the run comes after the last of them. Lives on the GUI thread.
class ProxyCardRun : public QObject {
 public:
  using OnTally = std::function<void(const ProxyTally&)>;
  using OnFinished = std::function<void(ProxyCardRun*)>;

  // What the run's thread looks at before the pipeline starts.
  enum class Check {
    none,
    // The card's folder on the main drive: a missing one ends the run with nothing made and
    // no tally (copyWasMissing).
    copyOnMain,
  };

  // Starts at once. `stop` is read by the pipeline before every clip.
  ProxyCardRun(ProxyPipeline pipeline, ProxyJob job, std::shared_ptr<ProxyStop> stop, Check check,
               OnTally onTally, OnFinished onFinished);
  // Cancels the pipeline and waits for its thread.
  ~ProxyCardRun() override;
  ProxyCardRun(const ProxyCardRun&) = delete;
  ProxyCardRun& operator=(const ProxyCardRun&) = delete;

  // Cancels the pipeline (the clip being made stops, nothing is mirrored). No tally is delivered
  // after this; the end of the run still is.
  void cancel();
  bool isCancelled() const { return m_cancelled; }
  // Whether the run ended because the card's folder was missing (Check::copyOnMain).
  bool copyWasMissing() const { return m_copyMissing; }

 private:
  OnTally m_onTally;
  OnFinished m_onFinished;
  bool m_cancelled = false;
  std::atomic<bool> m_copyMissing = false;
  LatestOnGuiThread<ProxyTally> m_tallies;
  std::jthread m_worker;  // last: joined before anything it uses goes
};

}  // namespace ardentwick
