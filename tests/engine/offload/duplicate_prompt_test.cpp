/*
 * Checks what the prompt about an already backed-up card shows. Each half pairs a media kind with
 * a report of the files already present and the fresh ones; from these the prompt derives its
 * rows, its list of locations, its title and whether anything is new. Rows count only media files,
 * while the question of anything new looks at every file, so the two can disagree.
 */
#include "engine/offload/duplicate_prompt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ardentwick {
namespace {

using Row = DuplicatePrompt::Row;
using Half = DuplicatePrompt::Half;

// Every file gets the same size, as the cases here differ only in their paths.
std::vector<SourceFile> files(const std::vector<std::string>& paths) {
  std::vector<SourceFile> result;
  for (const std::string& path : paths) result.push_back(SourceFile{path, 1, {}});
  return result;
}

// Clips C0001.MP4 … with a C0001M01.XML sidecar each.
std::vector<SourceFile> clipsWithSidecars(int first, int count) {
  // Each number yields two files, so a count of 12 gives 24 files but must show as 12 clips.
  // Numbers are padded to four digits, 7 becoming "0007", and may not have more than four.
  std::vector<std::string> paths;
  for (int i = first; i < first + count; ++i) {
    std::string number = std::to_string(i);
    number.insert(0, 4 - number.size(), '0');
    paths.push_back("XDROOT/Clip/C" + number + ".MXF");
    paths.push_back("XDROOT/Clip/C" + number + "M01.XML");
  }
  return files(paths);
}

// Without a location the report holds nullopt, and that half adds nothing to the prompt's
// locations.
Half half(MediaKind kind, std::vector<SourceFile> already, std::vector<SourceFile> fresh,
          std::optional<std::string> location = std::nullopt) {
  return Half{kind, DuplicateReport{std::move(already), std::move(fresh), std::move(location)}};
}

TEST(DuplicatePrompt, RowsCountMediaFilesOfEachHalf) {
  struct Case {
    const char* name;
    std::vector<Half> halves;
    std::vector<Row> rows;
    bool nothingNew;
  };
  // Rows follow the order of the halves, not a fixed order of kinds. A fresh A.XML leaves the row
  // at 1 and 0, yet nothingNew is false because that file still has to be copied. Without halves
  // there are no rows and nothing is new.
  const Case cases[] = {
      {"clips with sidecars",
       {half(MediaKind::video, clipsWithSidecars(1, 12), clipsWithSidecars(13, 3))},
       {Row{"Clips", 12, 3}},
       false},
      {"video then photo, nothing new",
       {half(MediaKind::video, files({"A.MP4"}), {}),
        half(MediaKind::photo, files({"DCIM/100/IMG_1.JPG", "DCIM/100/IMG_1.XMP"}), {})},
       {Row{"Clips", 1, 0}, Row{"Photos", 1, 0}},
       true},
      {"photo then video keeps the half order",
       {half(MediaKind::photo, files({"DCIM/100/IMG_1.CR3"}), {}),
        half(MediaKind::video, files({"A.MOV", "B.MOV"}), {})},
       {Row{"Photos", 1, 0}, Row{"Clips", 2, 0}},
       true},
      {"only a sidecar is new: nothing shows, yet something is new",
       {half(MediaKind::video, files({"A.MP4"}), files({"A.XML"}))},
       {Row{"Clips", 1, 0}},
       false},
      {"audio is clips",
       {half(MediaKind::audio, files({"ZOOM0001.WAV"}), files({"ZOOM0002.WAV"}))},
       {Row{"Clips", 1, 1}},
       false},
      {"no halves", {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DuplicatePrompt prompt(c.halves);
    EXPECT_EQ(prompt.rows, c.rows);
    EXPECT_EQ(prompt.nothingNew, c.nothingNew);
    // The title follows nothingNew rather than the rows, so a card with only a new sidecar is not
    // called fully backed up.
    EXPECT_EQ(prompt.title(), c.nothingNew ? "Everything on this card is already backed up"
                                           : "This card was already backed up");
  }
}

TEST(DuplicatePrompt, LocationsAreDistinctInFirstSeenOrderWithMiddleDots) {
  struct Case {
    const char* name;
    std::vector<Half> halves;
    std::vector<std::string> locations;
  };
  // Only a comma followed by a blank becomes a middle dot, so "Day01,x, A-Cam" keeps its first
  // comma. Day02 stays ahead of Day01 in the third case because locations are not sorted, and the
  // half without one leaves no empty entry.
  const Case cases[] = {
      {"one location",
       {half(MediaKind::video, {}, {}, "Day01, A-Cam, Card02")},
       {"Day01 \u00B7 A-Cam \u00B7 Card02"}},
      {"the same location twice",
       {half(MediaKind::video, {}, {}, "Day01, A-Cam, Card02"),
        half(MediaKind::photo, {}, {}, "Day01, A-Cam, Card02")},
       {"Day01 \u00B7 A-Cam \u00B7 Card02"}},
      {"two locations, none for a half in between",
       {half(MediaKind::video, {}, {}, "Day02, B-Cam, Card01"), half(MediaKind::photo, {}, {}),
        half(MediaKind::audio, {}, {}, "Day01, A-Cam, Card02")},
       {"Day02 \u00B7 B-Cam \u00B7 Card01", "Day01 \u00B7 A-Cam \u00B7 Card02"}},
      {"a comma without a blank stays",
       {half(MediaKind::video, {}, {}, "Day01,x, A-Cam")},
       {"Day01,x \u00B7 A-Cam"}},
      {"no halves", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DuplicatePrompt(c.halves).locations, c.locations) << c.name;
  }
}

}  // namespace
}  // namespace ardentwick
