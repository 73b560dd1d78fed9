/*
 * Pins down the value types that go into and come out of a copy run: the text forms of file
 * problems, the verdict a card result draws from its files, the defaults of a job, the equality of
 * failures and the identity of a source folder. Two small builders supply file entries and
 * results, and the tests compare values built in memory. The identity test is the exception, as it
 * needs real folders and a link to compare with what stat reports.
 */
#include "engine/copy/copy_types.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;

// Size and date are fixed, so two calls with the same path give equal values; the job test relies
// on this when it compares file lists.
SourceFile file(const std::string& path) { return SourceFile{path, 10, dates::distantPast()}; }

// The defaults describe a file that copied without trouble. Failed folders and problems are stored
// as given and not checked against each other, so a caller has to name the same folders in both.
FileResult copied(const std::string& path, std::vector<fs::path> failed = {},
                  std::map<fs::path, FileProblem> problems = {}) {
  FileResult result;
  result.file = file(path);
  result.xxh64 = 0x1234;
  result.failedDestinations = std::move(failed);
  result.problems = std::move(problems);
  return result;
}

TEST(FileProblem, RawValuesAndMessages) {
  struct Case {
    FileProblem problem;
    const char* raw;
    const char* message;
  };
  const Case cases[] = {
      {FileProblem::unreadable, "unreadable", "Couldn't be read from the card"},
      {FileProblem::writeFailed, "writeFailed", "Couldn't be written to the drive"},
      {FileProblem::mismatch, "mismatch", "Didn't match the card after copying"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_STREQ(FileProblems::toRaw(c.problem), c.raw);
    EXPECT_EQ(FileProblems::fromRaw(c.raw), c.problem);
    EXPECT_STREQ(FileProblems::message(c.problem), c.message);
  }
  // Near misses in case, separator and trailing space: the lookup is exact, and unknown text gives
  // an empty optional instead of an error.
  for (const char* unknown : {"Mismatch", "UNREADABLE", "write_failed", "", "mismatch "}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(FileProblems::fromRaw(unknown), std::nullopt);
  }
}

TEST(CardCopyResult, VerifiedWhenNoFileFailed) {
  // A result without files counts as verified, because the verdict asks whether any file failed.
  EXPECT_TRUE(CardCopyResult{}.verified());
  EXPECT_TRUE(CardCopyResult{}.failedFiles().empty());

  FileResult skipped;
  skipped.file = file("A/skipped.mov");
  skipped.xxh64 = 0xabc;
  skipped.skipped = true;
  skipped.skippedOn = {"/d1/Card01", "/d2/Card01"};
  // Being skipped on every drive is not a failure, even next to a file that was copied.
  CardCopyResult onlySkipped{{skipped, copied("A/ok.mov")}};
  EXPECT_TRUE(onlySkipped.verified());
  EXPECT_TRUE(onlySkipped.failedFiles().empty());
}

TEST(CardCopyResult, FailedFilesInResultOrder) {
  CardCopyResult result{{
      copied("b.mov", {"/d1/Card01"}, {{"/d1/Card01", FileProblem::mismatch}}),
      copied("a.mov"),
      copied("A/c.mov", {"/d1/Card01", "/d2/Card01"},
             {{"/d1/Card01", FileProblem::unreadable}, {"/d2/Card01", FileProblem::unreadable}}),
  }};
  EXPECT_FALSE(result.verified());
  // The order is that of the results, not alphabetical, and A/c.mov appears once although it
  // failed on two drives.
  EXPECT_EQ(result.failedFiles(), (std::vector<std::string>{"b.mov", "A/c.mov"}));
}

TEST(CopyJob, ConstructorLeavesOwnFoldersAndIdentityEmpty) {
  CopyJob job("/media/CARD", {file("a.mov")}, {"/d1/Card01", "/d2/Card01"},
              {{"a.mov", ExistingCopy{0x42, {1}}}}, true);
  EXPECT_EQ(job.sourceRoot, fs::path("/media/CARD"));
  EXPECT_EQ(job.files, std::vector<SourceFile>{file("a.mov")});
  EXPECT_EQ(job.destinations.size(), 2u);
  EXPECT_EQ(job.existingCopies.at("a.mov"), (ExistingCopy{0x42, {1}}));
  EXPECT_TRUE(job.resume);
  // The constructor takes neither of these two, so a caller that needs them sets them on the
  // finished job.
  EXPECT_TRUE(job.ownFolders.empty());
  EXPECT_EQ(job.sourceIdentity, std::nullopt);

  CopyJob plain("/media/CARD", {}, {"/d1/Card01"});
  EXPECT_TRUE(plain.existingCopies.empty());
  EXPECT_FALSE(plain.resume);
}

TEST(CopyFailure, EqualityAndFolders) {
  EXPECT_EQ(CopyFailure::sourceDisconnected(), CopyFailure::sourceDisconnected());
  EXPECT_EQ(CopyFailure::noDestinations(), CopyFailure::noDestinations());
  EXPECT_EQ(CopyFailure::destinationExists("/d1/Card01"),
            CopyFailure::destinationExists("/d1/Card01"));
  // Equality covers both folder and kind: first the folder differs under one kind, then the kind
  // differs for one folder.
  EXPECT_FALSE(CopyFailure::destinationExists("/d1/Card01") ==
               CopyFailure::destinationExists("/d2/Card01"));
  EXPECT_FALSE(CopyFailure::destinationExists("/d1/Card01") ==
               CopyFailure::destinationDisconnected("/d1/Card01"));
  EXPECT_FALSE(CopyFailure::sourceDisconnected() == CopyFailure::noDestinations());

  CopyFailure gone = CopyFailure::destinationDisconnected("/d2/Card01");
  EXPECT_EQ(gone.kind(), CopyFailure::Kind::destinationDisconnected);
  EXPECT_EQ(gone.folder(), fs::path("/d2/Card01"));
  // A failure that concerns no particular destination has no folder, so callers must check before
  // using it.
  EXPECT_EQ(CopyFailure::noDestinations().folder(), std::nullopt);
  EXPECT_STRNE(gone.what(), "");

  // Thrown and caught as the project's base error.
  try {
    throw CopyFailure::destinationExists("/d1/Card01");
  } catch (const Error& error) {
    // Catching by reference keeps the thrown object whole, so the cast can recover the kind;
    // catching by value would slice it down to Error.
    const auto* failure = dynamic_cast<const CopyFailure*>(&error);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->kind(), CopyFailure::Kind::destinationExists);
  }
}

TEST(SourceIdentity, OfFollowsLinksAndFailsQuietly) {
  testing::TempTree tree;
  fs::path card = tree.makeFolder("card");
  tree.makeSymlink("card-link", "card");

  struct stat info {};
  ASSERT_EQ(::stat(card.c_str(), &info), 0);
  // An identity is the device and inode pair from stat, which follows links; that is why the link
  // below must give the same value as its target.
  SourceIdentity expected{static_cast<std::uint64_t>(info.st_dev),
                          static_cast<std::uint64_t>(info.st_ino)};

  EXPECT_EQ(SourceIdentity::of(card), expected);
  EXPECT_EQ(SourceIdentity::of(tree.at("card-link")), expected);
  // The parent folder is a different inode, so it must not pass for the card.
  EXPECT_NE(SourceIdentity::of(tree.path()), expected);
  // A missing folder yields an empty optional and does not throw.
  EXPECT_EQ(SourceIdentity::of(tree.at("missing")), std::nullopt);
}

}  // namespace
}  // namespace ardentwick
