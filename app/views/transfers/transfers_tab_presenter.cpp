#include "app/views/transfers/transfers_tab_presenter.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "engine/offload/transfer_text.h"

namespace ardentwick::TransfersTab {

std::vector<const DetectedSource*> rows(const std::vector<DetectedSource>& sources) {
  std::vector<const DetectedSource*> shown;
  for (const DetectedSource& source : sources) {
    if (source.role != DetectedSource::Role::card) continue;
    if (source.isConnected || source.hasStarted()) shown.push_back(&source);
  }
  return shown;
}

std::optional<std::vector<std::string>> dayPath(const std::optional<OpenProject>& project,
                                                const std::optional<Layout::DayFolder>& day) {
  if (!project || !day) return std::nullopt;
  return std::vector<std::string>{project->name, "01_Footage", "01_Captured", day->name()};
}

Content content(std::size_t rowCount, std::size_t earlierCount) {
  return rowCount == 0 && earlierCount == 0 ? Content::empty : Content::list;
}

bool showsHint(std::size_t rowCount, std::size_t earlierCount) {
  return rowCount == 0 && earlierCount > 0;
}

EarlierRow earlierRow(const OffloadedCard& card) {
  EarlierRow row;
  switch (card.kind) {
    case MediaKind::video:
      row.symbol = "sdcard";
      break;
    case MediaKind::audio:
      row.symbol = "waveform";
      row.audio = true;
      break;
    case MediaKind::photo:
      row.symbol = "photo";
      break;
  }
  row.title = card.camera + ", " + card.card;
  const std::string files =
      card.fileCount == 1 ? "1 file" : std::to_string(card.fileCount) + " files";
  row.detail = card.day + " · " + files + " · " + TransferText::size(card.bytes);
  row.verified = card.verified;
  if (card.verified) {
    row.status = kVerified;
  } else {
    row.status = kNotVerified;
    row.statusHelp = kNotVerifiedHelp;
  }
  return row;
}

}  // namespace ardentwick::TransfersTab
