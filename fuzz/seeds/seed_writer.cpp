// Writes the seeds that the project's own writers make: a project record, a resume marker and
// a settings file with recent projects, each as the application would leave it on a drive or
// in the user's folder; a sync manifest and report; an editor template project, plain and
// gzipped; and LTC sound from libltc's encoder. fuzz/make-seeds runs it; the seeds
// are kept under fuzz/corpus/.
//
//   fuzz_seed_writer <corpus folder>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <ltc.h>
#include <zlib.h>

#include <QString>

#include "app/services/app_settings.h"
#include "app/services/recent_projects.h"
#include "app/services/settings_store.h"
#include "engine/media/source_file.h"
#include "engine/offload/unfinished_cards.h"
#include "engine/platform/date.h"
#include "engine/project/project_store.h"
#include "engine/sync_output/sync_manifest.h"
#include "engine/sync_output/sync_report.h"

using namespace ardentwick;
namespace fs = std::filesystem;

namespace {

// The parse result is dereferenced without a test, so the text must be one the parser accepts; the
// callers pass literals.
Date at(const char* text) { return *dates::parseIso8601(text); }

std::string readAll(const fs::path& path) {
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an
  // empty string, with no exception.
  std::ifstream input(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
}

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream output(path, std::ios::binary | std::ios::trunc);
  output.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!output.good()) throw std::runtime_error("cannot write " + path.string());
}

std::string projectRecord() {
  // The last two arguments vary between the records: a media kind with a list, a kind without a
  // list, and neither, so the encoder is given optional values both present and absent.
  std::vector<FileRecord> records = {
      FileRecord("PRIVATE/M4ROOT/CLIP/C0001.MP4", 104857600, at("2024-05-01T09:30:15.250Z"),
                 "9f2c4b1a0e3d5c77", "Day01_2024-05-01", "A-Cam", "Card01", true, MediaKind::video,
                 std::vector<std::string>{"5D3C1E2A-0B4F-4C1D-9E8F-112233445566:/Projects/Job"}),
      FileRecord("ZOOM0001.WAV", 5760044, at("2024-05-01T09:31:00.000Z"), "00ff00ff00ff00ff",
                 "Day01_2024-05-01", "Audio-F8n", "Card01", false, MediaKind::audio, std::nullopt),
      FileRecord("DCIM/100MSDCF/DSC00001.ARW", 25000000, at("2024-05-02T18:00:00.125Z"),
                 "0123456789abcdef", "Day02_2024-05-02", "B-Cam", "Card03", true, std::nullopt,
                 std::nullopt),
  };
  ProjectState state("2024-05-01_Job", at("2024-05-01T08:00:00.000Z"),
                     at("2024-05-02T19:00:00.500Z"), BackupScope::wholeProject,
                     {{"Sony FX3", "A"}, {"Sony A7S III", "B"}}, std::move(records));
  return ProjectStore::encode(state);
}

std::string marker(const fs::path& scratch) {
  const fs::path root = scratch / "Job";
  // The folder names repeat what the plan below is given: day 3 on 2024-05-03, A-Cam and Card02.
  const fs::path card = root / "01_Footage/01_Captured/Day03_2024-05-03/A-Cam/Card02";
  fs::create_directories(card);
  const std::vector<SourceFile> files = {
      SourceFile{"PRIVATE/M4ROOT/CLIP/C0001.MP4", 1000, at("2024-05-03T10:00:00Z")},
      SourceFile{"PRIVATE/M4ROOT/CLIP/C0001M01.XML", 900, at("2024-05-03T10:00:00Z")},
  };
  const CardPlan plan(Layout::DayFolder{3, "2024-05-03"}, "A-Cam", "Card02", {card},
                      MediaKind::video);
  // mark() has to run before the read below, which expects the marker on disk under the plan's
  // media kind.
  UnfinishedCards::mark(card, UnfinishedCards::fingerprint(files), plan);
  return readAll(UnfinishedCards::markerURL(card, MediaKind::video));
}

std::string settings(const fs::path& scratch) {
  const fs::path file = scratch / "Ardentwick" / "settings.json";
  // One store is shared by the settings and the recent projects, so both sets of values end up in
  // the same file.
  auto store = std::make_shared<SettingsStore>(file);
  {
    AppSettings applied(store);
    applied.setTemplatePath(QStringLiteral("/home/crew/Templates/Job Template"));
    applied.setMaxConcurrent(3);
    applied.setJobPrefix(QStringLiteral("JOB"));
    applied.setLastJobNumber(41);
  }
  RecentProjects recent(store);
  recent.add(QStringLiteral("2024-05-01_Job"),
             {"/media/crew/SSD1/2024-05-01_Job", "/media/crew/SSD2/2024-05-01_Job"},
             at("2024-05-01T08:00:00Z"));
  recent.add(QStringLiteral("Commercial"), {"/mnt/raid/Commercial"}, at("2024-06-10T12:00:00Z"));
  // The store and the recent projects are still alive here, so the text holds what had reached the
  // disk by then, not anything left for a destructor.
  return readAll(file);
}

std::string syncManifest() {
  SyncManifest manifest;
  manifest.syncID = "0F8E4C2A-9B1D-4E3F-8A7C-6D5B4A392817";
  manifest.day = "Day01_2024-05-01";
  manifest.rate = "23.976";
  manifest.createdAt = at("2024-05-01T20:15:00Z");
  manifest.sequences = {"Day01_2024-05-01 Synced", "Day01_2024-05-01 Multicam"};
  manifest.interchange = {"Day01_2024-05-01_Synced.xml", "Day01_2024-05-01_Multicam.xml"};
  manifest.tracks["synced"] = {{"A-Cam", "B-Cam"}, {"F8n 1", "F8n 2"}, {"A-Cam Audio"}};
  // Unlike the synced entry, this one leaves its third list empty.
  manifest.tracks["multicam"] = {{"Multicam"}, {"F8n 1"}, {}};
  manifest.bins = {{"synced", "Synced"}, {"multicam", "Multicam"}};
  return manifest.encoded();
}

std::string syncReport() {
  SyncReport report;
  report.day = "Day01_2024-05-01";
  report.rate = "25";
  report.reference = "F8n";
  report.counts = {{"A-Cam", {12, 3, 1}}, {"F8n", {14, 0, 0}}};
  report.endItems = {{"A-Cam/Card01/C0007.MP4", EndReason::uncertainMatch}};
  report.warnings = {"B-Cam has no timecode"};
  report.unverified = {"A-Cam/Card01/C0003.MP4"};
  report.skipped = {"A-Cam/Card01/C0001M01.XML"};
  return report.encoded();
}

// A record the decoder must judge as a whole: keys given twice (the last counts), the records
// given twice, and a key nobody reads nesting deep.
std::string repeatedKeysRecord() {
  // The first name is a number and the first records list holds an object without keys, so a
  // decoder that judged a value before seeing its repeat would meet a wrong type or an empty
  // record. Within the full record, copies is a list and then null, and size is 1 and then 2.
  return R"({"backupScope":"wholeProject","cameraAssignments":{"X":"A","X":"B"},)"
         R"("createdAt":"2024-05-01T00:00:00Z","name":7,"records":[{}],"name":"Show",)"
         R"("records":[{"camera":"A-Cam","card":"Card01","copies":["a","b"],"copies":null,)"
         R"("day":"Day01_2024-05-01","modified":"2024-05-01T09:30:15Z","relativePath":"a.mov",)"
         R"("size":1,"size":2,"verified":true,"xxh64":"00f1e2d3c4b5a697"}],"schemaVersion":1,)"
         R"("updatedAt":"2024-05-01T00:00:00Z","x":[[[[[[[[[[[[[[1]]]]]]]]]]]]]]})";
}

// An editor project whose "Sequence Template" is 23.976 fps, 1920 × 1080.
std::string templateProject() {
  // The sequence itself holds no rate or size: its Second element refers by ObjectRef 7 to the
  // VideoTrackGroup with ObjectID 7, where FrameRate and FrameRect stand. The two numbers must
  // stay equal.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<PremiereData Version=\"3\">\n"
         "  <VideoTrackGroup ObjectID=\"7\" ClassID=\"v\" Version=\"9\">\n"
         "    <TrackGroup Version=\"1\">\n      <FrameRate>10594584000</FrameRate>\n"
         "    </TrackGroup>\n    <FrameRect>0,0,1920,1080</FrameRect>\n  </VideoTrackGroup>\n"
         "  <Sequence ObjectUID=\"s-1\" ClassID=\"c\" Version=\"9\">\n"
         "    <Name>Sequence Template</Name>\n    <TrackGroups>\n"
         "      <TrackGroup Version=\"1\" Index=\"0\">\n        <First>x</First>\n"
         "        <Second ObjectRef=\"7\"/>\n      </TrackGroup>\n    </TrackGroups>\n"
         "  </Sequence>\n</PremiereData>\n";
}

// Projects past the reader's bounds, small enough to mutate: a million nested elements, and
// one attribute longer than a piece of markup may be.
std::string nestedProject() {
  // Neither the root nor the added elements are closed, so the depth only grows until the text
  // ends. At 3 bytes a level that is about 3 MB, which gzipped() shrinks to a few kilobytes.
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<PremiereData Version=\"3\">";
  for (int level = 0; level < 1'000'000; ++level) xml += "<a>";
  return xml;
}

std::string longAttributeProject() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<PremiereData Version=\"3\">\n"
         "  <Sequence ObjectUID=\"" +
         std::string((4 << 20) + 1, 'a') + "\"/>\n</PremiereData>\n";
}

std::string gzipped(const std::string& data) {
  z_stream stream{};
  // 15 is zlib's largest window, and the added 16 makes it write a gzip header and trailer in
  // place of its own.
  if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound needs the initialised stream. Room for its worst case lets the single deflate
  // call below finish the whole input.
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // With Z_FINISH, any other result means the output is not a complete gzip stream.
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Five LTC words from 01:00:00:00 as libltc's 8-bit unsigned samples, after the first byte of
// the LTC target's input (the rate's index; format 0, 8-bit).
std::string ltc(double sampleRate, int rateIndex, double fps, bool dropFrame) {
  // Comparing doubles exactly works because 25 is passed as a whole number; 30000.0 / 1001 matches
  // neither test and takes the 525-line standard.
  const LTC_TV_STANDARD standard = fps == 25   ? LTC_TV_625_50
                                   : fps == 24 ? LTC_TV_FILM_24
                                               : LTC_TV_525_60;
  LTCEncoder* encoder = ltc_encoder_create(sampleRate, fps, standard, 0);
  std::vector<ltcsnd_sample_t> buffer(ltc_encoder_get_buffersize(encoder));
  std::string bytes(1, static_cast<char>(rateIndex));
  for (int word = 0; word < 5; ++word) {
    LTCFrame frame;
    // frame starts uninitialised; the reset zeroes its fields and sets the sync word, so minutes,
    // seconds and tens need no line of their own.
    ltc_frame_reset(&frame);
    frame.hours_units = 1;
    // Only the units digit is set, so the loop may make ten words at most. Minute 0 drops no
    // labels, so frames 0 to 4 exist in drop frame too.
    frame.frame_units = static_cast<unsigned>(word);
    frame.dfbit = dropFrame ? 1 : 0;
    // The parity covers the other bits of the word, so it is set after the last field is filled
    // in; which bit carries it depends on the standard.
    ltc_frame_set_parity(&frame, standard);
    ltc_encoder_set_frame(encoder, &frame);
    ltc_encoder_encode_frame(encoder);
    // Copying also empties the encoder's buffer, so each pass appends its own word alone, about
    // 8000 / 25 = 320 samples in the 25 fps seed.
    const int count = ltc_encoder_copy_buffer(encoder, buffer.data());
    bytes.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(count));
  }
  ltc_encoder_free(encoder);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seed_writer <corpus folder>\n");
    return 2;
  }
  const fs::path corpus = argv[1];
  // The process number keeps two runs at the same time out of each other's folder, which is
  // removed after success and after a caught failure.
  const fs::path scratch =
      fs::temp_directory_path() / ("ardentwick-seeds-" + std::to_string(::getpid()));
  try {
    fs::create_directories(scratch);
    write(corpus / "project_record" / "seed-record.json", projectRecord());
    write(corpus / "project_record" / "seed-repeated-keys.json", repeatedKeysRecord());
    // marker() and settings() work in separate subfolders of scratch, Job and Ardentwick, so their
    // files do not mix.
    write(corpus / "unfinished_marker" / "seed-marker.json", marker(scratch));
    write(corpus / "settings" / "seed-settings.json", settings(scratch));
    write(corpus / "sync_records" / "seed-manifest.json", syncManifest());
    write(corpus / "sync_records" / "seed-report.json", syncReport());
    write(corpus / "template_sequence" / "seed-plain.prproj", templateProject());
    write(corpus / "template_sequence" / "seed-gzip.prproj", gzipped(templateProject()));
    write(corpus / "template_sequence" / "seed-nested.prproj", gzipped(nestedProject()));
    write(corpus / "template_sequence" / "seed-long-attribute.prproj",
          gzipped(longAttributeProject()));
    write(corpus / "ltc_decoder" / "seed-8k-25fps", ltc(8000, 3, 25, false));
    write(corpus / "ltc_decoder" / "seed-48k-2997df", ltc(48000, 0, 30000.0 / 1001, true));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fuzz_seed_writer: %s\n", error.what());
    // Seeds written before the failure stay in the corpus folder; only the scratch folder goes.
    fs::remove_all(scratch);
    return 1;
  }
  fs::remove_all(scratch);
  return 0;
}
