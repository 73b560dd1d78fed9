/*
 * Runs one card's proxy pipeline on a worker thread and brings its results to the GUI thread.
 * Tallies pass through m_tallies, and the end is posted after completion, cancellation or a
 * standard exception alike, so the owner hears of each.
 */
#include "app/model/proxy_card_run.h"

#include <utility>

#include "app/services/background_work.h"
#include "engine/platform/error.h"
#include "engine/platform/files.h"
#include "engine/platform/log.h"

namespace ardentwick {

ProxyCardRun::ProxyCardRun(ProxyPipeline pipeline, ProxyJob job, std::shared_ptr<ProxyStop> stop,
                           Check check, OnTally onTally, OnFinished onFinished)
    : m_onTally(std::move(onTally)),
      m_onFinished(std::move(onFinished)),
      m_tallies(this,
                [this](ProxyTally tally) {
                  // Tested at delivery, so a tally offered before cancel() but not yet delivered
                  // is dropped as well.
                  if (!m_cancelled) m_onTally(tally);
                }),
      m_worker([this, pipeline = std::move(pipeline), job = std::move(job), stop = std::move(stop),
                check](std::stop_token cancel) {
        BackgroundWork::lower(BackgroundWork::Priority::utility);
        try {
          if (check == Check::copyOnMain && !cancel.stop_requested() &&
              !files::existsNoFollow(job.cardRoot())) {
            // Set before the end is posted, so m_onFinished can already read it through
            // copyWasMissing().
            m_copyMissing = true;
          } else {
            pipeline.run(
                job, stop.get(), [this](const ProxyTally& tally) { m_tallies.offer(tally); },
                cancel);
          }
        } catch (const Cancelled&) {
          // Cancelled by the application: the card's state says so.
        } catch (const std::exception& error) {
          Logger("proxies").error("Proxies of " + job.cardRoot().string() +
                                  " ended: " + error.what());
        }
        // Posted after the last tally, so it is delivered after it.
        GuiThread::post(this, [this] { m_onFinished(this); });
      }) {}

// Only asks the thread to stop; destroying m_worker, the first member to go, then waits for it.
ProxyCardRun::~ProxyCardRun() { m_worker.request_stop(); }

void ProxyCardRun::cancel() {
  m_cancelled = true;
  m_worker.request_stop();
}

}  // namespace ardentwick
