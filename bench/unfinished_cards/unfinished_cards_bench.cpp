// Finding where an interrupted card resumes in a project whose drive holds 20,000 markers of
// unfinished cards: 100 days of four cameras and a sound recorder, 40 cards each. What one
// card's offload asks of the markers: the start check looks for its resume (what it holds
// already needs no room), then planning asks for the cards whose finish step was cut short and
// for its resume again. Each is timed with the drive's files read from the disk (the page cache
// dropped first: needs root) and again from the cache.
//
//   unfinished_cards_bench [--folder DIR]
//
// The folder (default $ARDENTWICK_BENCH_DIR, else /var/tmp/ardentwick-bench) gets about 80 MB,
// removed at the end. Target: a card's offload start reads the markers in under 0.5 s from
// the disk.

#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/offload/unfinished_cards.h"
#include "engine/project/layout.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ardentwick::MediaKind;
namespace UnfinishedCards = ardentwick::UnfinishedCards;

constexpr int kDays = 100;
constexpr int kCards = 40;
constexpr double kTargetSeconds = 0.5;

struct Group {
  const char* name;
  MediaKind kind;
};
constexpr Group kGroups[] = {{"A-Cam", MediaKind::video},
                             {"B-Cam", MediaKind::video},
                             {"C-Cam", MediaKind::video},
                             {"D-Cam", MediaKind::video},
                             {"Audio-F8n", MediaKind::audio}};

// The card that resumes: its folder exists and holds its marker's fingerprint.
constexpr int kOwnDay = 50;
constexpr int kOwnCard = 20;
constexpr const char* kOwnFingerprint = "00000000000c0ffe";

std::string twoDigits(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", number);
  return text;
}

std::string dayName(int day) { return "Day" + twoDigits(day) + "_2024-05-01"; }

// The marker as the offload writes it.
std::string markerText(const std::string& fingerprint, const Group& group, int day, int card) {
  return std::string("{\"card\":\"Card") + twoDigits(card) +
         "\",\"dateString\":\"2024-05-01\",\"dayIndex\":" + std::to_string(day) +
         ",\"fingerprint\":\"" + fingerprint + "\",\"group\":\"" + group.name + "\",\"kind\":\"" +
         (group.kind == MediaKind::video ? "video" : "audio") + "\",\"startedAt\":736300000.25}";
}

void writeProject(const fs::path& root) {
  const fs::path folder = root / UnfinishedCards::kFolder;
  fs::create_directories(folder);
  for (int day = 1; day <= kDays; ++day) {
    for (const Group& group : kGroups) {
      for (int card = 1; card <= kCards; ++card) {
        const bool own = day == kOwnDay && card == kOwnCard && group.kind == MediaKind::video &&
                         std::string(group.name) == "A-Cam";
        char fingerprint[17];
        std::snprintf(fingerprint, sizeof fingerprint, "%016x", day * 1000 + card);
        const std::string name = std::string(group.kind == MediaKind::video ? "video" : "audio") +
                                 "_" + dayName(day) + "_" + group.name + "_Card" + twoDigits(card) +
                                 ".json";
        std::ofstream(folder / name)
            << markerText(own ? kOwnFingerprint : fingerprint, group, day, card);
      }
    }
  }
  fs::create_directories(ardentwick::Layout::capturedRoot(root, MediaKind::video) /
                         dayName(kOwnDay) / "A-Cam" / ("Card" + twoDigits(kOwnCard)));
}

// Writes the dirty pages and drops the page cache, dentries and inodes; false without root.
bool dropCaches() {
  ::sync();
  std::ofstream drop("/proc/sys/vm/drop_caches");
  if (!drop) return false;
  drop << "3";
  drop.flush();
  return static_cast<bool>(drop);
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One card's offload start, as the application asks: the start check's resume, then
// planning's interrupted cards and resume. Prints each step.
double offloadStart(const fs::path& root, const char* label) {
  const std::vector<fs::path> roots = {root};
  double total = 0;
  Clock::time_point start = Clock::now();
  auto checked = UnfinishedCards::resume(kOwnFingerprint, MediaKind::video, "A-Cam", roots, {}, {});
  const double check = secondsSince(start);
  start = Clock::now();
  auto interrupted =
      UnfinishedCards::interrupted(kOwnFingerprint, MediaKind::video, "A-Cam", roots, {});
  auto planned = UnfinishedCards::resume(kOwnFingerprint, MediaKind::video, "A-Cam", roots, {}, {});
  const double planning = secondsSince(start);
  total = check + planning;
  if (!checked || !planned || checked->plan.cardFolderName != "Card" + twoDigits(kOwnCard) ||
      !interrupted.empty()) {
    std::fprintf(stderr, "unfinished_cards_bench: the card's resume was not found\n");
    std::exit(1);
  }
  std::printf("%-6s start check %.3f s, planning %.3f s, in all %.3f s\n", label, check, planning,
              total);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path base = std::getenv("ARDENTWICK_BENCH_DIR") != nullptr
                      ? fs::path(std::getenv("ARDENTWICK_BENCH_DIR"))
                      : fs::path("/var/tmp/ardentwick-bench");
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--folder") base = argv[i + 1];
  }
  const fs::path root = base / "unfinished-cards" / "Harbour Nights";
  fs::remove_all(root.parent_path());
  writeProject(root);
  const int markers = kDays * kCards * static_cast<int>(std::size(kGroups));
  std::printf("unfinished_cards_bench: %d markers of unfinished cards on one drive\n", markers);

  const bool cold = dropCaches();
  const double fromDisk = offloadStart(root, cold ? "disk" : "cache");
  offloadStart(root, "cache");
  fs::remove_all(root.parent_path());
  if (!cold) {
    std::printf("unfinished_cards_bench: the page cache can be dropped by root only; no target\n");
    return 0;
  }
  const bool met = fromDisk <= kTargetSeconds;
  std::printf("unfinished_cards_bench: from the disk %.3f s, target %.1f s: %s\n", fromDisk,
              kTargetSeconds, met ? "met" : "missed");
  return met ? 0 : 1;
}
