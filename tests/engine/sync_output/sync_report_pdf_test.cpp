/*
 * Renders sync reports to PDF, reads the words back with their page and position, and checks the
 * layout in points measured from the top left of the page. A test fills a SyncReport, has the
 * fixture write the rendered bytes to a numbered temporary file and extract its words, then looks
 * words up by exact text. The word list owns what the lookups return, so it has to stay alive
 * while they are used. Where whole lines or document properties matter, the tests run pdftotext
 * and pdfinfo instead, so both commands have to be available.
 */
#include "engine/sync_output/sync_report_pdf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/engine/sync_output/sync_fixtures.h"
#include "tests/support/pdf_words.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

// fontconfig, under Pango, keeps its configuration and caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace ardentwick {
namespace {

namespace fs = std::filesystem;

// The creation time is an argument of the render, so a fixed one keeps the output comparable
// between runs; the last test finds it in the file as 2024-05-17T12:50:25.
const Date kCreated{std::chrono::seconds{1715950225}};

using Word = testing::PdfWord;

class SyncReportPdfTest : public ::testing::Test {
 protected:
  // Each call takes the next number for its file name, so a test that renders twice, as the list
  // and byte tests do, doesn't overwrite its earlier PDF.
  fs::path pdfOf(const SyncReport& report) {
    return m_tree.writeFile("report" + std::to_string(m_count++) + ".pdf",
                            SyncReportPDF::render(report, "Harbour", kCreated));
  }

  static std::vector<Word> wordsOf(const fs::path& pdf) { return testing::pdfWords(pdf); }

  // The pointers lead into the caller's vector and keep its order, so that vector must outlive
  // them and must not grow or shrink meanwhile. Only whole words match: "None" doesn't find
  // "None,".
  static std::vector<const Word*> all(const std::vector<Word>& words, const std::string& text) {
    std::vector<const Word*> found;
    for (const Word& word : words) {
      if (word.text == text) found.push_back(&word);
    }
    return found;
  }

  // Pages count from 1, which leaves 0 free to mean any page. A missing word gives a null pointer,
  // so callers assert on it before they read a position.
  static const Word* first(const std::vector<Word>& words, const std::string& text, int page = 0) {
    for (const Word& word : words) {
      if (word.text == text && (page == 0 || word.page == page)) return &word;
    }
    return nullptr;
  }

  // The highest page number that carries a word: a last page without text would not be counted,
  // and no words at all give 0.
  static int pages(const std::vector<Word>& words) {
    int count = 0;
    for (const Word& word : words) count = std::max(count, word.page);
    return count;
  }

  // Counts from 1, so that the number in a text equals its place in the list: numbered("clip", 2)
  // gives "clip1" and "clip2", and "clip51" is the first one past a limit of 50.
  static std::vector<std::string> numbered(const std::string& stem, int count) {
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i) lines.push_back(stem + std::to_string(i));
    return lines;
  }

  testing::TempTree m_tree;
  int m_count = 0;
};

TEST_F(SyncReportPdfTest, AnEmptyReportIsOnePageOfHeadAndEmptySections) {
  SyncReport report;
  report.day = "Day01_2024-05-01";
  report.rate = "23.976";
  report.reference = "None";
  const std::vector<Word> words = wordsOf(pdfOf(report));
  EXPECT_EQ(pages(words), 1);
  struct Expected {
    const char* text;
    double left, top;
  };
  // Positions are those of single words, so a line of several words is looked up by one of them,
  // such as "No". Labels stand at 40 and their values at 150.
  const Expected expected[] = {
      {"Ardentwick", 40, 40}, {"Project", 40, 78},           {"Harbour", 150, 78},
      {"Day", 40, 94},        {"Day01_2024-05-01", 150, 94}, {"Frame", 40, 110},
      {"23.976", 150, 110},   {"Reference", 40, 126},        {"Clips", 40, 152},
      {"No", 40, 174},        {"Warnings", 40, 248},         {"Skipped", 40, 344},
  };
  for (const Expected& e : expected) {
    const Word* word = first(words, e.text);
    ASSERT_NE(word, nullptr) << e.text;
    EXPECT_NEAR(word->left, e.left, 0.5) << e.text;
    EXPECT_NEAR(word->top, e.top, 0.5) << e.text;
  }
  // "None" under the reference, then under each of the four lists.
  std::vector<const Word*> nones = all(words, "None");
  // The first is the reference at 126; the others stand 22 points below their section headings, as
  // 270 does under "Warnings" at 248 and 366 under "Skipped" at 344.
  ASSERT_EQ(nones.size(), 5u);
  const double tops[] = {126, 222, 270, 318, 366};
  for (size_t i = 0; i < nones.size(); ++i) EXPECT_NEAR(nones[i]->top, tops[i], 0.5) << i;
  // "Group" heads the table of counts, which is left out altogether when there are no counts.
  EXPECT_EQ(first(words, "Group"), nullptr);
}

TEST_F(SyncReportPdfTest, CountsStandInTheirColumnsInGroupOrder) {
  SyncReport report;
  // The nine numbers all differ, so a lookup by text alone can tell which cell it has found.
  report.counts = {{"DJI", {1, 2, 3}}, {"F8n", {40, 50, 60}}, {"A-Cam", {700, 800, 900}}};
  report.counts["Z very long camera group name that cannot fit its cell-Cam"] = {0, 0, 0};
  const std::vector<Word> words = wordsOf(pdfOf(report));
  // Under the head, A-Cam, the long name, F8n, DJI, 14 points apart.
  struct Row {
    const char* name;
    const char* digits[3];
  };
  const Row rows[] = {
      {"A-Cam", {"700", "800", "900"}}, {"F8n", {"40", "50", "60"}}, {"DJI", {"1", "2", "3"}}};
  // The step from 193 to 221 is two rows of 14 points: the long camera name takes the row at 207,
  // which is checked on its own below.
  const double tops[] = {193, 221, 235};
  for (size_t r = 0; r < 3; ++r) {
    const Word* name = first(words, rows[r].name);
    ASSERT_NE(name, nullptr) << rows[r].name;
    EXPECT_NEAR(name->top, tops[r], 0.5) << rows[r].name;
    // Numbers are aligned on their right edge, so "1", "40" and "700" share a column only when
    // their right sides are compared.
    const double rights[] = {320, 410, 500};
    for (int c = 0; c < 3; ++c) {
      const Word* digits = first(words, rows[r].digits[c]);
      ASSERT_NE(digits, nullptr) << rows[r].digits[c];
      EXPECT_NEAR(digits->top, tops[r], 0.5);
      EXPECT_NEAR(digits->right, rights[c], 1.0) << rows[r].digits[c];
    }
  }
  for (const auto& [title, right] :
       {std::pair{"Timecode", 320.0}, {"Audio", 410.0}, {"end", 500.0}}) {
    const Word* word = nullptr;
    for (const Word& candidate : words) {
      // The height picks out the table head, because a word such as "Audio" could also stand
      // elsewhere on the page.
      if (candidate.text == title && std::abs(candidate.top - 174) < 0.5) word = &candidate;
    }
    ASSERT_NE(word, nullptr) << title;
    EXPECT_NEAR(word->top, 174, 0.5);
    EXPECT_NEAR(word->right, right, 1.0) << title;
  }
  // The long name loses its middle to stay in its 150 points (the text layer keeps it whole).
  int inRow = 0;
  for (const Word& word : words) {
    // The limit of 200 keeps the row's own zeros out, since the count columns end at 320 and
    // beyond.
    if (std::abs(word.top - 207) < 0.5 && word.left < 200) {
      ++inRow;
      // The cell begins at 40 and is 150 wide, so its text may reach 190, with half a point of
      // tolerance.
      EXPECT_LE(word.right, 190.5) << word.text;
    }
  }
  // Without this the loop would also pass if the row had no words at all.
  EXPECT_GT(inRow, 0);
}

TEST_F(SyncReportPdfTest, TheTableContinuesUnderItsHeadOnTheNextPage) {
  SyncReport report;
  // The padding to two digits makes text order equal to number order; without it "G10-Cam" would
  // sort before "G2-Cam" and the row numbers below would not hold.
  for (int i = 1; i <= 70; ++i) {
    std::string camera = i < 10 ? "G0" : "G";
    camera += std::to_string(i);
    camera += "-Cam";
    report.counts[camera] = {i, 0, 0};
  }
  const std::vector<Word> words = wordsOf(pdfOf(report));
  // 43 rows from 193 to 781 on the first page; the 44th opens the second, under the head.
  const Word* last = first(words, "G43-Cam");
  const Word* next = first(words, "G44-Cam");
  ASSERT_TRUE(last && next);
  EXPECT_EQ(last->page, 1);
  // Row 43 is 42 steps below the first: 193 + 42 × 14 = 781.
  EXPECT_NEAR(last->top, 781, 0.5);
  EXPECT_EQ(next->page, 2);
  // The first row stands 19 points under the head on both pages: 174 and 193 on the first, 40 and
  // 59 on the second.
  EXPECT_NEAR(next->top, 59, 0.5);
  for (const char* head : {"Group", "Timecode", "Audio"}) {
    // The page has to be given, because the same head words stand on page 1 and would be found
    // first.
    const Word* word = first(words, head, 2);
    ASSERT_NE(word, nullptr) << head;
    EXPECT_NEAR(word->top, 40, 0.5) << head;
  }
}

TEST_F(SyncReportPdfTest, ListsStopAtTheirLimits) {
  struct Case {
    int warnings;
    int unverified;
    int skipped;
  };
  // The first case fills the lists exactly and must drop nothing. The second goes over by 1, 2 and
  // 1, so that the two lists of 50 end in different counts and can't be confused.
  for (const Case& c : {Case{50, 50, 20}, Case{51, 52, 21}}) {
    SCOPED_TRACE(c.warnings);
    SyncReport report;
    report.warnings = numbered("warning", c.warnings);
    report.unverified = numbered("clip", c.unverified);
    report.skipped = numbered("skipped.mov", c.skipped);
    const std::vector<Word> words = wordsOf(pdfOf(report));
    EXPECT_NE(first(words, "warning50"), nullptr);
    EXPECT_EQ(first(words, "warning51"), nullptr);
    EXPECT_NE(first(words, "clip50"), nullptr);
    EXPECT_EQ(first(words, "clip51"), nullptr);
    EXPECT_NE(first(words, "skipped.mov20"), nullptr);
    EXPECT_EQ(first(words, "skipped.mov21"), nullptr);
    // "…and 1 more" and "…and 2 more" after the lists of 50, "and 1 more" after the 20 paths.
    std::vector<const Word*> ellipsed = all(words, "\u2026and");
    std::vector<const Word*> plain = all(words, "and");
    if (c.warnings == 50) {
      EXPECT_TRUE(ellipsed.empty());
      EXPECT_TRUE(plain.empty());
      continue;
    }
    ASSERT_EQ(ellipsed.size(), 2u);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_NEAR(ellipsed[0]->left, 40, 0.5);
    EXPECT_NEAR(plain[0]->left, 50, 0.5);
    EXPECT_NEAR(ellipsed[0]->top, first(words, "warning50")->top + 16, 0.5);
    EXPECT_NEAR(ellipsed[1]->top, first(words, "clip50")->top + 16, 0.5);
    EXPECT_NEAR(plain[0]->top, first(words, "skipped.mov20")->top + 16, 0.5);
    const std::string text =
        testing::runCommandOrThrow({"pdftotext", "-layout", pdfOf(report).string(), "-"});
    // The line breaks around the last text matter: "and 1 more" alone would also be found inside
    // the line that starts with an ellipsis.
    for (const char* line : {"\u2026and 1 more", "\u2026and 2 more", "\nand 1 more\n"}) {
      EXPECT_NE(text.find(line), std::string::npos) << line;
    }
  }
}

// A heading needs 60 points below it, or its section opens the next page with the heading at
// 50; list lines wrap and never split across pages.
TEST_F(SyncReportPdfTest, HeadingsAndLongLinesMoveToTheNextPageWhole) {
  SyncReport report;
  for (int i = 1; i <= 33; ++i) {
    // With 16 points to an item, the 33rd stands at 222 + 32 × 16 = 734.
    report.endItems.push_back({"clip" + std::to_string(i) + ".mov", EndReason::uncertainMatch});
  }
  // The two runs of 40 letters have no break inside, so the line can only wrap at the spaces
  // between the words.
  report.warnings = {std::string(40, 'w') + " " + std::string(40, 'x') + " tail", "after"};
  const std::vector<Word> words = wordsOf(pdfOf(report));
  // The 33 items run from 222 to 734 and leave y at 750: "Warnings" cannot start there.
  const Word* lastItem = first(words, "clip33.mov");
  ASSERT_NE(lastItem, nullptr);
  EXPECT_EQ(lastItem->page, 1);
  EXPECT_NEAR(lastItem->top, 734, 0.5);
  const Word* heading = first(words, "Warnings");
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->page, 2);
  EXPECT_NEAR(heading->top, 50, 0.5);
  // The long warning wraps onto a second line; the next one comes after both.
  const Word* start = first(words, std::string(40, 'w'));
  const Word* tail = first(words, "tail");
  const Word* after = first(words, "after");
  ASSERT_TRUE(start && tail && after);
  EXPECT_NEAR(start->top, 72, 0.5);
  // Which line the run of x lands on is left open; the test only asks that the last word is on a
  // later line than the first.
  EXPECT_GT(tail->top, start->top + 10);
  // 72 is the first line under the heading at 50, 24 the height of the two wrapped lines and 2 the
  // gap before the next warning.
  EXPECT_NEAR(after->top, 72 + 24 + 2, 0.5);
}

TEST_F(SyncReportPdfTest, TheSameReportGivesTheSameBytes) {
  const SyncReport report = SyncReport::of(testing::goldenResult());
  const std::string once = SyncReportPDF::render(report, "Harbour", kCreated);
  // Equal input has to give equal bytes, so anything that varies between two renders, such as the
  // current time or a random document ID, would fail here.
  EXPECT_EQ(SyncReportPDF::render(report, "Harbour", kCreated), once);
  const std::string info =
      testing::runCommandOrThrow({"pdfinfo", "-isodates", pdfOf(report).string()});
  EXPECT_NE(info.find("2024-05-17T12:50:25"), std::string::npos) << info;
  EXPECT_EQ(info.find("Title:"), std::string::npos) << info;
  const std::string text =
      testing::runCommandOrThrow({"pdftotext", "-layout", pdfOf(report).string(), "-"});
  for (const char* line :
       {"A002.MOV \u2014 No timecode", "1 \u00D7 .xml", "1 \u00D7 (no extension)"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n";
  }
}

}  // namespace
}  // namespace ardentwick
