// Writes the seeds that the project's own writers make: a project record, a resume marker and
// a settings file with recent projects, each as the application would leave it on a drive or
// in the user's folder; and LTC sound from libltc's encoder. fuzz/make-seeds runs it; the seeds
// are kept under fuzz/corpus/.
//
//   fuzz_seed_writer <corpus folder>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <ltc.h>

#include <QString>

#include "app/services/app_settings.h"
#include "app/services/recent_projects.h"
#include "app/services/settings_store.h"
#include "engine/media/source_file.h"
#include "engine/offload/unfinished_cards.h"
#include "engine/platform/date.h"
#include "engine/project/project_store.h"

using namespace ardentwick;
namespace fs = std::filesystem;

namespace {

Date at(const char* text) { return *dates::parseIso8601(text); }

std::string readAll(const fs::path& path) {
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
  const fs::path card = root / "01_Footage/01_Captured/Day03_2024-05-03/A-Cam/Card02";
  fs::create_directories(card);
  const std::vector<SourceFile> files = {
      SourceFile{"PRIVATE/M4ROOT/CLIP/C0001.MP4", 1000, at("2024-05-03T10:00:00Z")},
      SourceFile{"PRIVATE/M4ROOT/CLIP/C0001M01.XML", 900, at("2024-05-03T10:00:00Z")},
  };
  const CardPlan plan(Layout::DayFolder{3, "2024-05-03"}, "A-Cam", "Card02", {card},
                      MediaKind::video);
  UnfinishedCards::mark(card, UnfinishedCards::fingerprint(files), plan);
  return readAll(UnfinishedCards::markerURL(card, MediaKind::video));
}

std::string settings(const fs::path& scratch) {
  const fs::path file = scratch / "Ardentwick" / "settings.json";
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
  return readAll(file);
}

// Five LTC words from 01:00:00:00 as libltc's 8-bit unsigned samples, after the first byte of
// the LTC target's input (the rate's index; format 0, 8-bit).
std::string ltc(double sampleRate, int rateIndex, double fps, bool dropFrame) {
  const LTC_TV_STANDARD standard = fps == 25 ? LTC_TV_625_50 : fps == 24 ? LTC_TV_FILM_24
                                                                          : LTC_TV_525_60;
  LTCEncoder* encoder = ltc_encoder_create(sampleRate, fps, standard, 0);
  std::vector<ltcsnd_sample_t> buffer(ltc_encoder_get_buffersize(encoder));
  std::string bytes(1, static_cast<char>(rateIndex));
  for (int word = 0; word < 5; ++word) {
    LTCFrame frame;
    ltc_frame_reset(&frame);
    frame.hours_units = 1;
    frame.frame_units = static_cast<unsigned>(word);
    frame.dfbit = dropFrame ? 1 : 0;
    ltc_frame_set_parity(&frame, standard);
    ltc_encoder_set_frame(encoder, &frame);
    ltc_encoder_encode_frame(encoder);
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
  const fs::path scratch =
      fs::temp_directory_path() / ("ardentwick-seeds-" + std::to_string(::getpid()));
  try {
    fs::create_directories(scratch);
    write(corpus / "project_record" / "seed-record.json", projectRecord());
    write(corpus / "unfinished_marker" / "seed-marker.json", marker(scratch));
    write(corpus / "settings" / "seed-settings.json", settings(scratch));
    write(corpus / "ltc_decoder" / "seed-8k-25fps", ltc(8000, 3, 25, false));
    write(corpus / "ltc_decoder" / "seed-48k-2997df", ltc(48000, 0, 30000.0 / 1001, true));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fuzz_seed_writer: %s\n", error.what());
    fs::remove_all(scratch);
    return 1;
  }
  fs::remove_all(scratch);
  return 0;
}
