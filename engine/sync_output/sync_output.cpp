#include "engine/sync_output/sync_output.h"

#include <cerrno>
#include <exception>
#include <optional>

#include "engine/platform/error.h"
#include "engine/platform/files.h"
#include "engine/platform/paths.h"
#include "engine/platform/uuid.h"
#include "engine/reports/report_writer.h"
#include "engine/sync_output/interchange_writer.h"
#include "engine/sync_output/sync_report.h"
#include "engine/sync_output/sync_report_pdf.h"

namespace ardentwick::SyncOutput {

namespace fs = std::filesystem;

namespace {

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
    if (id.empty() || id.front() == '/') continue;
    placement.clip.url = root / id;
  }
  return moved;
}

Outcome write(const SyncResult& result, std::string_view projectName,
              const std::vector<fs::path>& roots, FrameSize frameSize, Date now,
              const BeforeSwap& beforeSwap, const Seams& seams) {
  FileCalls& calls = *seams.calls;
  const SyncTimeline& timeline = result.timeline;
  const std::string syncID = Uuid::random().text();
  const bool hasMulticam = !InterchangeWriter::multicamLayout(timeline).video.empty();
  const SyncManifest written = manifest(timeline, projectName, syncID, now, hasMulticam);
  const SyncReport report = SyncReport::of(result);

  std::optional<std::string> pdf;
  try {
    pdf = SyncReportPDF::render(report, projectName, now);
  } catch (...) {
    log().error("Sync report render failed: " + describe(std::current_exception()));
  }
  const std::string label = dayLabel(timeline.day);
  const std::string pdfName = std::string(projectName) + " " + label + " Sync " +
                              stamp("%Y-%m-%d %H%M", now, false) + ".pdf";

  Outcome outcome;
  for (const fs::path& root : roots) {
    if (!files::isFolderFollowing(root, calls)) continue;
    try {
      ensureDirectories(root, {"00_Docs", ".qova-offload", "sync"}, calls);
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
      const fs::path day =
          replaceDay(root / "00_Docs" / ".qova-offload" / "sync", label, files, beforeSwap, calls);
      outcome.files.push_back(day);
      outcome.saved.push_back(root);
    } catch (...) {
      log().error("Sync output failed in " + root.string() + ": " +
                  describe(std::current_exception()));
      outcome.failed.push_back(root);
    }
    if (!pdf) continue;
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

}  // namespace ardentwick::SyncOutput
