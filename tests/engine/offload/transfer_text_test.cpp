/*
 * Pins the exact wording TransferText gives to byte counts, remaining time, card contents,
 * transfer status and the line about free space. Each test is a table of rows, and a loop passes
 * each row to the function under test and names the row when a check fails, so one failure does
 * not hide the rest. The size wording is checked first because the later tables contain it inside
 * longer texts. No disk or clock is touched, since every input is built in memory.
 */
#include "engine/offload/transfer_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace ardentwick {
namespace {

using Status = TransferStatus;

// Numbers the paths from 0, so files("ZOOM", "WAV", 2, 1000) yields ZOOM0.WAV and ZOOM1.WAV. Each
// file has the full `size`, so the expected total is count times size. The modification time stays
// at its default because these texts depend on paths and sizes alone.
std::vector<SourceFile> files(const std::string& prefix, const std::string& extension, int count,
                              std::int64_t size) {
  std::vector<SourceFile> result;
  for (int i = 0; i < count; ++i) {
    result.push_back(SourceFile{prefix + std::to_string(i) + "." + extension, size, {}});
  }
  return result;
}

// Keeps the order of the lists and of the files in them. The elements of an initializer_list are
// const, so the files are copied, not moved.
std::vector<SourceFile> joined(std::initializer_list<std::vector<SourceFile>> lists) {
  std::vector<SourceFile> result;
  for (const auto& list : lists) result.insert(result.end(), list.begin(), list.end());
  return result;
}

// Units step by 1000, not 1024. Kilobytes are whole numbers, so 1499 stays at 1 KB while 1500
// becomes 2 KB. Larger units keep decimals but drop trailing zeros: 12,345,678,901 gives 12.35 GB,
// 2,000,000,000 plain 2 GB. Zero has its own wording, and a single byte takes the singular.
TEST(TransferText, Size_InDecimalUnits) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "Zero KB"},
      {1, "1 byte"},
      {2, "2 bytes"},
      {999, "999 bytes"},
      {1000, "1 KB"},
      {1499, "1 KB"},
      {1500, "2 KB"},
      {999'499, "999 KB"},
      {1'500'000, "1.5 MB"},
      {2'000'000'000, "2 GB"},
      {12'345'678'901, "12.35 GB"},
      {1'234'567'890'123, "1.23 TB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TransferText::size(c.bytes), c.text) << c.bytes;
  }
}

TEST(TransferText, TimeLeft_InTheLargestWholeUnit) {
  struct Case {
    const char* name;
    std::int64_t remaining;
    // Bytes per second. Zero or less gives no estimate at all, instead of a division that has no
    // meaning.
    double speed;
    // The seconds are rounded up first and are at least 1: 101 bytes at 100 per second is 1.01 s,
    // worded as 2 seconds. From a minute on, the larger unit is rounded to the nearest: 90 s is
    // 1.5 minutes, worded as 2.
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"no speed", 1000, 0, std::nullopt},
      {"negative speed", 1000, -5, std::nullopt},
      {"nothing left is one second", 0, 100, "About 1 second"},
      {"below nothing is one second", -500, 100, "About 1 second"},
      {"one byte at 100 MB/s", 1, 100'000'000, "About 1 second"},
      {"part of a second rounds up", 101, 100, "About 2 seconds"},
      {"seconds", 45'000'000, 1'000'000, "About 45 seconds"},
      {"a minute and a half rounds half up", 90'000'000, 1'000'000, "About 2 minutes"},
      {"minutes", 3'000'000'000, 1'000'000, "About 50 minutes"},
      {"one hour", 3'600'000'000, 1'000'000, "About 1 hour"},
      {"hours", 10'800'000'000, 1'000'000, "About 3 hours"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TransferText::timeLeft(c.remaining, c.speed), c.text) << c.name;
  }
}

// The total covers every file on the card, even those the count leaves out. In the mixed row, 3 GB
// of clips, 5 MB of photo and 4 MB of XML make 3.009 GB, shown as 3.01 GB, though the XML files
// are not mentioned. Sizes are summed before rounding: two photos of 1500 bytes are 3 KB, not
// twice 2 KB.
TEST(TransferText, Contents) {
  struct Case {
    const char* name;
    std::vector<SourceFile> files;
    // Audio cards count all files alike. For the other kinds clips and photos are counted apart,
    // and the plain file count returns only when there are neither, as with five BIN files or an
    // empty card.
    MediaKind kind;
    const char* text;
  };
  const Case cases[] = {
      {"audio card", files("ZOOM", "WAV", 12, 1'000'000), MediaKind::audio, "12 files, 12 MB"},
      {"audio card of one file", files("ZOOM", "WAV", 1, 1'000'000), MediaKind::audio,
       "1 file, 1 MB"},
      {"audio card counts its photos as files",
       joined({files("ZOOM", "WAV", 2, 1000), files("DCIM/IMG", "JPG", 1, 1000)}), MediaKind::audio,
       "3 files, 3 KB"},
      {"clips, a photo and other files",
       joined({files("PRIVATE/M4ROOT/CLIP/C", "MP4", 3, 1'000'000'000),
               files("DCIM/100MSDCF/DSC", "JPG", 1, 5'000'000),
               files("PRIVATE/M4ROOT/CLIP/C", "XML", 40, 100'000)}),
       MediaKind::video, "3 clips, 1 photo, 3.01 GB"},
      {"one clip", files("C", "MOV", 1, 500), MediaKind::video, "1 clip, 500 bytes"},
      {"photos only", files("DCIM/IMG", "HEIC", 2, 1500), MediaKind::photo, "2 photos, 3 KB"},
      {"thumbnails are neither clips nor photos",
       joined({files("PRIVATE/M4ROOT/THMBNL/T", "JPG", 2, 10), files("C", "MXF", 1, 10)}),
       MediaKind::video, "1 clip, 30 bytes"},
      {"neither clips nor photos", files("DATA/F", "BIN", 5, 2000), MediaKind::video,
       "5 files, 10 KB"},
      {"empty video card", {}, MediaKind::video, "0 files, Zero KB"},
      {"empty photo card", {}, MediaKind::photo, "0 files, Zero KB"},
      {"empty audio card", {}, MediaKind::audio, "0 files, Zero KB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TransferText::contents(c.files, c.kind), c.text) << c.name;
  }
}

TEST(TransferText, CaptionsStatusAndBadge) {
  struct Case {
    const char* name;
    Status status;
    // Shown only while a card is ready or queued. A copying status brings its own total, which is
    // why the row with 0 here still reads "1 byte of 100 MB".
    std::int64_t cardBytes;
    // Matters only for the verified caption, where 1 alone takes the singular and 0 reads "0
    // drives".
    int destinations;
    TransferText::Captions captions;
    // While copying, this is the time left for total minus done: 350 MB at 1.5 MB/s is about 233
    // s, or 4 minutes. Without a usable speed it falls back to "Copying".
    std::string line;
    // Percentages are cut, not rounded, so 0.125 shows 12% and 0.999 shows 99%; 100% appears only
    // once the fraction reaches 1. An empty optional means no badge, which differs from an empty
    // text.
    std::optional<std::string> badge;
  };
  const Case cases[] = {
      {"copying",
       Status::Copying{0.125, 1'500'000.9, 50'000'000, 400'000'000},
       400'000'000,
       2,
       {"1.5 MB/s", "50 MB of 400 MB"},
       "About 4 minutes",
       "12%"},
      {"copying before a speed is known",
       Status::Copying{0, 0, 0, 400'000'000},
       400'000'000,
       2,
       {"Starting", "Zero KB of 400 MB"},
       "Copying",
       "0%"},
      {"copying with the speed truncated to whole bytes",
       Status::Copying{0.999, 999.9, 1, 100'000'000},
       0,
       1,
       {"999 bytes/s", "1 byte of 100 MB"},
       "About 28 hours",
       "99%"},
      {"copying with one byte left at 100 MB/s",
       Status::Copying{0.5, 100'000'000, 999, 1000},
       1000,
       1,
       {"100 MB/s", "999 bytes of 1 KB"},
       "About 1 second",
       "50%"},
      {"copying with bytes done above bytes total",
       Status::Copying{1, 100, 2000, 1000},
       1000,
       1,
       {"100 bytes/s", "2 KB of 1 KB"},
       "About 1 second",
       "100%"},
      {"verifying at 0.999",
       Status::Verifying{0.999},
       10,
       2,
       {"Verifying", "99%"},
       "Verifying",
       "Verifying"},
      {"verifying at 1.0",
       Status::Verifying{1.0},
       10,
       2,
       {"Verifying", "100%"},
       "Verifying",
       "Verifying"},
      {"failed",
       Status::Failed{"Drive disconnected"},
       10,
       2,
       {"Stopped", ""},
       "Drive disconnected",
       std::nullopt},
      {"ready", Status::Ready{}, 2'000'000, 2, {"Ready", "2 MB"}, "", std::nullopt},
      {"queued", Status::Queued{}, 2'000'000, 2, {"Waiting", "2 MB"}, "Queued", "Queued"},
      {"verified on one drive",
       Status::Verified{},
       10,
       1,
       {"Verified on 1 drive", ""},
       "Safe to format",
       std::nullopt},
      {"verified on two drives",
       Status::Verified{},
       10,
       2,
       {"Verified on 2 drives", ""},
       "Safe to format",
       std::nullopt},
      {"verified on no drive",
       Status::Verified{},
       10,
       0,
       {"Verified on 0 drives", ""},
       "Safe to format",
       std::nullopt},
  };
  // All three texts are checked against the same status, so a row also shows that caption, status
  // line and badge agree with each other.
  for (const Case& c : cases) {
    EXPECT_EQ(TransferText::captions(c.status, c.cardBytes, c.destinations), c.captions) << c.name;
    EXPECT_EQ(TransferText::status(c.status), c.line) << c.name;
    EXPECT_EQ(TransferText::sidebarBadge(c.status), c.badge) << c.name;
  }

  // A speed beyond any byte count still words as a size; the time left is a second at most.
  const Status endless = Status::Copying{1, std::numeric_limits<double>::infinity(), 0, 1000};
  // Converting infinity to a 64-bit integer is undefined in C++, so the speed must be capped
  // before it is worded. The cap expected here, 9 * 10^18, lies just below the largest
  // std::int64_t, about 9.22 * 10^18.
  EXPECT_EQ(TransferText::captions(endless, 1000, 1).leading,
            TransferText::size(9'000'000'000'000'000'000) + "/s");
  // 1000 bytes divided by an infinite speed is 0 s, which the one-second minimum lifts to 1.
  EXPECT_EQ(TransferText::status(endless), "About 1 second");
}

// The order of the rules matters because several can hold at once. Missing space comes first, then
// no destination, then nothing to copy (zero or negative bytes), and last the message that the
// space is enough. The rows that meet two conditions together fix this order.
TEST(TransferText, Footer_FirstRuleThatApplies) {
  const std::vector<Shortfall> shortfalls = {{"Backup", 1'500'000'000}, {"Shuttle", 1}};
  struct Case {
    const char* name;
    std::int64_t bytes;
    // Destination names. One is named in the text, two become "both drives" and three become "all
    // drives".
    std::vector<std::string> names;
    // Each amount is what the drive still lacks, not what the copy needs in total. The entries are
    // listed in the order given, joined by commas.
    std::vector<Shortfall> shortfalls;
    const char* text;
  };
  const Case cases[] = {
      {"shortfalls, in order",
       5,
       {"Backup", "Shuttle"},
       shortfalls,
       "Backup needs 1.5 GB more, Shuttle needs 1 byte more"},
      {"shortfalls win over no drive", 0, {}, {{"Backup", 2000}}, "Backup needs 2 KB more"},
      {"no drive wins over nothing to copy", 0, {}, {}, "Connect a destination drive"},
      {"nothing to copy", 0, {"Shuttle"}, {}, "Nothing to copy"},
      {"below nothing to copy", -1, {"Shuttle"}, {}, "Nothing to copy"},
      {"one drive", 2'000'000'000, {"Shuttle"}, {}, "2 GB to copy, enough space on Shuttle"},
      {"two drives", 1, {"Main", "Backup"}, {}, "1 byte to copy, enough space on both drives"},
      {"three drives",
       1500,
       {"Main", "Backup", "Shuttle"},
       {},
       "2 KB to copy, enough space on all drives"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TransferText::footer(c.bytes, c.names, c.shortfalls), c.text) << c.name;
  }
}

}  // namespace
}  // namespace ardentwick
