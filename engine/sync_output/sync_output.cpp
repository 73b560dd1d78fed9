/*
 * Writes the results of one day's sync to a set of project roots, and tells beforehand whether
 * doing so would lose clips. The write runs in two passes: the first builds each root's sequences,
 * manifest and report and swaps them in as a day folder, and the second stores a PDF beside those
 * that succeeded. The PDF has to wait because its warnings name the roots that failed in the first
 * pass. The shortfall check reads back the report that an earlier write left in the day folder, so
 * both must agree on its path and name.
 */
#include "engine/sync_output/sync_output.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>

#include "engine/platform/error.h"
#include "engine/platform/files.h"
#include "engine/platform/paths.h"
#include "engine/platform/uuid.h"
#include "engine/reports/report_writer.h"
#include "engine/sync/sync_inventory.h"
#include "engine/sync_output/interchange_writer.h"
#include "engine/sync_output/sync_records.h"
#include "engine/sync_output/sync_report.h"
#include "engine/sync_output/sync_report_pdf.h"

namespace ardentwick::SyncOutput {

namespace fs = std::filesystem;

namespace {

// Handlers are tried in order, so PosixError stands ahead of the general clause to have its detail
// used. The pointer must not be null, which holds when it is taken inside a catch block.
std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const PosixError& caught) {
    return caught.detail();
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (...) {
    return "Unknown error";
  }
}

// The clips a report counts, when its counts add up: none below 0, no overflow, and as many
// at the end as it lists.
std::optional<std::int64_t> clipsIn(const SyncReport& report) {
  std::int64_t clips = 0;
  std::int64_t atEnd = 0;
  // With groups of timecode 5, waveform 3, at end 1 and timecode 2, waveform 0, at end 1, the
  // total is 12 clips and the report must list exactly 2 end items; any other number makes it
  // count as unusable.
  for (const auto& [group, counts] : report.counts) {
    for (const std::int64_t count : {counts.timecode, counts.waveform, counts.atEnd}) {
      if (count < 0 || __builtin_add_overflow(clips, count, &clips)) return std::nullopt;
    }
    atEnd += counts.atEnd;  // no overflow: at most `clips`
  }
  if (atEnd != static_cast<std::int64_t>(report.endItems.size())) return std::nullopt;
  return clips;
}

// Splits the audio names by mute flag while keeping the layout's order within each list. Video
// tracks all go into one list, whatever their flag.
SyncManifest::TrackNames trackNames(const InterchangeWriter::Layout& layout) {
  SyncManifest::TrackNames names;
  for (const InterchangeWriter::Track& track : layout.video) names.video.push_back(track.name);
  for (const InterchangeWriter::Track& track : layout.audio) {
    (track.muted ? names.mutedAudio : names.audio).push_back(track.name);
  }
  return names;
}

}  // namespace

const Logger& log() {
  static const Logger logger("sync-output");
  return logger;
}

SyncManifest manifest(const SyncTimeline& timeline, std::string_view projectName,
                      std::string_view syncID, Date now, bool hasMulticam) {
  SyncManifest made;
  made.syncID = std::string(syncID);
  made.day = timeline.day;
  made.rate = FrameRates::label(timeline.rate);
  // Stored to the second.
  made.createdAt = std::chrono::floor<std::chrono::seconds>(now);
  made.sequences = {InterchangeWriter::sequenceName(projectName, timeline.day, "Synced")};
  made.interchange = {"Synced.xml"};
  // The layouts are computed again here from the timeline, so the names match the written
  // documents only while both come from the same layout functions.
  made.tracks["synced"] = trackNames(InterchangeWriter::syncedLayout(timeline));
  made.bins["synced"] = "04_Sequences/01_Synced";
  if (hasMulticam) {
    made.sequences.push_back(
        InterchangeWriter::sequenceName(projectName, timeline.day, "Multicam"));
    made.interchange.push_back("Multicam.xml");
    made.tracks["multicam"] = trackNames(InterchangeWriter::multicamLayout(timeline));
    made.bins["multicam"] = "04_Sequences/03_Multicam";
  }
  return made;
}

SyncTimeline rebased(const SyncTimeline& timeline, const fs::path& root) {
  SyncTimeline moved = timeline;
  for (SyncPlacement& placement : moved.placements) {
    const std::string& id = placement.clip.id;
    // An id is treated as a path relative to the project root: "A/b.mov" under "/mnt/x" becomes
    // "/mnt/x/A/b.mov". Clips with an empty or absolute id keep the url they have, since there is
    // nothing to join to the root.
    if (id.empty() || id.front() == '/') continue;
    placement.clip.url = root / id;
  }
  return moved;
}

std::string keptEarlierSync(std::string_view driveName) {
  return "\u201c" + std::string(driveName) +
         "\u201d keeps its earlier sync of this day: this sync couldn't be saved there.";
}

Outcome write(const SyncResult& result, std::string_view projectName,
              const std::vector<fs::path>& roots, FrameSize frameSize, Date now,
              const BeforeSwap& beforeSwap, const Seams& seams, const DriveNames& names) {
  FileCalls& calls = *seams.calls;
  const SyncTimeline& timeline = result.timeline;
  const std::string syncID = Uuid::random().text();
  const bool hasMulticam = !InterchangeWriter::multicamLayout(timeline).video.empty();
  // Built once from the timeline before any rebasing, so every drive receives the same manifest,
  // with one sync ID shared by the manifests and the sequence documents.
  const SyncManifest written = manifest(timeline, projectName, syncID, now, hasMulticam);
  const SyncReport report = SyncReport::of(result);
  const std::string label = dayLabel(timeline.day);

  // The day folders first: the report that goes beside them must know which drives kept their
  // earlier sync.
  struct Drive {
    fs::path root;
    std::optional<fs::path> day;  // put in place
  };
  std::vector<Drive> drives;
  Outcome outcome;
  for (const fs::path& root : roots) {
    if (!files::isFolderFollowing(root, calls)) continue;
    Drive& drive = drives.emplace_back(Drive{root, std::nullopt});
    try {
      ensureDirectories(root, {"00_Docs", ".qova-offload", "sync"}, calls);
      // The documents hold media paths, so they are made anew for each drive from a timeline
      // pointing at that drive's own copies.
      const SyncTimeline here = rebased(timeline, root);
      const std::string synced =
          InterchangeWriter::sequenceName(projectName, timeline.day, "Synced");
      std::vector<DayFile> files = {
          {"Synced.xml", InterchangeWriter::document(InterchangeWriter::syncedLayout(here), here,
                                                     synced, frameSize, syncID, seams.volumes)}};
      InterchangeWriter::Layout multicam = InterchangeWriter::multicamLayout(here);
      if (!multicam.video.empty()) {
        files.push_back({"Multicam.xml",
                         InterchangeWriter::document(
                             multicam, here,
                             InterchangeWriter::sequenceName(projectName, timeline.day, "Multicam"),
                             frameSize, syncID, seams.volumes)});
      }
      files.push_back({"manifest.json", written.encoded()});
      files.push_back({reportFile, report.encoded()});
      // Set only once the swap has returned; a failure in any earlier step leaves it empty, and
      // the second pass then passes this drive over.
      drive.day =
          replaceDay(root / "00_Docs" / ".qova-offload" / "sync", label, files, beforeSwap, calls);
      outcome.saved.push_back(root);
    } catch (...) {
      log().error("Sync output failed in " + root.string() + ": " +
                  describe(std::current_exception()));
      outcome.failed.push_back(root);
    }
  }

  // A drive that kept its earlier sync keeps the report that describes it; the report on the
  // others names it.
  SyncReport shown = report;
  // These warnings go only into the copy used for the PDF. The report.json files were already
  // written in the first pass and do not carry them.
  std::vector<std::string> kept;
  for (const fs::path& root : outcome.failed) {
    auto name = names.find(root);
    kept.push_back(keptEarlierSync(
        name != names.end() ? name->second : paths::standardize(root).filename().string()));
  }
  shown.warnings.insert(shown.warnings.begin(), kept.begin(), kept.end());
  // Stays empty when rendering fails. The day folders already in place are still listed in the
  // outcome, just without PDFs.
  std::optional<std::string> pdf;
  try {
    pdf = SyncReportPDF::render(shown, projectName, now);
  } catch (...) {
    log().error("Sync report render failed: " + describe(std::current_exception()));
  }
  const std::string pdfName = std::string(projectName) + " " + label + " Sync " +
                              stamp("%Y-%m-%d %H%M", now, false) + ".pdf";

  for (const Drive& drive : drives) {
    if (!drive.day) continue;
    outcome.files.push_back(*drive.day);
    if (!pdf) continue;
    const fs::path& root = drive.root;
    try {
      const fs::path reports = root / "00_Docs" / "Offload Reports";
      // The project name comes off a drive: it must not lead the file elsewhere.
      if (!paths::isSafeComponent(pdfName)) throw PosixError("open", reports / pdfName, EINVAL);
      ensureDirectories(root, {"00_Docs", "Offload Reports"}, calls);
      outcome.files.push_back(ReportWriter::storeNew(reports, pdfName, *pdf, calls));
    } catch (...) {
      log().error("Sync report failed in " + root.string() + ": " +
                  describe(std::current_exception()));
    }
  }
  return outcome;
}

// Yields a value when the write would lose clips and nothing when it may go ahead. Compares the
// clips found now with two references, the project record and the earlier reports on the roots,
// which are weighed differently at the end.
std::optional<Shortfall> shortfall(const SyncResult& result, const ProjectState& state,
                                   const std::vector<fs::path>& roots, FileCalls& calls) {
  const std::string& day = result.timeline.day;
  Shortfall counted;
  counted.found = static_cast<std::int64_t>(result.timeline.placements.size());
  const std::int64_t recorded = SyncInventory::recordedClips(day, state);
  counted.expected = recorded;

  // An earlier report of the day reads up to what a report of these clips, or of the
  // record's, can hold.
  SyncInventory::Scan scanned;
  for (const SyncPlacement& placement : result.timeline.placements) {
    scanned.clips.push_back(placement.clip);
  }
  scanned.skipped = result.skipped;
  const std::map<std::string, size_t> recordedBytes = SyncRecords::recordedDayBytes(state);
  auto ofDay = recordedBytes.find(day);
  // Sums both bounds, because the earlier report may describe clips that are in the record but
  // absent from this result, or the reverse. A day without a record adds 0.
  const size_t largest =
      SyncRecords::maxRecordBytes(scanned) + (ofDay != recordedBytes.end() ? ofDay->second : 0);

  std::int64_t held = 0;
  const std::string label = dayLabel(day);
  for (const fs::path& root : roots) {
    const fs::path file = root / "00_Docs" / ".qova-offload" / "sync" / label / reportFile;
    std::optional<std::int64_t> clips;
    try {
      clips = clipsIn(SyncReport::decoded(files::readFile(file, largest, calls)));
    } catch (const std::exception&) {
      continue;  // none there, or none that reads
    }
    // The roots may hold different earlier syncs, so the largest count stands for them all. It
    // stays 0 when no report is usable, and then cannot cause a shortfall.
    if (clips) held = std::max(held, *clips);
  }
  counted.expected = std::max(counted.expected, held);
  // Finding fewer clips than the record lists is tolerated unless none are found, while falling
  // below an earlier sync never is. With 10 recorded and 8 held, finding 8 passes, but finding 7
  // returns found 7 and expected 10.
  const bool noneOfTheRecorded = recorded > 0 && counted.found == 0;
  if (noneOfTheRecorded || counted.found < held) return counted;
  return std::nullopt;
}

}  // namespace ardentwick::SyncOutput
