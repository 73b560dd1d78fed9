/*
 * Builds the display list of a project's saved PDF reports and turns report file names into short
 * labels. The folder scan collects a path, date and size for each accepted file and hands the
 * entries to the sort, which compares dates first and falls back on a natural comparison of names.
 * Labels are not stored: an entry derives its own from its path whenever asked. Nothing is kept
 * between calls except the compiled label pattern.
 */
#include "engine/reports/report_list.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <system_error>

#include "engine/platform/unicode.h"
#include "engine/project/layout.h"

namespace ardentwick {

namespace fs = std::filesystem;

std::string ReportEntry::card() const { return ReportList::cardLabel(url.filename().string()); }

namespace ReportList {

namespace {

bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// The order file browsers give names: letter case ignored, runs of digits by their value.
int naturalCompare(std::string_view left, std::string_view right) {
  const std::u32string a = unicode::codePoints(unicode::lowercased(left));
  const std::u32string b = unicode::codePoints(unicode::lowercased(right));
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      size_t runA = i;
      size_t runB = j;
      while (runA < a.size() && isDigit(a[runA])) ++runA;
      while (runB < b.size() && isDigit(b[runB])) ++runB;
      // Leading zeros do not change the value.
      size_t startA = i;
      size_t startB = j;
      while (startA + 1 < runA && a[startA] == U'0') ++startA;
      while (startB + 1 < runB && b[startB] == U'0') ++startB;
      // Without leading zeros the longer run is the larger number, so runs of any length compare
      // without a conversion that could overflow: "9" against "10" has lengths 1 and 2, so 9 is
      // the smaller.
      size_t lengthA = runA - startA;
      size_t lengthB = runB - startB;
      if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
      int order = a.compare(startA, lengthA, b, startB, lengthB);
      if (order != 0) return order < 0 ? -1 : 1;
      // Runs of equal value may differ in length, as "07" and "7" do, so each side moves past its
      // own run.
      i = runA;
      j = runB;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool hasPdfExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  return unicode::lowercased(name.substr(dot + 1)) == "pdf";
}

std::string withoutExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  // A dot in first place does not start an extension, so ".pdf" stays whole.
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

Date dateOf(const struct statx_timestamp& time) {
  timespec spec{static_cast<time_t>(time.tv_sec), static_cast<long>(time.tv_nsec)};
  return dates::fromTimespec(spec).value_or(dates::distantPast());
}

}  // namespace

std::vector<ReportEntry> list(const fs::path& projectRoot) {
  const fs::path folder = Layout::reportsDir(projectRoot);
  std::vector<ReportEntry> entries;
  std::error_code error;
  fs::directory_iterator iterator(folder, error);
  if (error) return {};
  for (; iterator != fs::directory_iterator(); iterator.increment(error)) {
    if (error) return {};
    const fs::path& path = iterator->path();
    const std::string name = path.filename().string();
    if (name.empty() || name.front() == '.' || !hasPdfExtension(name)) continue;
    struct statx info {};
    // With AT_SYMLINK_NOFOLLOW a link is reported as a link, so the regular-file test below drops
    // it. A file that vanishes after being listed is skipped and the rest are kept.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW,
                STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &info) != 0) {
      continue;
    }
    if (!(info.stx_mask & STATX_TYPE) || !S_ISREG(info.stx_mode)) continue;
    ReportEntry entry{path, dates::distantPast(), 0};
    // Not every file system keeps a creation time.
    if (info.stx_mask & STATX_BTIME) {
      entry.date = dateOf(info.stx_btime);
    } else if (info.stx_mask & STATX_MTIME) {
      entry.date = dateOf(info.stx_mtime);
    }
    if (info.stx_mask & STATX_SIZE) entry.size = static_cast<std::int64_t>(info.stx_size);
    entries.push_back(std::move(entry));
  }
  return sorted(std::move(entries));
}

std::vector<ReportEntry> sorted(std::vector<ReportEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const ReportEntry& a, const ReportEntry& b) {
    // Both tests are reversed to sort descending: with equal dates "Card10.pdf" comes before
    // "Card9.pdf".
    if (a.date != b.date) return a.date > b.date;
    return naturalCompare(a.url.filename().string(), b.url.filename().string()) > 0;
  });
  return entries;
}

std::string cardLabel(std::string_view fileName) {
  // The middle group is greedy, so a name with underscores stays whole:
  // "Day03_2024-05-01_A_Cam_Card02" gives "Day03, A_Cam, Card02". The date and a trailing "(2)"
  // must fit the pattern but are left out of the label.
  static const std::regex kPattern(
      R"(^(Day[0-9]{2,})_[0-9]{4}-[0-9]{2}-[0-9]{2}_(.+)_(Card[0-9]{2,})(_Photos)?( \([0-9]+\))?$)");
  const std::string name = withoutExtension(fileName);
  std::smatch match;
  if (!std::regex_match(name, match, kPattern)) return name;
  std::string label = match[1].str() + ", " + match[2].str() + ", " + match[3].str();
  if (match[4].matched) label += ", photos";
  return label;
}

}  // namespace ReportList
}  // namespace ardentwick
