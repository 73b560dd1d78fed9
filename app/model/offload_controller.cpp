// The offload controller's fields, read from and written to the session's halves, and the
// per-half queries the status of a source and its rows are made of.

#include "app/model/offload_controller.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "app/model/model_work.h"
#include "app/model/project_session.h"
#include "engine/offload/source_list.h"

namespace ardentwick {

// Reads and writes the map of half entries that the model's current session holds; the controller
// keeps no copy, so each call works on whichever session the model returns at that moment. Setters
// take a whole set of values, compare it with what is held, and signal only after the write. The
// queries look halves up by id, take a half without an entry as one nothing is known of, and build
// a source's status, failures and sizes from its halves in order.
OffloadController::OffloadController(Model& model, const QDBusConnection& sessionBus)
    : m_model(model), m_notifier(sessionBus) {}

PresentedError OffloadController::busyError() {
  return PresentedError(
      QStringLiteral("Cards are still copying."),
      QStringLiteral(
          "Wait until every card has finished before opening or creating another project."));
}

std::map<Uuid, HalfEntry>& OffloadController::entries() { return m_model.session().state().halves; }

const std::map<Uuid, HalfEntry>& OffloadController::halves() const {
  return m_model.session().state().halves;
}

// Looking up an unknown half inserts an empty entry, so this is for writing; half() reads without
// adding one.
HalfEntry& OffloadController::entry(const Uuid& half) { return entries()[half]; }

// --- Observed fields -------------------------------------------------------------------------

template <typename Value>
std::map<Uuid, Value> OffloadController::column(std::optional<Value> HalfEntry::*field) const {
  std::map<Uuid, Value> values;
  for (const auto& [id, half] : halves()) {
    // Halves without the field are left out rather than given a default, so the result compares
    // directly with a map passed to assignColumn.
    if (half.*field) values.emplace(id, *(half.*field));
  }
  return values;
}

template <typename Value>
void OffloadController::assignColumn(std::optional<Value> HalfEntry::*field,
                                     const std::map<Uuid, Value>& values,
                                     void (OffloadController::*changed)()) {
  if (column(field) == values) return;
  std::map<Uuid, HalfEntry>& all = entries();
  // Clearing first is what makes left-out halves lose the field. With A and B set and only B in
  // the new values, A ends up without it and B gets its value back; their other fields stay.
  for (auto& [id, half] : all) (half.*field).reset();
  for (const auto& [id, value] : values) all[id].*field = value;
  // Runs after the writes, so an entry that was empty only between the two loops survives.
  // Pointers from half() to an erased entry are invalid from here on.
  std::erase_if(all, [](const auto& entry) { return entry.second.isEmpty(); });
  // Emitted last, so slots that read the map back see its final state.
  emit(this->*changed)();
}

std::map<Uuid, CardState> OffloadController::cardStates() const {
  return column(&HalfEntry::state);
}

void OffloadController::setCardStates(const std::map<Uuid, CardState>& states) {
  assignColumn(&HalfEntry::state, states, &OffloadController::cardStatesChanged);
}

const std::set<Uuid>& OffloadController::resumedSources() const {
  return m_model.session().state().resumedSources;
}

void OffloadController::setResumedSources(std::set<Uuid> sources) {
  std::set<Uuid>& resumed = m_model.session().state().resumedSources;
  if (resumed == sources) return;
  resumed = std::move(sources);
  emit resumedSourcesChanged();
}

// Changes no data and compares nothing: slots read back whatever session the model returns now, so
// the ended one must already be replaced.
void OffloadController::sessionEnded() {
  emit cardStatesChanged();
  emit lastFractionChanged();
  emit failuresChanged();
  emit missingReportsChanged();
  emit resumedSourcesChanged();
}

// --- Per-half queries ------------------------------------------------------------------------

const HalfEntry* OffloadController::half(const Uuid& id) const {
  // The pointer leads into the session's map; adding other halves leaves it valid, erasing this
  // entry does not.
  auto found = halves().find(id);
  return found == halves().end() ? nullptr : &found->second;
}

const QueuedCard* OffloadController::queuedCard(const Uuid& id) const {
  const HalfEntry* entry = half(id);
  return entry != nullptr && entry->card ? &*entry->card : nullptr;
}

bool OffloadController::isBusy() const {
  return std::any_of(halves().begin(), halves().end(), [](const auto& entry) {
    // A half with no state counts as idle, as does one that failed or was verified.
    if (!entry.second.state) return false;
    const CardState::Value& state = entry.second.state->value;
    return std::holds_alternative<CardState::Queued>(state) ||
           std::holds_alternative<CardState::Copying>(state) ||
           std::holds_alternative<CardState::Verifying>(state);
  });
}

std::vector<HalfState> OffloadController::halfStates(const DetectedSource& source) const {
  std::vector<HalfState> states;
  // Each id yields one result, even without an entry, so results line up with source.halves.
  for (const Uuid& id : source.halves) {
    HalfState state;
    const HalfEntry* entry = half(id);
    if (entry != nullptr) {
      state.state = entry->state;
      state.lastFraction = entry->lastFraction.value_or(0);
    }
    if (entry != nullptr && entry->card) {
      // Sizes are summed once, not per destination: files of 3 and 5 bytes going to two drives add
      // 8 here, with a destinationCount of 2.
      for (const SourceFile& file : entry->card->job.files) state.bytes += file.size;
      state.destinationCount = static_cast<int>(entry->card->job.destinations.size());
    } else {
      state.destinationCount = 1;
    }
    states.push_back(std::move(state));
  }
  return states;
}

TransferStatus OffloadController::status(const DetectedSource& source) const {
  // The waiting question wins over any state the halves already have.
  if (source.isAwaitingChoice) return TransferStatus::Ready{};
  return TransferStatus::combine(halfStates(source));
}

bool OffloadController::reportMissing(const DetectedSource& source) const {
  return std::any_of(source.halves.begin(), source.halves.end(), [this](const Uuid& id) {
    const HalfEntry* entry = half(id);
    return entry != nullptr && entry->reportMissing;
  });
}

std::int64_t OffloadController::destinationCount(const DetectedSource& source) const {
  // The first half's card speaks for the whole source: if it goes to two drives the answer is 2,
  // even with three roots present.
  if (!source.halves.empty()) {
    if (const QueuedCard* card = queuedCard(source.halves.front())) {
      return static_cast<std::int64_t>(card->job.destinations.size());
    }
  }
  if (!m_model.project()) return 0;
  return static_cast<std::int64_t>(m_model.availableRoots().size());
}

std::vector<FailedFile> OffloadController::failuresOf(const DetectedSource& source) const {
  std::vector<FailedFile> failed;
  for (const Uuid& id : source.halves) {
    const HalfEntry* entry = half(id);
    if (entry == nullptr || !entry->failures) continue;
    failed.insert(failed.end(), entry->failures->begin(), entry->failures->end());
  }
  return failed;
}

std::set<std::filesystem::path> OffloadController::reserved() const {
  std::set<std::filesystem::path> folders;
  // A folder stays reserved for as long as its half's entry is in the map.
  for (const auto& [id, half] : halves())
    folders.insert(half.reserved.begin(), half.reserved.end());
  return folders;
}

std::int64_t OffloadController::bytesToCopy() const {
  const std::vector<DetectedSource>& sources = m_model.sources();
  // One flat list across the sources, in list order; a source without halves adds nothing to it.
  std::vector<HalfState> halves;
  for (const DetectedSource& source : sources) {
    std::vector<HalfState> states = halfStates(source);
    halves.insert(halves.end(), states.begin(), states.end());
  }
  return SourceList::bytesToCopy(sources, halves);
}

}  // namespace ardentwick
