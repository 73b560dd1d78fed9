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
    return PresentedError::messageFor(error);
  }
  ADD_FAILURE() << "nothing was thrown";
  return {};
}

// The engine's own errors, raised where possible by the engine doing what the user asked.
TEST(PresentedErrorTest, EveryKnownErrorHasItsSentence) {
  TempTree tree;
  ProjectTemplate projectTemplate{tree.makeFolder("template")};
  const fs::path drive = tree.makeFolder("media/user/SHOOT DRIVE");
  const fs::path empty = tree.makeFolder("folders/Empty");
  tree.makeFolder("folders/Taken Name");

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
         throw ProjectStoreError::saveFailed(
             {{"/media/a/P", std::make_exception_ptr(PosixError("rename", "/media/a", EIO))}});
       },
       QStringLiteral("The project's record couldn't be saved on every drive.")},
  };
  for (const Case& entry : cases) {
    EXPECT_EQ(messageOf(entry.fail), entry.message) << entry.name;
  }
}

TEST(PresentedErrorTest, OtherErrorsKeepTheirOwnText) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    QString message;
  };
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
  PresentedError first(QStringLiteral("Couldn't open Shoot."), QStringLiteral("Try again."));
  PresentedError second(QStringLiteral("Couldn't open Shoot."), QStringLiteral("Try again."));
  EXPECT_NE(first.id(), second.id());
  EXPECT_FALSE(first.id().isNull());
  EXPECT_FALSE(first == second);
  EXPECT_TRUE(first == PresentedError(first));

  try {
    throw first;
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Try again.");
    const auto* presented = dynamic_cast<const PresentedError*>(&error);
    ASSERT_NE(presented, nullptr);
    EXPECT_EQ(presented->id(), first.id());
    EXPECT_EQ(presented->title(), QStringLiteral("Couldn't open Shoot."));
  }
}

}  // namespace
}  // namespace ardentwick
