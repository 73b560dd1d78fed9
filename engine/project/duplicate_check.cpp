/*
 * Decides which files of a card are already backed up, by matching them with a project's file
 * records and, when destinations are given, by looking for the copies on the drives. Paths are
 * turned into NFC keys to find candidate records, which must then agree in size and date. Compare
 * gets two slices from a RecordLookup, one of verified records and one of records with copies, and
 * sorts the files into a DuplicateReport. That report can then word a message or rewrite a copy
 * job, which looks for the copies again. The indexes hold pointers into the caller's record list,
 * so the list must not change while one is in use.
 */
#include "engine/project/duplicate_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <set>
#include <string_view>
#include <tuple>

#include "engine/media/photo_files.h"
#include "engine/platform/paths.h"
#include "engine/platform/unicode.h"
#include "engine/project/layout.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

// Filesystems that keep times to two seconds (FAT) still match.
constexpr std::chrono::microseconds kDateTolerance{2'000'000};

// The whole text must be hexadecimal digits: "00ff" gives 255, while "0x1f" stops at the x and
// gives none. Empty text and values beyond 64 bits give none too.
std::optional<std::uint64_t> parseHash(const std::string& text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value, 16);
  if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

bool sameDateWithinTolerance(Date left, Date right) {
  // Subtracts the earlier date from the later, so the order of the arguments does not matter. A
  // gap of exactly two seconds still matches.
  auto apart = left > right ? left - right : right - left;
  return apart <= kDateTolerance;
}

// NFC leaves ASCII as it is; most names are ASCII and need no text of their own.
bool isAscii(std::string_view text) {
  // Where char is signed, bytes from 0x80 up are negative and would pass the test without the
  // cast.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Stored keys and looked-up paths must both go through here, or a name written composed on one
// side and decomposed on the other would not meet. Letter case is kept.
std::string nfcKey(std::string_view path) {
  return isAscii(path) ? std::string(path) : unicode::nfc(path);
}

void appendMatching(const SourceFile& file, const DuplicateCheck::RecordIndex& index,
                    const std::string& path, std::vector<const FileRecord*>& result) {
  // One path can have several records, for instance from cards that reuse file names, so size and
  // date pick among them.
  auto found = index.find(nfcKey(path));
  if (found == index.end()) return;
  for (const FileRecord* record : found->second) {
    if (record->size == file.size && sameDateWithinTolerance(record->modified, file.modified)) {
      result.push_back(record);
    }
  }
}

// Day, camera and card are the folder names of the layout's form.
bool hasSafePlace(const FileRecord& record) {
  return paths::isDayFolderName(record.day) && paths::isSafeComponent(record.camera) &&
         paths::isCardFolderName(record.card);
}

bool isMedia(const std::string& path) {
  return MediaExtensions::isMediaFile(path) || PhotoFiles::isPhoto(path);
}

}  // namespace

namespace DuplicateCheck {

Drives::Drives(std::vector<fs::path> roots) : roots(std::move(roots)) {
  // The parameter hides the member and has been moved from by now, hence this->roots.
  // identities[i] must stay the text for roots[i], as existingCopy reads both by one position.
  identities.reserve(this->roots.size());
  for (const fs::path& root : this->roots) identities.push_back(DestinationIdentity::of(root));
}

RecordIndex index(const std::vector<FileRecord>& records) {
  RecordIndex result;
  for (const FileRecord& record : records) {
    // The loop variable is a reference, so the address stored is that of the caller's record and
    // not of a temporary.
    if (record.verified) result[nfcKey(record.relativePath)].push_back(&record);
  }
  return result;
}

RecordIndex copiesIndex(const std::vector<FileRecord>& records) {
  RecordIndex result;
  for (const FileRecord& record : records) {
    if (record.kind && record.copies && !record.copies->empty()) {
      result[nfcKey(record.relativePath)].push_back(&record);
    }
  }
  return result;
}

void RecordLookup::update(const std::vector<FileRecord>& records) {
  // The last record taken in still standing where it was, the list has only grown.
  bool grown = records.size() >= m_indexed;
  // Both tests guard the read below: a shorter list would be read past its end, and with nothing
  // indexed m_indexed - 1 would wrap around.
  if (grown && m_indexed > 0) {
    const std::string& last = records[m_indexed - 1].relativePath;
    auto found = m_positions.find(nfcKey(last));
    // Positions are added in ascending order, so the last record taken in must be at the back of
    // its path's list.
    grown = found != m_positions.end() && !found->second.empty() &&
            found->second.back() == m_indexed - 1;
  }
  if (!grown) {
    m_positions.clear();
    m_indexed = 0;
  }
  // With 3 records indexed and 5 in the list, only positions 3 and 4 are added. The loop leaves
  // m_indexed equal to the list's size.
  for (; m_indexed < records.size(); ++m_indexed) {
    m_positions[nfcKey(records[m_indexed].relativePath)].push_back(m_indexed);
  }
}

// Positions are kept for all records whatever their state, and keep is asked at each call. That is
// how a record verified since the last call is found without indexing it again.
template <typename Keep>
RecordIndex RecordLookup::slice(const std::vector<SourceFile>& files, const std::string& pathPrefix,
                                const std::vector<FileRecord>& records, Keep keep) {
  // Must come before any position is used, since positions left from a longer list could point
  // past the end of this one.
  update(records);
  RecordIndex result;
  auto take = [&](const std::string& path) {
    std::string key = nfcKey(path);
    // Two files, or a plain and a prefixed path, can share a key; its records need gathering only
    // once.
    if (result.contains(key)) return;
    auto found = m_positions.find(key);
    if (found == m_positions.end()) return;
    std::vector<const FileRecord*> kept;
    for (size_t position : found->second) {
      const FileRecord& record = records[position];
      // A record replaced in place under another name is never taken for this one.
      if (nfcKey(record.relativePath) == found->first && keep(record)) kept.push_back(&record);
    }
    if (!kept.empty()) result.emplace(std::move(key), std::move(kept));
  };
  for (const SourceFile& file : files) {
    take(file.relativePath);
    // The source may be a folder inside the volume while the record's path starts at the volume:
    // with prefix "DCIM/100CANON", "A.JPG" is also looked up as "DCIM/100CANON/A.JPG".
    if (!pathPrefix.empty()) take(pathPrefix + "/" + file.relativePath);
  }
  return result;
}

RecordIndex RecordLookup::verifiedFor(const std::vector<SourceFile>& files,
                                      const std::string& pathPrefix,
                                      const std::vector<FileRecord>& records) {
  return slice(files, pathPrefix, records,
               [](const FileRecord& record) { return record.verified; });
}

RecordIndex RecordLookup::copiesFor(const std::vector<SourceFile>& files,
                                    const std::string& pathPrefix,
                                    const std::vector<FileRecord>& records) {
  return slice(files, pathPrefix, records, [](const FileRecord& record) {
    return record.kind && record.copies && !record.copies->empty();
  });
}

std::string pathPrefix(const fs::path& root, const std::optional<fs::path>& volume) {
  if (!volume) return "";
  const std::vector<std::string> volumePieces = paths::components(paths::standardize(*volume));
  const std::vector<std::string> rootPieces = paths::components(paths::standardize(root));
  // The size test also keeps std::equal from reading past the end of rootPieces. Whole components
  // are compared, so a volume "card" is not taken as the start of "card2".
  if (volumePieces.size() >= rootPieces.size() ||
      !std::equal(volumePieces.begin(), volumePieces.end(), rootPieces.begin())) {
    return "";
  }
  std::string prefix;
  for (size_t i = volumePieces.size(); i < rootPieces.size(); ++i) {
    if (!prefix.empty()) prefix.push_back('/');
    prefix += rootPieces[i];
  }
  return prefix;
}

std::vector<const FileRecord*> matches(const SourceFile& file, const RecordIndex& index,
                                       const std::string& pathPrefix) {
  std::vector<const FileRecord*> result;
  // Records of the plain path come first, and compare takes the first one with a usable place for
  // the card's earlier location. The two paths differ, so no record is listed twice.
  appendMatching(file, index, file.relativePath, result);
  if (!pathPrefix.empty())
    appendMatching(file, index, pathPrefix + "/" + file.relativePath, result);
  return result;
}

std::optional<ExistingCopy> existingCopy(const SourceFile& file, const RecordIndex& copiesIndex,
                                         const std::string& pathPrefix, const Drives& drives,
                                         FileCalls& calls) {
  // Per hash, each drive holding it and the first place found there.
  std::map<std::uint64_t, std::map<int, fs::path>> drivesByHash;
  for (const FileRecord* record : matches(file, copiesIndex, pathPrefix)) {
    // Without a readable hash a record cannot be grouped with others, so it is passed over.
    std::optional<std::uint64_t> hash = parseHash(record->xxh64);
    if (!hash || !record->copies) continue;
    for (size_t i = 0; i < drives.roots.size(); ++i) {
      const std::vector<std::string>& copies = *record->copies;
      // A file lying at the right place does not count unless the record names this drive among
      // its copies.
      if (std::find(copies.begin(), copies.end(), drives.identities[i]) == copies.end()) continue;
      // None for a record without a kind or with a name that could leave its folder.
      std::optional<fs::path> place = record->location(drives.roots[i]);
      if (!place) continue;
      struct stat info {};
      // Any failure, such as a missing file or a drive that is gone, means no copy here. As lstat
      // does not follow links, a link at the place fails the regular file test below.
      if (calls.lstat(place->string(), &info) != 0) continue;
      if (S_ISREG(info.st_mode) && info.st_size == record->size) {
        // emplace keeps the place already found when a second record gives the same hash on the
        // same drive.
        drivesByHash[*hash].emplace(static_cast<int>(i), *place);
      }
    }
  }
  std::optional<ExistingCopy> best;
  // Ascending hashes, so the first of the largest count is the smaller hash.
  for (const auto& [hash, places] : drivesByHash) {
    // The comparison is strict to keep the earlier hash on a tie: with hash 0x10 on drives 0 and 1
    // and hash 0x20 on drives 1 and 2, 0x10 stays.
    if (!best || places.size() > best->destinations.size()) {
      best = ExistingCopy{hash, {}, places};
      for (const auto& [position, place] : places) best->destinations.insert(position);
    }
  }
  return best;
}

std::optional<std::string> location(const std::vector<const FileRecord*>& records) {
  // Day, camera and card; equal keys are equal after canonical composition.
  using Key = std::tuple<std::string, std::string, std::string>;
  std::map<Key, int> counts;
  for (const FileRecord* record : records) {
    // A place that is not a safe folder name of the layout's form names no folder at all.
    if (!hasSafePlace(*record)) continue;
    // Counting by NFC lets two spellings of the same folder names add up to one place.
    ++counts[{unicode::nfc(record->day), unicode::nfc(record->camera), unicode::nfc(record->card)}];
  }
  // Settles ties by unicode::compare, on day, then camera, then card, rather than by the map's own
  // string order.
  auto smaller = [](const Key& left, const Key& right) {
    if (int order = unicode::compare(std::get<0>(left), std::get<0>(right)); order != 0) {
      return order < 0;
    }
    if (int order = unicode::compare(std::get<1>(left), std::get<1>(right)); order != 0) {
      return order < 0;
    }
    return unicode::compare(std::get<2>(left), std::get<2>(right)) < 0;
  };
  // Points into counts, which is not changed after this.
  const std::pair<const Key, int>* best = nullptr;
  for (const auto& entry : counts) {
    if (!best || entry.second > best->second ||
        (entry.second == best->second && smaller(entry.first, best->first))) {
      best = &entry;
    }
  }
  if (!best) return std::nullopt;
  const auto& [day, camera, card] = best->first;
  // Shows the day only up to its first underscore, so "Day03_x" becomes "Day03"; without an
  // underscore the whole name stays. Days that differ after the underscore were still counted
  // apart.
  return day.substr(0, day.find('_')) + ", " + camera + ", " + card;
}

DuplicateReport compare(const std::vector<SourceFile>& files,
                        const std::vector<FileRecord>& records, const std::string& pathPrefix,
                        const std::optional<std::vector<fs::path>>& destinations,
                        FileCalls& calls) {
  // This lookup lives for one call, so all records are indexed each time. The report keeps no
  // pointers into it or the records.
  RecordLookup lookup;
  return compare(files, records, lookup, pathPrefix, destinations, calls);
}

DuplicateReport compare(const std::vector<SourceFile>& files,
                        const std::vector<FileRecord>& records, RecordLookup& lookup,
                        const std::string& pathPrefix,
                        const std::optional<std::vector<fs::path>>& destinations,
                        FileCalls& calls) {
  const RecordIndex verified = lookup.verifiedFor(files, pathPrefix, records);
  std::optional<Drives> drives;
  RecordIndex withCopies;
  std::set<int> everyDrive;
  // No destinations and an empty list differ: without any, a verified match is enough, while with
  // an empty list no file counts as backed up.
  if (destinations) {
    drives.emplace(*destinations);
    withCopies = lookup.copiesFor(files, pathPrefix, records);
    for (size_t i = 0; i < destinations->size(); ++i) everyDrive.insert(static_cast<int>(i));
  }

  DuplicateReport report;
  report.pathPrefix = pathPrefix;
  std::vector<const FileRecord*> remembered;
  for (const SourceFile& file : files) {
    std::vector<const FileRecord*> found = matches(file, verified, pathPrefix);
    auto named = std::find_if(found.begin(), found.end(),
                              [](const FileRecord* record) { return hasSafePlace(*record); });
    // Adds at most one record per file, so a file with many records weighs no more than another in
    // the choice of location.
    if (named != found.end()) remembered.push_back(*named);
    bool backedUp = false;
    if (drives) {
      if (!everyDrive.empty()) {
        std::optional<ExistingCopy> copy =
            existingCopy(file, withCopies, pathPrefix, *drives, calls);
        // Testing the winner is enough, as a hash present on all drives has the largest possible
        // count. With two drives, one hash on drive 0 and another on drive 1 leave the file new.
        backedUp = copy && copy->destinations == everyDrive;
      }
    } else {
      backedUp = !found.empty();
    }
    (backedUp ? report.already : report.newFiles).push_back(file);
  }
  report.previousLocation = location(remembered);
  return report;
}

}  // namespace DuplicateCheck

bool DuplicateReport::hasDuplicates() const {
  return !already.empty() || previousLocation.has_value();
}

std::string DuplicateReport::message() const {
  int alreadyCount = 0;
  int newCount = 0;
  bool allPhotos = true;
  for (const auto* list : {&already, &newFiles}) {
    for (const SourceFile& file : *list) {
      // Other files are not counted, so the numbers can be smaller than the lists.
      if (!isMedia(file.relativePath)) continue;
      (list == &already ? alreadyCount : newCount) += 1;
      if (!PhotoFiles::isPhoto(file.relativePath)) allPhotos = false;
    }
  }
  // A mix of photos and other media is called clips, and so is a card with no media, which reads
  // "0 clips".
  const std::string noun = alreadyCount + newCount >= 1 && allPhotos ? "photo" : "clip";
  const std::string alreadyPart = alreadyCount == 1
                                      ? "1 " + noun + " that was"
                                      : std::to_string(alreadyCount) + " " + noun + "s that were";
  const std::string newPart =
      newCount == 1 ? "1 " + noun + " is" : std::to_string(newCount) + " " + noun + "s are";
  const std::string locationPart = previousLocation ? " (" + *previousLocation + ")" : "";
  return "This card has " + alreadyPart + " already backed up" + locationPart + ". " + newPart +
         " new.";
}

CopyJob DuplicateReport::newOnlyJob(const CopyJob& base, const std::vector<FileRecord>& records,
                                    FileCalls& calls) const {
  std::vector<fs::path> roots;
  roots.reserve(base.destinations.size());
  for (const fs::path& cardFolder : base.destinations) {
    // Destinations are card folders, but a record's place is worked out from the project root.
    // Keeping their order makes a drive position in ExistingCopy stand for the same entry of
    // base.destinations.
    roots.push_back(Layout::projectRoot(cardFolder));
  }
  const DuplicateCheck::Drives drives(std::move(roots));
  const DuplicateCheck::RecordIndex withCopies = DuplicateCheck::copiesIndex(records);

  std::map<std::string, ExistingCopy> existing;
  for (const SourceFile& file : base.files) {
    if (std::optional<ExistingCopy> copy =
            DuplicateCheck::existingCopy(file, withCopies, pathPrefix, drives, calls)) {
      // A copy on only some of the drives is entered as well, with the positions where it was
      // found. The key is the path as the file has it, not its NFC form.
      existing[file.relativePath] = std::move(*copy);
    }
  }

  std::vector<SourceFile> files = base.files;
  unicode::sortByName(
      files, [](const SourceFile& file) -> const std::string& { return file.relativePath; });
  CopyJob job(base.sourceRoot, std::move(files), base.destinations, std::move(existing),
              base.resume);
  job.sourceIdentity = base.sourceIdentity;
  return job;
}

}  // namespace ardentwick
