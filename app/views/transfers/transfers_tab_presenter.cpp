/*
 * Turns the model's sources and offload history into the values the Transfers tab lists, and fits
 * the day folder's path into the width there is. The functions are independent and keep no state,
 * so they can be called in any order.
 */
#include "app/views/transfers/transfers_tab_presenter.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "engine/offload/transfer_text.h"

namespace ardentwick::TransfersTab {

// The pointers refer into `sources`, so they hold only while that vector lives and is not changed.
// A started card keeps its row after it is disconnected.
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

// With widths of 100, 100, 100 and 100, 350 available and `least` 10, the cut grows to 35 on each
// side of 200. The middle two become 75 wide, shortened at the end and at the start, and the line
// is exactly 350.
std::vector<PathPart> pathParts(const std::vector<int>& whole, int available, int least) {
  std::vector<PathPart> parts;
  int total = 0;
  for (int width : whole) {
    parts.push_back({width, Shortened::no});
    total += width;
  }
  if (total <= available || parts.empty()) return parts;
  const std::size_t last = parts.size() - 1;
  const int lastStart = total - whole[last];
  const int middle = total / 2;
  // The cut widens a pixel on each side at a time, until the line fits.
  int others = lastStart;
  for (int half = 1; half <= total; ++half) {
    int from = middle - half;
    int to = middle + half;
    // The part of the cut that would enter the last component is moved to its other side: 80 to
    // 320 with the last starting at 300 becomes 60 to 300.
    if (to > lastStart) {
      from -= to - lastStart;
      to = lastStart;
    }
    from = std::max(from, 0);
    const int centre = (from + to) / 2;
    others = 0;
    int start = 0;
    for (std::size_t i = 0; i < last; ++i) {
      const int end = start + whole[i];
      const int cut = std::max(0, std::min(to, end) - std::max(from, start));
      PathPart& part = parts[i];
      // What is left of the text, and an ellipsis; never wider than the whole text.
      part.width = cut > 0 ? std::min(whole[i], std::max(least, whole[i] - cut + least)) : whole[i];
      part.shortened = part.width == whole[i] ? Shortened::no
                       : end <= centre        ? Shortened::atEnd
                       : start >= centre      ? Shortened::atStart
                                              : Shortened::inMiddle;
      others += part.width;
      start = end;
    }
    if (others + whole[last] <= available) return parts;
    // Everything before the last component is cut by now, so widening further gains nothing.
    if (from == 0 && to == lastStart) break;
  }
  // Gets what the others leave, but at least `least`, so a very narrow line can still exceed
  // `available`.
  parts[last].width = std::min(whole[last], std::max(least, available - others));
  if (parts[last].width < whole[last]) parts[last].shortened = Shortened::inMiddle;
  return parts;
}

Content content(std::size_t rowCount, std::size_t earlierCount) {
  return rowCount == 0 && earlierCount == 0 ? Content::empty : Content::list;
}

// With no rows and three earlier cards, content gives the list and this adds the hint; with
// neither, the empty state shows instead.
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
