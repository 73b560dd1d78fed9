/*
 * Rebuilds the cards offloaded earlier from a project's file records. cards() gathers the records
 * into groups in one pass, then fills in each group's file count and id, and sorts the result.
 * Unsafe names are not filtered out there: such a card is still listed, but folder() gives nothing
 * for it.
 */
#include "engine/offload/offload_history.h"

#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "engine/platform/error.h"
#include "engine/platform/paths.h"
#include "engine/platform/unicode.h"
#include "engine/project/layout.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

// Record sizes come off a drive: a sum beyond the 64-bit range stops at its end instead of
// wrapping.
std::int64_t saturatingAdd(std::int64_t total, std::int64_t size) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(total, size, &sum)) return sum;
  // A sum overflows only when both numbers have the same sign, so the sign of size tells which end
  // was passed.
  return size > 0 ? std::numeric_limits<std::int64_t>::max()
                  : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

Uuid OffloadedCard::stableId(MediaKind kind, const std::string& day, const std::string& camera,
                             const std::string& card) {
  // The separator keeps the fields apart: without it, day "1" with camera "23" and day "12" with
  // camera "3" would give the same text. Changing this text in any way changes the ids of all
  // cards.
  const std::string text =
      std::string(MediaKinds::toRaw(kind)) + '\x1f' + day + '\x1f' + camera + '\x1f' + card;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The copy below takes exactly 16 bytes, so any other length is refused along with a failed
  // digest.
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1 ||
      length != 16) {
    throw Error("MD5 is not available");
  }
  std::array<unsigned char, 16> bytes{};
  std::copy(digest, digest + 16, bytes.begin());
  return Uuid::fromBytes(bytes);
}

std::string OffloadedCard::title() const { return day + " \u203A " + camera + " \u203A " + card; }

bool OffloadedCard::hasSafeLocation() const {
  return paths::isSafeComponent(day) && paths::isSafeComponent(camera) &&
         paths::isSafeComponent(card);
}

std::optional<fs::path> OffloadedCard::folder(const fs::path& root) const {
  if (!hasSafeLocation()) return std::nullopt;
  return Layout::capturedRoot(root, kind) / day / camera / card;
}

namespace OffloadHistory {

std::vector<OffloadedCard> cards(const ProjectState& state) {
  using Key = std::tuple<MediaKind, std::string, std::string, std::string>;
  struct Group {
    OffloadedCard card;
    std::set<std::string> paths;
  };
  // Holds indexes into groups and not pointers, since push_back may move the groups. The vector
  // keeps them in the order of their first records, which the map alone would lose.
  std::map<Key, size_t> positions;
  std::vector<Group> groups;
  for (const FileRecord& record : state.records) {
    if (!record.kind) continue;
    // Names are compared exactly: "A-Cam" and "a-cam" make two cards.
    Key key{*record.kind, record.day, record.camera, record.card};
    // For a new key, groups.size() is the index its group is about to get, so the push_back below
    // must come before the group is used.
    auto [found, added] = positions.try_emplace(key, groups.size());
    if (added) {
      OffloadedCard card;
      card.kind = *record.kind;
      card.day = record.day;
      card.camera = record.camera;
      card.card = record.card;
      // The starting value for the "and" over the records below. A group is made only for a record
      // at hand, so no empty group can come out verified.
      card.verified = true;
      groups.push_back(Group{std::move(card), {}});
    }
    Group& group = groups[found->second];
    group.paths.insert(record.relativePath);
    group.card.bytes = saturatingAdd(group.card.bytes, record.size);
    group.card.verified = group.card.verified && record.verified;
  }

  std::vector<OffloadedCard> result;
  result.reserve(groups.size());
  for (Group& group : groups) {
    group.card.fileCount = static_cast<std::int64_t>(group.paths.size());
    group.card.id = OffloadedCard::stableId(group.card.kind, group.card.day, group.card.camera,
                                            group.card.card);
    result.push_back(std::move(group.card));
  }
  // Stable, so the halves of one card keep the order of their first records.
  std::stable_sort(result.begin(), result.end(),
                   [](const OffloadedCard& left, const OffloadedCard& right) {
                     // A difference in an earlier field decides at once; only equal days reach the
                     // cameras, and only equal cameras reach the cards.
                     if (int order = unicode::compare(left.day, right.day)) return order < 0;
                     if (int order = unicode::compare(left.camera, right.camera)) return order < 0;
                     return unicode::compare(left.card, right.card) < 0;
                   });
  return result;
}

}  // namespace OffloadHistory

}  // namespace ardentwick
