/*
 * Checks the text rules for project names: cleaning a typed name into a folder name, building date
 * and job prefixes, reading a job number back out of a name, and the raw texts of the naming
 * styles. jobPrefix and jobNumber work in opposite directions: "JOB " and 42 give "JOB0042_", and
 * a name that starts so gives 42 again. Most of the rules are tables of input and expected output.
 */
#include "engine/project/project_naming.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/project/layout.h"
#include "tests/support/test_environment.h"

namespace ardentwick {
namespace {

using testing::PinnedTimeZoneAndLocale;

TEST(ProjectNaming, SanitizeMakesASafeFolderNameAndIsIdempotent) {
  struct Case {
    std::string typed;
    std::string expected;
  };
  // Spaces are trimmed at both ends, dots only at the front, so "Show .." stays as it is. A slash
  // or colon becomes an underscore, which also ends the trimming: "/.x" gives "_.x" with its dot
  // kept.
  const Case cases[] = {
      {"a/b:c", "a_b_c"},
      {"  ..Show  ", "Show"},
      {". x", "x"},
      {". .x", "x"},  // trimming uncovers a dot
      {".\u00A0.\u3000.Show", "Show"},
      {"\t\n.hidden\r\n", "hidden"},
      {"\u2028Show\u2029", "Show"},
      {":x", "_x"},
      {"/.x", "_.x"},
      {"Show ..", "Show .."},
      {"My Show, Day 1", "My Show, Day 1"},
      {"\xFF.x", "\xFF.x"},  // bytes that are not UTF-8 stay as they are
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    std::string once = Layout::sanitizeProjectName(c.typed);
    EXPECT_EQ(once, c.expected);
    // Trimming that stopped after one round would fail here: ". .x" would give ".x" first and "x"
    // the second time.
    EXPECT_EQ(Layout::sanitizeProjectName(once), once);
  }
}

TEST(ProjectNaming, SanitizeRefusesNamesWithNothingLeft) {
  for (const char* typed : {"", "...", "  ", ". . .", "\n\t", ".\u00A0."}) {
    SCOPED_TRACE(typed);
    try {
      Layout::sanitizeProjectName(typed);
      // ADD_FAILURE lets the loop go on to the other names, where FAIL would return from the test.
      ADD_FAILURE() << "expected emptyName";
    } catch (const LayoutError& error) {
      EXPECT_EQ(error.kind(), LayoutError::Kind::emptyName);
      EXPECT_STREQ(error.what(), "Enter a project name.");
    }
  }
}

TEST(ProjectNaming, DatePrefixIsTheLocalDate) {
  Date evening = dates::parseIso8601("2024-05-02T03:00:00Z").value();
  {
    // The braces end the UTC pin before the next zone is pinned for the same instant.
    PinnedTimeZoneAndLocale zone("UTC");
    EXPECT_EQ(ProjectNaming::datePrefix(evening), "2024-05-02_");
  }
  PinnedTimeZoneAndLocale west("XST10");
  EXPECT_EQ(ProjectNaming::datePrefix(evening), "2024-05-01_");
}

TEST(ProjectNaming, JobPrefixTrimsSpacesButNotNewlines) {
  // The number is padded to at least four digits, and a longer one such as 12345 is kept whole.
  EXPECT_EQ(ProjectNaming::jobPrefix("JOB ", 42), "JOB0042_");
  EXPECT_EQ(ProjectNaming::jobPrefix("\t\u00A0JOB", 12345), "JOB12345_");
  EXPECT_EQ(ProjectNaming::jobPrefix("", 7), "0007_");
  EXPECT_EQ(ProjectNaming::jobPrefix("JOB\n", 1), "JOB\n0001_");
}

TEST(ProjectNaming, JobNumberReadsTheDigitsAfterThePrefix) {
  struct Case {
    const char* name;
    const char* prefix;
    std::optional<std::int64_t> expected;
  };
  // Letter case and outer spaces are ignored on both sides. Digits must follow the prefix at once,
  // so "JOB 0042" has no number, and reading stops at the first character that is not a digit.
  const Case cases[] = {
      {"JOB0042_Shoot", "job", 42},
      {"JOB42", "JOB", 42},
      {"  JOB0005_Show ", " JOB\t", 5},
      {"0017_Show", "", 17},
      {"JOBX1", "JOB", std::nullopt},
      {"Shoot", "JOB", std::nullopt},
      {"JO", "JOB", std::nullopt},
      {"JOB", "JOB", std::nullopt},
      {"JOB 0042", "JOB", std::nullopt},
      {"JOB\xD9\xA4\xD9\xA2", "JOB", std::nullopt},  // Arabic-Indic digits
      {"JOB99999999999999999999", "JOB", std::nullopt},
      {"JOB9223372036854775807", "JOB", INT64_MAX},
      {"J\u00D6B0042", "j\u00F6b", 42},
      {"JO\u0308B0042", "j\u00F6b", 42},   // decomposed, then composed
      {"E\u03010042", "e", std::nullopt},  // the prefix ends inside a character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.prefix);
    EXPECT_EQ(ProjectNaming::jobNumber(c.name, c.prefix), c.expected);
  }
}

TEST(ProjectNaming, StyleRawTexts) {
  // Pins the text itself; the round trip below would pass with any set of distinct texts.
  EXPECT_STREQ(ProjectNamingStyles::toRaw(ProjectNamingStyle::jobNumber), "jobNumber");
  for (ProjectNamingStyle style : ProjectNamingStyles::kAllCases) {
    EXPECT_EQ(ProjectNamingStyles::fromRaw(ProjectNamingStyles::toRaw(style)), style);
  }
  EXPECT_EQ(ProjectNamingStyles::fromRaw("JobNumber"), std::nullopt);
  EXPECT_EQ(ProjectNamingStyles::fromRaw("Date"), std::nullopt);
}

}  // namespace
}  // namespace ardentwick
