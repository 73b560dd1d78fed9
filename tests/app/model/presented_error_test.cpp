/*
 * Checks the words a user sees when something fails, first for single exceptions and then for the
 * outcome of saving a card's record. The first tests throw an error, catch it as a plain
 * std::exception and compare the sentence PresentedError makes of it. The later ones fill in a
 * ProjectRecorder::Outcome by hand and compare the alert RecordSaveAlert builds from it, so no
 * drive has to fail for real. Within a record test one outcome is changed step by step, so each
 * check depends on the fields left by the steps before it.
 */
#include "app/model/presented_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/model/record_save_alert.h"
#include "engine/platform/date.h"
#include "engine/platform/error.h"
#include "engine/project/layout.h"
#include "engine/project/project_setup.h"
#include "engine/project/project_store.h"
#include "engine/project/project_template.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// The sentence for whatever `fail` throws.
QString messageOf(const std::function<void()>& fail) {
  try {
    fail();
  } catch (const std::exception& error) {
    // The error arrives here only as its base class, so messageFor has to find the concrete type
    // by itself, as it must for a caller that catches everything.
    return PresentedError::messageFor(error);
  }
  // Reached only when `fail` returns normally. ADD_FAILURE is used because gtest's fatal checks
  // need a function returning void; the empty string returned next then fails the caller's
  // comparison too, which prints the case's name.
  ADD_FAILURE() << "nothing was thrown";
  return {};
}

// The engine's own errors, raised where possible by the engine doing what the user asked.
TEST(PresentedErrorTest, EveryKnownErrorHasItsSentence) {
  TempTree tree;
  ProjectTemplate projectTemplate{tree.makeFolder("template")};
  // This folder exists, as does Empty below, while GONE, Gone Folder and nowhere/P are never made.
  // The cases rely on that difference: a missing folder and a folder without a project give
  // different sentences.
  const fs::path drive = tree.makeFolder("media/user/SHOOT DRIVE");
  const fs::path empty = tree.makeFolder("folders/Empty");
  // Made in advance so that creating a project called Taken Name in "folders" meets a folder
  // already at that place.
  tree.makeFolder("folders/Taken Name");

  // Each case holds its failing action as a function, so nothing throws while the table is built;
  // the throw happens inside messageOf. The lambdas refer to the locals above, which outlive the
  // table.
  struct Case {
    const char* name;
    std::function<void()> fail;
    QString message;
  };
  const std::vector<Case> cases = {
      {"folderMissing: a drive's root",
       [&] {
         ProjectSetup::create("P", tree.at("media/user/GONE"), std::nullopt,
                              BackupScope::wholeProject, projectTemplate, dates::now());
       },
       QStringLiteral("\u201CGONE\u201D isn't available. Make sure its drive is connected.")},
      {"folderMissing: written with a trailing slash",
       [&] { throw ProjectSetupError::folderMissing(tree.at("folders/Gone Folder") / ""); },
       QStringLiteral(
           "\u201CGone Folder\u201D isn't available. Make sure its drive is connected.")},
      {"differentProject names the other project",
       [] { throw ProjectSetupError::differentProject("Other Shoot"); },
       QStringLiteral("That drive already has a different project called Other Shoot.")},
      {"noProjectFound", [&] { ProjectSetup::open({tree.at("nowhere/P")}, true); },
       QStringLiteral(
           "The project's folders couldn't be found. Make sure its drives are connected.")},
      {"sameFolder",
       [&] {
         // The second path is the same folder spelled differently: `drive / "."` is not equal to
         // `drive` as a path, so comparing the two as written would let this pair through.
         ProjectSetup::create("P", drive, drive / ".", BackupScope::wholeProject, projectTemplate,
                              dates::now());
       },
       QStringLiteral("Main and backup drives must be different.")},
      {"notAProject", [&] { ProjectSetup::open({empty}, false); },
       QStringLiteral("That folder isn't an Ardentwick project. Use New Project to start one.")},
      {"emptyName", [] { Layout::sanitizeProjectName("  ...  "); },
       QStringLiteral("Enter a project name.")},
      {"alreadyExists names the new project's folder",
       [&] {
         ProjectSetup::create("Taken Name", tree.at("folders"), std::nullopt,
                              BackupScope::wholeProject, projectTemplate, dates::now());
       },
       QStringLiteral("A project called Taken Name already exists here.")},
      {"templateMissing, whatever the folder",
       [&] { throw TemplateError::templateMissing(tree.at("support/Template/QOVA Project")); },
       QStringLiteral("The QOVA project template couldn't be found.")},
      {"saveFailed, whatever failed",
       [] {
         // The failure carries a root and the EIO behind it, yet the expected sentence mentions
         // neither the folder nor the system's text.
         throw ProjectStoreError::saveFailed(
             {{"/media/a/P", std::make_exception_ptr(PosixError("rename", "/media/a", EIO))}});
       },
       QStringLiteral("The project's record couldn't be saved on every drive.")},
  };
  for (const Case& entry : cases) {
    EXPECT_EQ(messageOf(entry.fail), entry.message) << entry.name;
  }
}

// Where no sentence is written for an error, its own text is shown. For system errors that is the
// bare strerror text, without the call or the path. The last case does have a sentence, and shows
// that a byte which is not valid UTF-8 in a project's name becomes U+FFFD while the rest of the
// sentence survives.
TEST(PresentedErrorTest, OtherErrorsKeepTheirOwnText) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    QString message;
  };
  // The system's texts are asked of strerror here rather than spelled out, so the expectation
  // follows whatever wording the C library uses.
  const std::vector<Case> cases = {
      {"a system call", [] { throw PosixError("open", "/media/a/x", ENOSPC); },
       QString::fromUtf8(std::strerror(ENOSPC))},
      {"the standard library's file error, by the system's text",
       [] { fs::directory_iterator("/nonexistent-folder-of-a-test"); },
       QString::fromUtf8(std::strerror(ENOENT))},
      {"an error of the engine without a sentence here",
       [] { throw ProjectSetupError::unsafeName(".."); },
       QString::fromUtf8(ProjectSetupError::unsafeName("..").what())},
      {"a plain exception", [] { throw std::runtime_error("Something else"); },
       QStringLiteral("Something else")},
      {"bytes that are not UTF-8", [] { throw ProjectSetupError::differentProject("Shoot\xff"); },
       QStringLiteral("That drive already has a different project called Shoot\uFFFD.")},
  };
  for (const Case& entry : cases) {
    EXPECT_EQ(messageOf(entry.fail), entry.message) << entry.name;
  }
}

TEST(PresentedErrorTest, EachRecordIsNewAndCanBeThrown) {
  // Both get exactly the same title and message, so only the id can make them unequal below.
  PresentedError first(QStringLiteral("Couldn't open Shoot."), QStringLiteral("Try again."));
  PresentedError second(QStringLiteral("Couldn't open Shoot."), QStringLiteral("Try again."));
  EXPECT_NE(first.id(), second.id());
  EXPECT_FALSE(first.id().isNull());
  EXPECT_FALSE(first == second);
  // A copy keeps the id, so it counts as the same record; a second error with equal texts does
  // not.
  EXPECT_TRUE(first == PresentedError(first));

  try {
    // Throwing makes a copy, since `first` lives outside the try block, so `first` can still be
    // compared afterwards. The id must come through that copy unchanged.
    throw first;
  } catch (const std::exception& error) {
    // what() gives the message, not the title.
    EXPECT_STREQ(error.what(), "Try again.");
    const auto* presented = dynamic_cast<const PresentedError*>(&error);
    ASSERT_NE(presented, nullptr);
    EXPECT_EQ(presented->id(), first.id());
    EXPECT_EQ(presented->title(), QStringLiteral("Couldn't open Shoot."));
  }
}

// A drive that refused the card's record, in the user's words: the system's error number
// decides, and a failure that is no system call's keeps its own text.
TEST(RecordSaveAlertTest, EachDrivesProblemIsSaidInTheUsersWords) {
  struct Case {
    int code;
    std::string reason;
    QString words;
  };
  // Several codes share one phrase: ENOSPC and EDQUOT both read as a full drive, and ENODEV,
  // ENOTCONN and ENOENT all as a disconnected one, since a path below a vanished mount is simply
  // not found. Code 0 stands for no system error, and only then is the reason itself expected
  // back.
  const std::vector<Case> cases = {
      {ENOSPC, "write /d/x.tmp: No space left on device", QStringLiteral("the drive is full")},
      {EDQUOT, "write /d/x.tmp: Disk quota exceeded", QStringLiteral("the drive is full")},
      {EROFS, "open /d/x.tmp: Read-only file system", QStringLiteral("the drive is read-only")},
      {EIO, "fsync /d/x.tmp: Input/output error",
       QStringLiteral("the drive reported a read or write error")},
      {ENODEV, "open /d/x.tmp: No such device", QStringLiteral("the drive was disconnected")},
      {ENOTCONN, "write /d/x.tmp: Transport endpoint is not connected",
       QStringLiteral("the drive was disconnected")},
      {ENOENT, "rename /d/x.tmp: No such file or directory",
       QStringLiteral("the drive was disconnected")},
      {EACCES, "open /d/x.tmp: Permission denied",
       QStringLiteral("the drive doesn't allow writing to the project's folder")},
      {EMFILE, "open /d/x.tmp: Too many open files", QStringLiteral("too many open files")},
      {0, "/d/project.json is larger than expected.",
       QStringLiteral("/d/project.json is larger than expected.")},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.reason);
    EXPECT_EQ(RecordSaveAlert::problem(each.code, each.reason), each.words);
  }
}

// The alert names every drive that failed with why, and the drives that hold the record.
TEST(RecordSaveAlertTest, TheAlertNamesTheFailedDrivesAndThoseThatHoldTheRecord) {
  const std::map<fs::path, std::string> names = {
      {"/m/a/Shoot", "MAIN"}, {"/m/b/Shoot", "BACKUP"}, {"/m/c/Shoot", "SHUTTLE"}};
  // `at` throws for a root that is not in the map, so an alert asking for the name of any other
  // path fails the test instead of printing an empty name.
  auto nameOf = [&](const fs::path& root) { return names.at(root); };
  ProjectRecorder::Outcome outcome;
  outcome.savedRoots = {"/m/a/Shoot"};
  // The failed roots, the failure texts and the codes belong together by position: the second
  // root, /m/c/Shoot, goes with EIO, so SHUTTLE is the one with the read or write error.
  outcome.failedRoots = {"/m/b/Shoot", "/m/c/Shoot"};
  outcome.failures = {"/m/b/Shoot: write /m/b/Shoot/00_Docs/x.tmp: No space left on device",
                      "/m/c/Shoot: fsync /m/c/Shoot/00_Docs/x.tmp: Input/output error"};
  outcome.failureCodes = {ENOSPC, EIO};
  PresentedError alert = RecordSaveAlert::of(outcome, nameOf);
  EXPECT_EQ(alert.title(), QStringLiteral("The offload record couldn't be saved on every drive."));
  EXPECT_EQ(
      alert.message(),
      QStringLiteral("The footage was copied. Its record couldn't be saved on \u201CBACKUP\u201D: "
                     "the drive is full. Its record couldn't be saved on \u201CSHUTTLE\u201D: "
                     "the drive reported a read or write error. \u201CMAIN\u201D holds the "
                     "card's record. Once those drives can be written again, the next card "
                     "recorded brings their records up to date."));

  // Every drive failed: none holds it.
  outcome.savedRoots.clear();
  // The three failure lists are replaced together, as one left longer or shorter would pair a
  // drive with another's problem.
  outcome.failedRoots = {"/m/a/Shoot"};
  outcome.failures = {"/m/a/Shoot: open /m/a/Shoot/00_Docs/x.tmp: Read-only file system"};
  outcome.failureCodes = {EROFS};
  alert = RecordSaveAlert::of(outcome, nameOf);
  EXPECT_TRUE(alert.message().contains(QStringLiteral(
      "\u201CMAIN\u201D: the drive is read-only. No drive holds the card's record.")))
      << alert.message().toStdString();

  // Two drives hold it; no drive was there at all.
  outcome.savedRoots = {"/m/a/Shoot", "/m/c/Shoot"};
  outcome.failedRoots = {"/m/b/Shoot"};
  outcome.failures = {"/m/b/Shoot: open: No such device"};
  outcome.failureCodes = {ENODEV};
  EXPECT_TRUE(RecordSaveAlert::of(outcome, nameOf)
                  .message()
                  .contains(QStringLiteral("\u201CMAIN\u201D and \u201CSHUTTLE\u201D hold the "
                                           "card's record.")));
  // A fresh outcome clears every list, so no root is saved, failed or unanswered.
  outcome = ProjectRecorder::Outcome{};
  EXPECT_TRUE(RecordSaveAlert::of(outcome, nameOf)
                  .message()
                  .contains(QStringLiteral("None of the project's drives was connected")));
}

// A drive that has not answered is named in the record alert's words, with no call to make it
// writable; a catch-up (nothing was copied) says what it could not bring up to date.
TEST(RecordSaveAlertTest, ADriveThatHasNotAnsweredAndACatchUpAreToldInTheirOwnWords) {
  const std::map<fs::path, std::string> names = {{"/m/a/Shoot", "SHUTTLE 1"},
                                                 {"/m/b/Shoot", "SHUTTLE 2"}};
  auto nameOf = [&](const fs::path& root) { return names.at(root); };
  ProjectRecorder::Outcome outcome;
  outcome.savedRoots = {"/m/a/Shoot"};
  // An unanswered root comes without a failure text or code; it has its own sentence, placed
  // between the one about the footage and the one about the drive that holds the record.
  outcome.unansweredRoots = {"/m/b/Shoot"};
  EXPECT_EQ(RecordSaveAlert::of(outcome, nameOf).message(),
            QStringLiteral("The footage was copied. \u201CSHUTTLE 2\u201D isn't answering; its "
                           "record will be brought up to date when it does. \u201CSHUTTLE 1\u201D "
                           "holds the card's record."));

  // With catchUp set, the opening about copied footage goes. Although no root is saved now, the
  // alert also leaves out that no drive holds the card's record, which it does say after a copy.
  outcome.catchUp = true;
  outcome.savedRoots.clear();
  EXPECT_EQ(RecordSaveAlert::of(outcome, nameOf).message(),
            QStringLiteral("\u201CSHUTTLE 2\u201D isn't answering; its record will be brought up "
                           "to date when it does."));
  // catchUp stays true from the step above; only the unanswered drive is turned into a failed one.
  outcome.unansweredRoots.clear();
  outcome.failedRoots = {"/m/b/Shoot"};
  outcome.failures = {"/m/b/Shoot: rename /m/b/Shoot/00_Docs/x.tmp: Read-only file system"};
  outcome.failureCodes = {EROFS};
  // With a single failed drive the closing advice is in the singular, "that drive" and "its
  // record", where two failed drives gave "those drives" and "their records".
  EXPECT_EQ(RecordSaveAlert::of(outcome, nameOf).message(),
            QStringLiteral("The project's record couldn't be brought up to date on "
                           "\u201CSHUTTLE 2\u201D: "
                           "the drive is read-only. Once that drive can be written again, the next "
                           "card recorded brings its record up to date."));
}

}  // namespace
}  // namespace ardentwick
