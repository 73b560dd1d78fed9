#pragma once

#include <optional>
#include <string>
#include <utility>

#include "engine/copy/copy_types.h"
#include "engine/platform/uuid.h"
#include "engine/project/card_plan.h"
#include "engine/sources/card_type.h"

namespace ardentwick {

// One card half handed to the offload queue.
struct QueuedCard {
  Uuid id;  // keys every map of the queue and of its state snapshots
  std::string sourceName;
  CardType cardType = CardType::unknown;
  CardPlan plan;
  CopyJob job;  // retry rewrites it
  // The card's fingerprint when the half leaves unfinished-card markers; nothing otherwise.
  std::optional<std::string> resumeKey;

  QueuedCard() = default;
  QueuedCard(Uuid id, std::string sourceName, CardType cardType, CardPlan plan, CopyJob job)
      : id(id),
        sourceName(std::move(sourceName)),
        cardType(cardType),
        plan(std::move(plan)),
        job(std::move(job)) {}

  friend bool operator==(const QueuedCard&, const QueuedCard&) = default;
};

}  // namespace ardentwick
