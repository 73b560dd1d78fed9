/*
 * Words transfer states, file lists and byte counts as the short English texts shown to the user.
 * The functions keep no state and build each text from their arguments alone. Three of them visit
 * the same status variant with one handler per alternative, so a new alternative needs a text in
 * each. Byte counts pass through size, which keeps their format alike across captions, contents
 * and footer.
 */
#include "engine/offload/transfer_text.h"

#include "engine/platform/overloaded.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/media/media_extensions.h"
#include "engine/media/photo_files.h"
#include "engine/platform/byte_format.h"

namespace ardentwick::TransferText {
namespace {

// "1 clip", "0 clips", "12 clips".
std::string count(std::int64_t number, const std::string& noun) {
  // The plural is the noun plus "s", so only nouns that form it that way fit.
  if (number == 1) return "1 " + noun;
  return std::to_string(number) + " " + noun + "s";
}

// The fraction as a whole percent, rounded down ("99%" at 0.999).
std::string percent(double fraction) {
  double value = std::floor(fraction * 100);
  // A fraction lies in 0...1; this keeps the conversion defined for one that does not.
  value = value > 0 ? std::min(value, 100.0) : 0;
  // NaN fails the comparison above and shows "0%", while 1.7 shows "100%". The cast drops the
  // decimals that to_string would print for a double.
  return std::to_string(static_cast<long long>(value)) + "%";
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string result;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) result += separator;
    result += parts[i];
  }
  return result;
}

}  // namespace

std::string size(std::int64_t bytes) { return byteFormat::byteCount(bytes); }

std::string contents(const std::vector<SourceFile>& files, MediaKind kind) {
  // The total covers every file, also those counted as neither clip nor photo: two clips, one
  // photo and five other files read "2 clips, 1 photo" with the size of all eight.
  std::int64_t total = 0;
  for (const SourceFile& file : files) total += file.size;
  const std::string sizeText = size(total);
  const std::int64_t fileCount = static_cast<std::int64_t>(files.size());

  switch (kind) {
    case MediaKind::audio:
      return count(fileCount, "file") + ", " + sizeText;
    case MediaKind::video:
    case MediaKind::photo:
      break;
  }
  std::int64_t photos = 0;
  std::int64_t clips = 0;
  for (const SourceFile& file : files) {
    // The photo test comes first, so a file that both tests accept counts once, as a photo.
    if (PhotoFiles::isPhoto(file.relativePath)) {
      ++photos;
    } else if (MediaExtensions::isMediaFile(file.relativePath)) {
      ++clips;
    }
  }
  std::vector<std::string> parts;
  if (clips > 0) parts.push_back(count(clips, "clip"));
  if (photos > 0) parts.push_back(count(photos, "photo"));
  // An empty list also ends here and reads "0 files" before its size.
  if (parts.empty()) parts.push_back(count(fileCount, "file"));
  parts.push_back(sizeText);
  return join(parts, ", ");
}

std::optional<std::string> timeLeft(std::int64_t bytesRemaining, double bytesPerSecond) {
  // Written as a negation so that NaN is turned down too; `bytesPerSecond <= 0` would let it
  // through.
  if (!(bytesPerSecond > 0)) return std::nullopt;
  const double remaining = bytesRemaining < 1 ? 0 : static_cast<double>(bytesRemaining);
  // Rounded up: 1000 bytes at 300 per second take 3.33 seconds and count as 4. With nothing left
  // the result is still 1.
  const double seconds = std::max(1.0, std::ceil(remaining / bytesPerSecond));
  return byteFormat::timeLeft(seconds);
}

// Only the Ready and Queued captions use cardBytes, and only the Verified one uses
// destinationCount; while copying, both byte counts come from the status itself.
Captions captions(const TransferStatus& status, std::int64_t cardBytes, int destinationCount) {
  return std::visit(
      Overloaded{
          [](const TransferStatus::Copying& copying) {
            std::string speed = "Starting";
            if (copying.bytesPerSecond > 0) {
              // Truncated to whole bytes; a speed beyond any count shows the largest.
              constexpr double kLimit = 9.0e18;
              // The limit lies below the int64 maximum of about 9.22e18, so the cast on the next
              // line stays defined, even for an infinite speed.
              double whole = std::min(std::trunc(copying.bytesPerSecond), kLimit);
              speed = size(static_cast<std::int64_t>(whole)) + "/s";
            }
            return Captions{speed, size(copying.bytesDone) + " of " + size(copying.bytesTotal)};
          },
          [](const TransferStatus::Verifying& verifying) {
            return Captions{"Verifying", percent(verifying.fraction)};
          },
          [](const TransferStatus::Failed&) {
            // The reason for the failure is left to status(), which returns its message.
            return Captions{"Stopped", ""};
          },
          [&](const TransferStatus::Ready&) {
            return Captions{"Ready", size(cardBytes)};
          },
          [&](const TransferStatus::Queued&) {
            return Captions{"Waiting", size(cardBytes)};
          },
          [&](const TransferStatus::Verified&) {
            return Captions{"Verified on " + count(destinationCount, "drive"), ""};
          },
      },
      status.value);
}

// The handlers spell out their return type because std::visit needs the same one from each; a bare
// literal would give a const char*.
std::string status(const TransferStatus& status) {
  return std::visit(
      Overloaded{
          [](const TransferStatus::Copying& copying) -> std::string {
            // Bytes done above bytes total count as nothing left.
            std::int64_t left = copying.bytesDone >= copying.bytesTotal
                                    ? 0
                                    : copying.bytesTotal - copying.bytesDone;
            // Without a speed above 0, timeLeft returns nothing and the line falls back to
            // "Copying". With 900 of 1200 bytes done at 100 per second, it words 3 seconds.
            return timeLeft(left, copying.bytesPerSecond).value_or("Copying");
          },
          [](const TransferStatus::Verifying&) -> std::string { return "Verifying"; },
          [](const TransferStatus::Failed& failed) -> std::string { return failed.message; },
          [](const TransferStatus::Ready&) -> std::string { return ""; },
          [](const TransferStatus::Queued&) -> std::string { return "Queued"; },
          [](const TransferStatus::Verified&) -> std::string { return "Safe to format"; },
      },
      status.value);
}

std::optional<std::string> sidebarBadge(const TransferStatus& status) {
  return std::visit(
      Overloaded{
          [](const TransferStatus::Copying& copying) -> std::optional<std::string> {
            // The badge follows the status's fraction, not its byte counts.
            return percent(copying.fraction);
          },
          [](const TransferStatus::Verifying&) -> std::optional<std::string> {
            return "Verifying";
          },
          [](const TransferStatus::Queued&) -> std::optional<std::string> { return "Queued"; },
          [](const TransferStatus::Ready&) -> std::optional<std::string> { return std::nullopt; },
          [](const TransferStatus::Failed&) -> std::optional<std::string> { return std::nullopt; },
          [](const TransferStatus::Verified&) -> std::optional<std::string> {
            return std::nullopt;
          },
      },
      status.value);
}

std::string footer(std::int64_t bytesToCopy, const std::vector<std::string>& destinationNames,
                   const std::vector<Shortfall>& shortfalls) {
  if (!shortfalls.empty()) {
    std::vector<std::string> lines;
    for (const Shortfall& shortfall : shortfalls) lines.push_back(shortfall.message());
    return join(lines, ", ");
  }
  // Tested before the byte count, so with neither a drive nor anything to copy the user is asked
  // for a drive.
  if (destinationNames.empty()) return "Connect a destination drive";
  if (bytesToCopy < 1) return "Nothing to copy";
  std::string drives;
  // No names were handled above, so the default case means three or more.
  switch (destinationNames.size()) {
    case 1:
      drives = destinationNames.front();
      break;
    case 2:
      drives = "both drives";
      break;
    default:
      drives = "all drives";
      break;
  }
  // The claim of enough space rests on the empty shortfalls list, which the caller must have
  // worked out for these same bytes and drives.
  return size(bytesToCopy) + " to copy, enough space on " + drives;
}

}  // namespace ardentwick::TransferText
