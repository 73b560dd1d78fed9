#pragma once

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <utility>
#include <vector>

#include "app/model/asker.h"
#include "app/model/model_task.h"
#include "app/model/model_values.h"
#include "app/model/proxy_card_run.h"
#include "engine/offload/offload_history.h"
#include "engine/platform/uuid.h"
#include "engine/project/project_recorder.h"
#include "engine/proxies/proxy_order.h"
#include "engine/proxies/proxy_pipeline.h"
#include "engine/proxies/proxy_planner.h"
#include "engine/proxies/proxy_tally.h"
#include "engine/sources/detected_source.h"

namespace ardentwick {

class AppSettings;
class ModelWork;
class OffloadController;

// The proxies of one project session's cards, kept by the session (ProjectSession): the cards
// waiting for proxies and the current one, their jobs, the sources decided already, those whose
// copy on the main drive is looked for first, and the observed states, tallies and earlier
// cards' status.
struct ProxyCards {
  ProxyOrder order;
  std::map<Uuid, ProxyJob> jobs;  // per source or earlier card
  std::set<Uuid> decided;         // per source
  std::set<Uuid> copyChecked;     // per source
  std::map<Uuid, EarlierProxyInfo> earlierInfo;
  std::map<Uuid, ProxyState> states;
  std::map<Uuid, ProxyTally> tallies;
};

// The application's one controller for proxies: the decision for a verified card, one card at
// a time through the proxy pipeline, the Proxies tab's questions and actions, and the proxy
// status of the cards of earlier sessions.
//
// Lives on the GUI thread inside the model, which it sees only through Model: what it reads (the
// project, the sources and their halves, the settings) and what it tells (the sleep assertion);
// it runs blocking work on the model's threads. The model tells it of the session's verified
// cards and of the session's end. What it knows of the session's cards is
// the session's (ProxyCards); the running loop and a retired card run are its own. Observed
// fields have a changed signal each: assigning a whole earlierInfo notifies only when it
// differs; every change in place notifies.
class ProxyController : public QObject {
  Q_OBJECT

 public:
  using Then = std::function<void()>;
  using FolderFound = std::function<void(std::optional<std::filesystem::path>)>;

  // What the proxies read of the model they live in and what they tell it; the model is the one
  // implementation. Everything is called on the GUI thread.
  class Model {
   public:
    // --- Read ---
    virtual const std::optional<OpenProject>& project() const = 0;
    virtual const std::vector<DetectedSource>& sources() const = 0;
    // The cards of the project record not offloaded in this session, in the record's order.
    virtual std::vector<OffloadedCard> earlierCards() const = 0;
    virtual AppSettings& settings() const = 0;
    // The current session's recorder, the mark of the session; none without a project.
    virtual std::shared_ptr<ProjectRecorder> recorder() const = 0;
    // The current session's cards.
    virtual ProxyCards& proxyCards() const = 0;
    // The halves and their states.
    virtual const OffloadController& offloads() const = 0;
    // True while any half is queued, copying or verifying.
    virtual bool isBusy() const = 0;
    // The model's threads.
    virtual ModelWork& work() = 0;

    // --- Told ---
    // Holds the sleep assertion, or lets it go.
    virtual void holdSleep(bool hold) = 0;

   protected:
    Model() = default;
    Model(const Model&) = default;
    Model& operator=(const Model&) = default;
    ~Model() = default;
  };

  explicit ProxyController(Model& model);
  ProxyController(const ProxyController&) = delete;
  ProxyController& operator=(const ProxyController&) = delete;

  // --- Observed fields -----------------------------------------------------------------------

  // Proxy status of the cards of earlier sessions, by card id.
  const std::map<Uuid, EarlierProxyInfo>& earlierInfo() const { return cards().earlierInfo; }
  void setEarlierInfo(std::map<Uuid, EarlierProxyInfo> info);
  // Proxy state per source, and per earlier card by its id.
  const std::map<Uuid, ProxyState>& states() const { return cards().states; }
  // The newest proxy tally of every card that has one.
  const std::map<Uuid, ProxyTally>& tallies() const { return cards().tallies; }
  // The cards waiting for proxies and the one being made. It has no signal of its own: every
  // change of it is told through statesChanged.
  const ProxyOrder& order() const { return cards().order; }

  // --- The Proxies tab -----------------------------------------------------------------------

  // The source is verified and has a video half.
  bool isProxyCard(const DetectedSource& source) const;
  // "Make Proxies" for a card of this session, whatever the make-proxies setting.
  void make(const DetectedSource& source);
  // "Make Proxies" for an earlier card.
  void make(const OffloadedCard& card);
  // Whether "Make Proxies" is offered for an earlier card.
  bool canMake(const OffloadedCard& card) const;
  // The proxy folder of a card of this session, or of an earlier card on the main drive, once
  // it exists: looked for on a thread of the model, `found` gets it on the GUI thread.
  void folder(const DetectedSource& source, FolderFound found);
  void folder(const OffloadedCard& card, FolderFound found);
  // How many cards "Make All Missing Proxies" would start.
  std::int64_t cardsMissing() const;
  // "Make All Missing Proxies": earlier cards first, then this session's.
  void makeAllMissing();

  // --- Stopping ------------------------------------------------------------------------------

  // Marks the cards waiting for proxies stopped and cancels the proxy task; `stopped` runs on
  // the GUI thread once the task has ended (in a later turn also when none ran).
  void stop(Then stopped);
  // Whether proxies are being made: a proxy task is set and has not ended.
  bool isMaking() const;
  // "Proxies are still being made", asked before they are stopped: true for "Stop".
  static Question stopQuestion();

  // --- Told by the model ---------------------------------------------------------------------

  // A source of the session became verified: its proxies are decided once, by the setting.
  void verified(const DetectedSource& source);
  // Checks the earlier cards' proxies again, in the background.
  void refreshEarlier();
  // The make-proxies setting went off: drops the waiting cards ("Proxies stopped") and asks
  // the card being made to stop.
  void stopQueued();
  // At the end of a session, once the session's cards went with it: the running card is
  // cancelled and kept as the retired run, and the views are told that the states, tallies and
  // earlier cards' status are empty.
  void end();

 signals:
  void earlierInfoChanged();
  void statesChanged();
  void talliesChanged();

 protected:
  // What tests drive directly, through a class of their own: queuing a source as the decision
  // does (`asked` as "Make Proxies"), a card's tally as the loop sets it, the running loop's
  // task, and how a card's pipeline is made (none: with the real transcoder).
  void queue(const DetectedSource& source, bool asked);
  void setTally(const Uuid& card, const ProxyTally& tally);
  std::shared_ptr<ModelTask>& task() { return m_task; }
  void setPipelineMaker(std::function<ProxyPipeline(ProxyScale, ProxyCodec)> make) {
    m_makePipeline = std::move(make);
  }

 private:
  // The current session's.
  ProxyCards& cards();
  const ProxyCards& cards() const;

  void run();
  // The loop's next turn: the next card, or the end of the loop.
  void nextCard();
  void runEnded(ProxyCardRun* run, const Uuid& card);
  // Leaves the loop: the task ends, the sleep assertion follows the copies, the earlier cards
  // are checked again.
  void leaveLoop();
  void setState(const Uuid& card, ProxyState state);
  // "Make Proxies" would queue the source: a proxy card not queued whose state allows it.
  bool offers(const DetectedSource& source) const;
  // Whether the half is a video half of the session.
  bool isVideoHalf(const Uuid& half) const;
  // Looks for the folder on a thread of the model; none stays none.
  void existing(std::optional<std::filesystem::path> folder, FolderFound found);

  Model& m_model;

  // The running loop (a task that ends when the order is empty or it is cancelled) with the
  // recorder of its session; the stop of the card being made (replaced for every card); how a
  // card's pipeline is made.
  std::shared_ptr<ModelTask> m_task;
  std::shared_ptr<ProjectRecorder> m_session;
  std::optional<std::stop_callback<std::function<void()>>> m_cancel;
  std::shared_ptr<ProxyStop> m_stop;
  std::function<ProxyPipeline(ProxyScale, ProxyCodec)> m_makePipeline;

  // Declared last, destroyed first. The card being made, and the cancelled run of an ended
  // session that the next loop awaits.
  std::shared_ptr<ModelTask> m_retiredTask;  // ends when the retired run does
  std::unique_ptr<ProxyCardRun> m_retiredRun;
  std::unique_ptr<ProxyCardRun> m_run;
};

}  // namespace ardentwick
