/*
 * Keeps what each half's finish step needs under one mutex, handing out copies so that no caller
 * holds a reference into the map.
 */
#include "app/model/finish_contexts.h"

#include <utility>

#include "engine/sources/card_type.h"

namespace ardentwick {

void FinishContexts::prepare(const Uuid& half, FinishContext context) {
  std::lock_guard lock(m_mutex);
  // Replaces the whole context, including a start time already noted, so it belongs before
  // started().
  m_contexts.insert_or_assign(half, std::move(context));
}

void FinishContexts::started(const Uuid& half, Date at) {
  std::lock_guard lock(m_mutex);
  // Creates an empty context for a half never prepared, so its start time is still kept.
  FinishContext& context = m_contexts[half];
  if (!context.startedAt) context.startedAt = at;
}

void FinishContexts::setReportChoice(ReportChoice choice) {
  std::lock_guard lock(m_mutex);
  m_reportChoice = choice;
}

FinishContext FinishContexts::context(const QueuedCard& card) const {
  std::lock_guard lock(m_mutex);
  FinishContext context;
  if (auto found = m_contexts.find(card.id); found != m_contexts.end()) context = found->second;
  // Fills in only the returned copy; the stored key stays empty.
  if (context.cameraKey.empty()) context.cameraKey = CardTypes::displayName(card.cardType);
  return context;
}

ReportChoice FinishContexts::reportChoice() const {
  std::lock_guard lock(m_mutex);
  return m_reportChoice;
}

}  // namespace ardentwick
