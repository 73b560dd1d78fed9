/*
 * Renders offload summaries to PDF and examines the result with poppler's command line tools. Most
 * tests go through the fixture: a summary is rendered into a temporary file, which is then read
 * back as text, as words with positions or as a grey bitmap. The layout tests pin exact
 * coordinates and page breaks, so a change to the grid has to be carried over to their numbers.
 * The remaining tests compare raw bytes, to show that the same summary gives the same PDF on
 * repeated and parallel renders, and check that writing does not replace an earlier report.
 */
#include "engine/reports/pdf_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/reports/report_fixtures.h"
#include "tests/support/pdf_words.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_environment.h"

// fontconfig, under Pango, keeps its configuration and caches for the life of the process;
// LeakSanitizer would report them at exit in every test of this executable that draws a PDF.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::copiedFile;
using testing::numberedFiles;
using testing::summaryWith;

// Renders into a file that poppler's tools can read.
class PdfReportTest : public ::testing::Test {
 protected:
  // Calls without a name all use report.pdf in the test's own tree, so a test that renders several
  // summaries must finish with one file before it renders the next.
  fs::path renderToFile(const OffloadSummary& summary, const std::string& name = "report.pdf") {
    return m_tree.writeFile(name, PDFReportWriter::render(summary));
  }

  static int pageCount(const fs::path& pdf) {
    std::string info = testing::runCommandOrThrow({"pdfinfo", pdf.string()});
    std::smatch match;
    static const std::regex kPages("Pages:\\s+([0-9]+)");
    // No expected page count is negative, so output without a "Pages:" line fails the comparison
    // instead of passing by chance.
    if (!std::regex_search(info, match, kPages)) return -1;
    return std::stoi(match[1].str());
  }

  // Page 0 means the whole document; any higher number is given as both first and last page. The
  // closing "-" sends the text to standard output, where runCommandOrThrow picks it up, and
  // -layout keeps the columns of a row on one line.
  static std::string text(const fs::path& pdf, int page = 0) {
    std::vector<std::string> arguments{"pdftotext", "-layout"};
    if (page > 0) {
      arguments.insert(arguments.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
    }
    arguments.insert(arguments.end(), {pdf.string(), "-"});
    return testing::runCommandOrThrow(arguments);
  }

  using Word = testing::PdfWord;

  // Every word with its page and box, in points from the top-left corner.
  static std::vector<Word> wordsOf(const fs::path& pdf) { return testing::pdfWords(pdf); }

  // Matches one whole word, so a phrase such as "Northern Lights" is looked up by its first word.
  // With several matches on a page the first in the list wins. The pointer leads into the given
  // vector, which must outlive it and stay unchanged.
  static const Word* find(const std::vector<Word>& words, const std::string& text, int page) {
    for (const Word& word : words) {
      if (word.text == text && word.page == page) return &word;
    }
    return nullptr;
  }

  // One page drawn at 72 dpi in grey: one pixel per point.
  struct GrayPage {
    int width = 0;
    int height = 0;
    std::string pixels;

    // All four bounds are inclusive and must lie within the page, as the index is not checked.
    // Rows are stored one after another: at width 595, x 40 and y 360 give index 360 * 595 + 40 =
    // 214240. The cast matters where char is signed, since a white pixel of 255 would otherwise
    // read as -1 and count as ink.
    bool inked(int left, int right, int top, int bottom) const {
      for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) {
          if (static_cast<unsigned char>(pixels[static_cast<size_t>(y * width + x)]) < 128) {
            return true;
          }
        }
      }
      return false;
    }
  };

  GrayPage rasterize(const fs::path& pdf) {
    fs::path prefix = m_tree.at("page");
    // With -singlefile pdftoppm adds no page number to the prefix, so the output is page.pgm. At
    // 72 dpi a pixel is a point, which lets the tests use layout coordinates directly.
    testing::runCommandOrThrow({"pdftoppm", "-gray", "-r", "72", "-f", "1", "-l", "1",
                                "-singlefile", pdf.string(), prefix.string()});
    std::string data = m_tree.readFile("page.pgm");
    // Binary PGM: "P5", width, height, maximum value, one byte of white space, the pixels.
    std::istringstream header(data);
    std::string magic;
    int maximum = 0;
    GrayPage page;
    header >> magic >> page.width >> page.height >> maximum;
    EXPECT_EQ(magic, "P5");
    EXPECT_EQ(page.width, 595);
    EXPECT_EQ(page.height, 842);
    // After the maximum is read the stream stands on the single white space byte, so the pixels
    // start one further on. With "P5", "595 842" and "255" on lines of their own, tellg gives 14
    // and the pixels begin at 15.
    page.pixels = data.substr(static_cast<size_t>(header.tellg()) + 1);
    EXPECT_EQ(page.pixels.size(), static_cast<size_t>(page.width * page.height));
    return page;
  }

  // The expected texts show clock times such as 14:03:07, which match the UTC times of the summary
  // only while the zone is pinned.
  testing::PinnedTimeZoneAndLocale m_pinned{"UTC", "C.UTF-8"};
  testing::TempTree m_tree;
};

TEST_F(PdfReportTest, PageBreaks_ThirtyOneRowsOnFirstPageFiftyThreeOnLaterOnes) {
  struct Case {
    int files;
    int pages;
  };
  // The cases sit on both sides of each break: 31 rows fill page 1, 31 + 53 = 84 fill page 2, and
  // one more file opens page 3. A report without files still has one page.
  const Case cases[] = {{0, 1}, {31, 1}, {32, 2}, {84, 2}, {85, 3}};
  for (const Case& c : cases) {
    fs::path pdf = renderToFile(summaryWith(numberedFiles(c.files)));
    EXPECT_EQ(pageCount(pdf), c.pages) << c.files << " files";
  }
}

TEST_F(PdfReportTest, Positions_FollowTheFixedGridAcrossPages) {
  std::vector<Word> words = wordsOf(renderToFile(summaryWith(numberedFiles(85))));
  struct Expected {
    const char* text;
    int page;
    double top;
  };
  // Rows are 14 points apart. On page 1 the 31st stands at 359 + 30 * 14 = 779, and on page 2 the
  // 53rd stands at 59 + 52 * 14 = 787. The column header is repeated at 40 on the later page.
  const Expected expected[] = {
      {"Ardentwick", 1, 40},    {"Northern", 1, 74},     {"Day03_2024-05-01", 1, 98},
      {"Result", 1, 146},       {"Details", 1, 174},     {"Source", 1, 196},
      {"Total", 1, 292},        {"xxHash64", 1, 340},    {"clip0001.mov", 1, 359},
      {"clip0031.mov", 1, 779}, {"xxHash64", 2, 40},     {"clip0032.mov", 2, 59},
      {"clip0084.mov", 2, 787}, {"clip0085.mov", 3, 59},
  };
  for (const Expected& e : expected) {
    const Word* word = find(words, e.text, e.page);
    ASSERT_NE(word, nullptr) << e.text << " on page " << e.page;
    EXPECT_NEAR(word->top, e.top, 0.5) << e.text;
  }
  // Later pages repeat the column header but not the sections of the first page.
  EXPECT_EQ(find(words, "Details", 2), nullptr);
  // Columns: paths from 40, sizes right-aligned at 425, hashes from 440.
  const Word* path = find(words, "clip0001.mov", 1);
  // The first numbered file has the hash 0x1000, shown padded to sixteen digits.
  const Word* hash = find(words, "0000000000001000", 1);
  const Word* sizeHeader = find(words, "Size", 1);
  ASSERT_TRUE(path && hash && sizeHeader);
  EXPECT_NEAR(path->left, 40, 0.5);
  EXPECT_NEAR(hash->left, 440, 0.5);
  // Measured at the right edge, because the left edge of right-aligned text moves with its width.
  EXPECT_NEAR(sizeHeader->right, 425, 1.0);
}

TEST_F(PdfReportTest, FailedFilesList_ContinuesOnNextPageBeforeTheTable) {
  const fs::path drive = "/media/b/Show/card";
  std::vector<FileResult> files;
  for (int i = 1; i <= 34; ++i) {
    files.push_back(testing::mismatchedFile("bad" + std::to_string(i) + ".mov", 1, 1, drive));
  }
  std::vector<Word> words = wordsOf(renderToFile(summaryWith(files)));
  // The heading stands at 318, its lines from 340; the 34th line opens page 2.
  const Word* heading = find(words, "Failed", 1);
  // Two texts on this page start with "Failed", the result and the heading of the list. The lookup
  // gives the first of them, so the position below is that of the result.
  ASSERT_NE(heading, nullptr);
  EXPECT_NEAR(heading->top, 146, 0.5);  // the result line comes first
  const Word* first = find(words, "bad1.mov", 1);
  const Word* last = find(words, "bad33.mov", 1);
  const Word* next = find(words, "bad34.mov", 2);
  ASSERT_TRUE(first && last && next);
  EXPECT_NEAR(first->top, 340, 0.5);
  EXPECT_NEAR(last->top, 788, 0.5);
  EXPECT_NEAR(next->top, 40, 0.5);
  // The table follows the list on page 2: heading, column header, then its rows.
  const Word* table = find(words, "xxHash64", 2);
  ASSERT_NE(table, nullptr);
  // The one list line carried over stands at 40 and takes 14, then follow a gap of 10 and the 22
  // from a heading to its first line, the same step as from Details at 174 to Source at 196. The
  // header is thus at 86.
  EXPECT_NEAR(table->top, 40 + 14 + 10 + 22, 0.5);
}

TEST_F(PdfReportTest, VerifiedReport_ShowsHeadDetailsAndFileTable) {
  // The sizes add up to 4,000,000 bytes, shown as 4 MB, so units are decimal. The second file has
  // a computed digest of 0, which must appear as sixteen zeros and not as a missing hash.
  OffloadSummary summary = summaryWith({copiedFile("PRIVATE/C0001.MP4", 1500000, 0xab),
                                        copiedFile("PRIVATE/C0002.MP4", 2500000, 0)});
  std::string page = text(renderToFile(summary));
  for (const char* expected : {"Ardentwick Report",
                               "Northern Lights",
                               "Day",
                               "Day03_2024-05-01",
                               "Camera",
                               "A-Cam",
                               "Card",
                               "Card02",
                               "Result",
                               "Safe to format",
                               "Details",
                               "Source",
                               "Untitled (Sony)",
                               "Destinations",
                               "Shuttle A, Backup B",
                               "Started",
                               "1 May 2024, 14:03:07",
                               "Finished",
                               "1 May 2024, 14:25:59",
                               "Duration",
                               "22m 52s",
                               "Files",
                               "Total size",
                               "4 MB",
                               "File",
                               "Size",
                               "xxHash64",
                               "PRIVATE/C0001.MP4",
                               "1.5 MB",
                               "00000000000000ab",
                               "2.5 MB",
                               "0000000000000000"}) {
    EXPECT_NE(page.find(expected), std::string::npos) << expected;
  }
  EXPECT_EQ(page.find("Failed"), std::string::npos);
}

TEST_F(PdfReportTest, FailedReport_ListsFailedFilesAndShowsNoHashForUnreadOnes) {
  const fs::path drive = "/media/b/Show/card";
  OffloadSummary summary = summaryWith(
      {copiedFile("good.mov", 10, 0x1), testing::mismatchedFile("bad/mismatch.mov", 20, 0x2, drive),
       testing::unreadableFile("bad/unreadable.mov", 30, {drive})});
  // The mismatched file was read, so its hash is shown; the unreadable one gets a dash in that
  // column.
  std::string page = text(renderToFile(summary));
  for (const char* expected : {"Result", "Failed", "Failed files", "bad/mismatch.mov",
                               "bad/unreadable.mov", "0000000000000002", "\u2014"}) {
    EXPECT_NE(page.find(expected), std::string::npos) << expected;
  }
  EXPECT_EQ(page.find("Safe to format"), std::string::npos);
  // The failed paths appear in the list and again in the table.
  size_t list = page.find("bad/unreadable.mov");
  EXPECT_NE(page.find("bad/unreadable.mov", list + 1), std::string::npos);
  // An unread file's zero digest is not shown as a hash.
  EXPECT_EQ(page.find("0000000000000000"), std::string::npos);
}

TEST_F(PdfReportTest, UnverifiedWithoutFailedFiles_StillShowsFailedSection) {
  OffloadSummary summary = summaryWith({copiedFile("a.mov", 1, 1)});
  // Set by hand, because summaryWith clears the flag just for files with failed destinations. This
  // shows that the section depends on the flag and not on the list having entries.
  summary.verified = false;
  std::string page = text(renderToFile(summary));
  EXPECT_NE(page.find("Failed files"), std::string::npos);
}

TEST_F(PdfReportTest, LongPath_KeepsBothEndsWithinItsColumn) {
  // The text layer keeps the whole name behind the ellipsis, so look at the drawn page.
  std::string longPath = "BEGINNING/" + std::string(200, 'x') + "/THE_END.mov";
  fs::path pdf = renderToFile(summaryWith({copiedFile(longPath, 1, 1)}));
  GrayPage page = rasterize(pdf);
  // The first table row stands at y 359; its path column spans x 40 to 340 and the size column
  // ("1 byte", right-aligned at 425) leaves x 342 to 390 blank.
  EXPECT_TRUE(page.inked(40, 60, 360, 372));
  // Ink close to the right edge shows that the shortened path still fills its column, and the
  // blank strip after it shows that nothing runs over into the sizes.
  EXPECT_TRUE(page.inked(320, 340, 360, 372));
  EXPECT_FALSE(page.inked(342, 390, 360, 372));
}

TEST_F(PdfReportTest, FinishBeforeStart_GivesZeroDuration) {
  OffloadSummary summary = summaryWith({});
  // The difference is minus five minutes, which must be shown as zero and not as a negative
  // duration.
  summary.finishedAt = summary.startedAt - std::chrono::minutes(5);
  std::string page = text(renderToFile(summary));
  EXPECT_TRUE(std::regex_search(page, std::regex("Duration +0s")));
}

TEST_F(PdfReportTest, Render_IsByteIdenticalAndDatedByFinishTime) {
  OffloadSummary summary = summaryWith(numberedFiles(40));
  std::string first = PDFReportWriter::render(summary);
  std::string second = PDFReportWriter::render(summary);
  // Equal bytes mean that neither the time of rendering nor a random identifier gets into the
  // file. The date in the document information therefore has to come from finishedAt.
  EXPECT_EQ(first, second);
  std::string info = testing::runCommandOrThrow({"pdfinfo", "-isodates", renderToFile(summary)});
  EXPECT_TRUE(std::regex_search(info, std::regex("CreationDate:\\s+2024-05-01T14:25:59"))) << info;
}

TEST_F(PdfReportTest, Render_OnSeveralThreadsAtOnceGivesTheSameBytes) {
  OffloadSummary summary = summaryWith(numberedFiles(60));
  const std::string expected = PDFReportWriter::render(summary);
  // Sized before the threads start, so the references they hold stay valid. Each thread writes a
  // string of its own and they share the summary for reading, so no lock is needed.
  std::vector<std::string> results(4);
  {
    // A jthread joins when destroyed, so the closing brace of this block waits for all four
    // renders. Reading the results inside the block would race with the threads.
    std::vector<std::jthread> threads;
    for (std::string& result : results) {
      threads.emplace_back([&summary, &result] { result = PDFReportWriter::render(summary); });
    }
  }
  // Compared inside EXPECT_TRUE, so a failure does not print whole PDFs.
  for (const std::string& result : results) EXPECT_TRUE(result == expected);
}

TEST_F(PdfReportTest, Write_NumbersAroundExistingReport) {
  fs::path folder = m_tree.makeFolder("Offload Reports");
  m_tree.writeFile(folder / "Day03_2024-05-01_A-Cam_Card02.pdf", "earlier");
  OffloadSummary summary = summaryWith({copiedFile("a.mov", 1, 1)});

  fs::path written = PDFReportWriter::write(summary, folder);

  EXPECT_EQ(written, folder / "Day03_2024-05-01_A-Cam_Card02 (2).pdf");
  // A second render can stand in for the expected content because the same summary gives the same
  // bytes.
  EXPECT_EQ(m_tree.readFile(written), PDFReportWriter::render(summary));
  EXPECT_EQ(m_tree.readFile(folder / "Day03_2024-05-01_A-Cam_Card02.pdf"), "earlier");
}

}  // namespace
}  // namespace ardentwick
