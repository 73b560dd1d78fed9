#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/offload/queued_card.h"
#include "engine/offload/unfinished_cards.h"
#include "engine/platform/date.h"
#include "engine/platform/uuid.h"

namespace ardentwick {

// What the finish step of one half needs to know of its source: the camera it is recorded
// under, its letter, when it started copying and whether it holds the photos.
struct FinishContext {
  std::string cameraKey;              // the camera model, else the card family's name
  std::optional<std::string> letter;  // a video source's letter; none for audio
  std::optional<Date> startedAt;      // when the half was first seen copying
  bool isPhotos = false;
  // Earlier attempts at the same card whose finish step recorded them and was interrupted
  // before their reports: completed by this half's finish step.
  std::vector<UnfinishedCard> interrupted = {};

  friend bool operator==(const FinishContext&, const FinishContext&) = default;
};

// Which card reports the settings ask for.
struct ReportChoice {
  bool saveReports = true;
  bool pdf = true;
  bool mhl = true;

  friend bool operator==(const ReportChoice&, const ReportChoice&) = default;
};

// The finish contexts of one session's halves and the report settings, written on the GUI
// thread and read by the halves' own threads: a finish step never waits for the GUI thread,
// so what it needs of the model is put here beforehand. Thread-safe.
class FinishContexts {
 public:
  // When the half is queued: its source's camera, letter and kind.
  void prepare(const Uuid& half, FinishContext context);
  // The first time the half is seen copying; later calls change nothing.
  void started(const Uuid& half, Date at);
  void setReportChoice(ReportChoice choice);

  // The half's context; a half never prepared is recorded under its card family's name.
  FinishContext context(const QueuedCard& card) const;
  ReportChoice reportChoice() const;

 private:
  mutable std::mutex m_mutex;
  std::map<Uuid, FinishContext> m_contexts;  // guarded by m_mutex
  ReportChoice m_reportChoice;               // guarded by m_mutex
};

}  // namespace ardentwick
