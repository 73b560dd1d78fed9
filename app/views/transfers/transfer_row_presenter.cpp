/*
 * Turns a detected source and the state of its offload into the texts, progress bar, trailing part
 * and badge of a transfer row. It works in two steps: inputs() gathers what is needed from the
 * model into one Inputs value, and present() derives the row from that value without touching the
 * model. The file summary is made separately and passed in. present() works out the status once
 * and hands it to each helper, so the parts of a row agree.
 */
#include "app/views/transfers/transfer_row_presenter.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>
#include <variant>

#include "app/model/app_model.h"
#include "app/services/app_settings.h"
#include "engine/offload/transfer_text.h"
#include "engine/platform/overloaded.h"

namespace ardentwick::TransferRow {

namespace {

// "Card03" reads "Card 03".
std::string spacedCardFolder(const std::string& folder) {
  std::string result;
  const std::string word = "Card";
  std::size_t from = 0;
  // Each round copies the text before a "Card", writes it with a space and goes on behind it:
  // "Card03_Card04" becomes "Card 03_Card 04". A name without the word is copied whole by the last
  // append.
  for (std::size_t at = folder.find(word); at != std::string::npos; at = folder.find(word, from)) {
    result.append(folder, from, at - from);
    result += "Card ";
    from = at + word.size();
  }
  result.append(folder, from, std::string::npos);
  return result;
}

int captionDrives(std::int64_t count) {
  // Clamped before the cast, as a 64-bit count may not fit an int: -1 gives 0, and a count beyond
  // the int range gives its maximum.
  return static_cast<int>(std::clamp<std::int64_t>(count, 0, std::numeric_limits<int>::max()));
}

}  // namespace

// Holds the parts that depend on the file list, so a caller can keep them while progress changes
// and hand them to inputs() again.
FileSummary fileSummary(const DetectedSource& source, bool cameraIcons) {
  return FileSummary{TransferText::contents(source.files(), source.kind),
                     CardIconPresenter::choose(source, cameraIcons)};
}

Inputs inputs(const AppModel& model, const DetectedSource& source, FileSummary files) {
  Inputs in(source, std::move(files));
  const OffloadController& offloads = model.offloads();
  in.halves = offloads.halfStates(source);
  // For a source with halves the folder name comes from the first half. It stays unset while that
  // half has no queued card, and title() then falls back to the label.
  if (!source.halves.empty()) {
    if (const QueuedCard* first = offloads.queuedCard(source.halves.front())) {
      in.firstCardFolder = first->plan.cardFolderName;
    }
  }
  in.resumed = offloads.resumedSources().count(source.id()) > 0;
  if (auto found = model.proxies().states().find(source.id());
      found != model.proxies().states().end()) {
    in.proxyState = found->second;
  }
  if (auto found = model.proxies().tallies().find(source.id());
      found != model.proxies().tallies().end()) {
    in.proxyTally = found->second;
  }
  in.reportMissing = offloads.reportMissing(source);
  in.destinationCount = offloads.destinationCount(source);
  in.failures = offloads.failuresOf(source);
  in.cameraIcons = model.settings().cameraIcons();
  // Only a starting source can wait for a drive. The first unanswered one in destination order is
  // named: with B and C silent out of A, B and C, that is B.
  if (source.isStarting) {
    const std::set<std::filesystem::path>& unanswered = offloads.unansweredDrives();
    for (const DestinationInfo& drive : model.destinationInfo()) {
      if (unanswered.count(drive.root) > 0) {
        in.waitsFor = drive.name;
        break;
      }
    }
  }
  return in;
}

TransferStatus status(const Inputs& in) {
  // A pending choice overrides whatever the halves report.
  if (in.source.isAwaitingChoice) return TransferStatus::Ready{};
  return TransferStatus::combine(in.halves);
}

std::string title(const Inputs& in) {
  const std::string name = in.source.title();
  if (!in.source.halves.empty() && in.firstCardFolder) {
    return name + ", " + spacedCardFolder(*in.firstCardFolder);
  }
  const std::string label = in.source.label();
  // Avoids naming the source twice when title and label are the same.
  if (name == label) return label;
  return name + ", " + label;
}

std::optional<std::string> proxyNote(const Inputs& in, const TransferStatus& status) {
  // Proxies are mentioned only once the card is verified, and only if a proxy state is known for
  // it.
  if (!std::holds_alternative<TransferStatus::Verified>(status.value)) return std::nullopt;
  if (!in.proxyState) return std::nullopt;
  return ProxyText::summary(*in.proxyState, in.proxyTally);
}

std::string waitNote(const std::string& driveName) {
  return " · Waiting for “" + driveName + "” to answer…";
}

std::string subtitle(const Inputs& in, const TransferStatus& status) {
  // The order is a ranking: scanning replaces the contents altogether, and after it the first
  // matching case adds the single note, with waiting for a drive ahead of the resumed note and
  // that ahead of proxies.
  if (in.source.isScanning) return kReadingCard;
  const std::string& contents = in.files.contents;
  if (in.source.isStarting && in.waitsFor) return contents + waitNote(*in.waitsFor);
  if (status.isActive() && in.resumed) return contents + kResumedNote;
  if (std::optional<std::string> note = proxyNote(in, status)) {
    return contents + " · " + *note;
  }
  return contents;
}

// Ready and Queued keep the default bar. The clamp after the visit also catches NaN, since
// comparing it with 0 is false: NaN and -0.2 give 0, 1.3 gives 1.
Progress progress(const Inputs& in, const TransferStatus& status) {
  Progress result;
  std::visit(
      Overloaded{
          [&](const TransferStatus::Copying& copying) { result.value = copying.fraction; },
          [&](const TransferStatus::Verifying& verifying) { result.value = verifying.fraction; },
          [&](const TransferStatus::Failed&) {
            // A failed bar stays red at the point the halves had reached instead of dropping to
            // zero.
            result.value = TransferStatus::reachedFraction(in.halves);
            result.color = BarColor::red;
          },
          [&](const TransferStatus::Ready&) {},
          [&](const TransferStatus::Queued&) {},
          [&](const TransferStatus::Verified&) {
            result.value = 1;
            result.color = BarColor::green;
          },
      },
      status.value);
  // A bar runs from 0 to 1 whatever the fraction says.
  result.value = result.value > 0 ? std::min(result.value, 1.0) : 0.0;
  TransferText::Captions captions =
      TransferText::captions(status, in.source.totalBytes(), captionDrives(in.destinationCount));
  result.leading = std::move(captions.leading);
  result.trailing = std::move(captions.trailing);
  // Must come after the captions are moved in, as it replaces the leading one; the trailing
  // caption stays.
  if (in.source.isStarting) result.leading = kStartingCaption;
  result.reportMissing = in.reportMissing;
  return result;
}

Trailing trailing(const Inputs& in, const TransferStatus& status) {
  Trailing result;
  // Failure and verification are settled before isStarting is looked at, so a starting source
  // cannot hide either of them.
  if (const auto* failed = std::get_if<TransferStatus::Failed>(&status.value)) {
    result.kind = Trailing::Kind::failure;
    result.text = failed->message;
    // The message opens the list only when there are single files to show; a failure can come
    // without them.
    result.opensFailureList = !in.failures.empty();
    // Retry needs the source connected, and the help text switches along with the button.
    result.retryEnabled = in.source.isConnected;
    result.retryHelp = in.source.isConnected ? kRetryHelp : kRetryDisconnectedHelp;
    return result;
  }
  if (std::holds_alternative<TransferStatus::Verified>(status.value)) {
    result.kind = Trailing::Kind::safeToFormat;
    result.text = kSafeToFormat;
    return result;
  }
  result.text = in.source.isStarting ? kStarting : TransferText::status(status);
  return result;
}

bool badgeOpensPicker(const DetectedSource& source) {
  // Once the offload has started the picker stays shut. Before that it opens for video, and for
  // other kinds only while the card type is unknown.
  if (source.hasStarted()) return false;
  return source.kind == MediaKind::video || source.cardType == CardType::unknown;
}

std::string failedFilesHeadline(std::size_t count) {
  if (count == 1) return "1 file didn't verify";
  return std::to_string(count) + " files didn't verify";
}

Row present(const Inputs& in) {
  const TransferStatus current = status(in);
  Row row;
  row.title = title(in);
  row.tooltip = in.source.root.string();
  row.subtitle = subtitle(in, current);
  row.progress = progress(in, current);
  row.trailing = trailing(in, current);
  row.failures = in.failures;
  row.badge = CardBadge::present(in.source, in.cameraIcons);
  // CardBadge::present() leaves the icon out, so it is filled in from the file summary, after the
  // assignment that replaces the whole badge.
  row.badge.icon = in.files.icon;
  row.badgeOpensPicker = badgeOpensPicker(in.source);
  return row;
}

}  // namespace ardentwick::TransferRow
