/*
 * Checks how the copy results of a card become a list of failed files, each with its drive names
 * and one reason text. Results built by result() go into a CardCopyResult, and FailedFile::list
 * turns them into entries, asking driveName for the name of a destination. The first test varies
 * the failed destinations and recorded problems of a single file. The second puts several files in
 * one card to check order and omission.
 */
#include "engine/sources/failed_file.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace ardentwick {
namespace {

namespace fs = std::filesystem;

// In a std::map kBackup sorts before kMain, since "Backup" is less than "Main". Cases that fail on
// {kMain, kBackup} and expect Main first therefore show that the order comes from
// failedDestinations, not from the map of problems.
const fs::path kMain =
    "/media/anna/Main/Film/01_Footage/01_Captured/"
    "Day01_2024-05-01/A-Cam/Card01";
const fs::path kBackup =
    "/media/anna/Backup/Film/01_Footage/01_Captured/"
    "Day01_2024-05-01/A-Cam/Card01";

std::string driveName(const fs::path& destination) {
  static const std::map<fs::path, std::string> names = {{kMain, "Main"}, {kBackup, "Backup"}};
  // at() throws for a path that is not one of the two, so a wrong destination ends the test
  // instead of passing with an empty name.
  return names.at(destination);
}

// The failed destinations and the problems are set independently, so a case can name a failed
// destination that has no recorded problem.
FileResult result(const std::string& path, std::vector<fs::path> failed,
                  std::map<fs::path, FileProblem> problems) {
  FileResult file;
  file.file.relativePath = path;
  file.failedDestinations = std::move(failed);
  file.problems = std::move(problems);
  return file;
}

TEST(FailedFile, List_OneEntryPerFailedFileWithItsDrivesAndReason) {
  struct Case {
    const char* title;
    FileResult file;
    std::vector<FailedFile> expected;
  };
  // A reason shared by all failed drives stands once, without a drive name. Reasons that differ
  // are each prefixed with their drive and joined by a full stop, with none at the end. A
  // destination without a recorded problem still gets a general reason, which counts as different
  // from a recorded one, as A006.MOV shows.
  const std::vector<Case> cases = {
      {"mismatch on one drive",
       result("CLIP/A001.MOV", {kBackup}, {{kBackup, FileProblem::mismatch}}),
       {FailedFile("CLIP/A001.MOV", {"Backup"}, "Didn't match the card after copying")}},
      {"unreadable on both drives: one reason",
       result("CLIP/A002.MOV", {kMain, kBackup},
              {{kMain, FileProblem::unreadable}, {kBackup, FileProblem::unreadable}}),
       {FailedFile("CLIP/A002.MOV", {"Main", "Backup"}, "Couldn't be read from the card")}},
      {"different reasons per drive",
       result("CLIP/A003.MOV", {kMain, kBackup},
              {{kMain, FileProblem::writeFailed}, {kBackup, FileProblem::mismatch}}),
       {FailedFile("CLIP/A003.MOV", {"Main", "Backup"},
                   "Main: Couldn't be written to the drive. Backup: Didn't "
                   "match the card after "
                   "copying")}},
      {"drives in the order of the failed destinations",
       result("CLIP/A004.MOV", {kBackup, kMain},
              {{kMain, FileProblem::writeFailed}, {kBackup, FileProblem::mismatch}}),
       {FailedFile("CLIP/A004.MOV", {"Backup", "Main"},
                   "Backup: Didn't match the card after copying. Main: "
                   "Couldn't be written to "
                   "the drive")}},
      {"no problem recorded",
       result("CLIP/A005.MOV", {kMain}, {}),
       {FailedFile("CLIP/A005.MOV", {"Main"}, "Couldn't be copied and checked")}},
      {"a recorded problem beside an unrecorded one",
       result("CLIP/A006.MOV", {kMain, kBackup}, {{kBackup, FileProblem::unreadable}}),
       {FailedFile("CLIP/A006.MOV", {"Main", "Backup"},
                   "Main: Couldn't be copied and checked. Backup: Couldn't be "
                   "read from the "
                   "card")}},
      {"verified everywhere", result("CLIP/A007.MOV", {}, {}), {}},
  };
  for (const Case& c : cases) {
    CardCopyResult card;
    card.files.push_back(c.file);
    EXPECT_EQ(FailedFile::list(card, driveName), c.expected) << c.title;
  }
}

TEST(FailedFile, List_KeepsTheOrderOfTheFilesAndLeavesOutVerifiedAndSkippedOnes) {
  CardCopyResult card;
  // B.MOV is added before A.MOV and must stay first, so sorting the entries by name would fail
  // here.
  card.files.push_back(result("B.MOV", {kMain}, {{kMain, FileProblem::writeFailed}}));
  card.files.push_back(result("C.MOV", {}, {}));
  FileResult skipped = result("D.MOV", {}, {});
  // The skipped file has two drives in skippedOn but no failed destination, so those drives must
  // not be reported as failures.
  skipped.skipped = true;
  skipped.skippedOn = {kMain, kBackup};
  card.files.push_back(skipped);
  card.files.push_back(result("A.MOV", {kBackup}, {{kBackup, FileProblem::mismatch}}));

  EXPECT_EQ(FailedFile::list(card, driveName),
            (std::vector<FailedFile>{
                FailedFile("B.MOV", {"Main"}, "Couldn't be written to the drive"),
                FailedFile("A.MOV", {"Backup"}, "Didn't match the card after copying")}));

  CardCopyResult verified;
  verified.files = {result("A.MOV", {}, {}), result("B.MOV", {}, {})};
  EXPECT_TRUE(FailedFile::list(verified, driveName).empty());
}

}  // namespace
}  // namespace ardentwick
