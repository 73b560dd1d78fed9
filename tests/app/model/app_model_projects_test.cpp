/*
 * Drives an AppModel through creating, continuing, opening, closing and extending projects on
 * temporary drives, and through installing the Premiere panel. The fixture owns the folders, the
 * settings and one model; its helpers start an operation, run the event loop until a Reply holds
 * the answer, then wait for the project's sync controller. Tests then compare three places that
 * must agree: the model, the records on each drive, and the stored settings and recent projects.
 * Refusals reach a test either through the Reply or through the model's presented error, depending
 * on the operation. Some tests change process-wide state, such as the resources folder, and undo
 * it themselves.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/model/reader_alert.h"
#include "app/views/sheets/new_project_sheet_presenter.h"
#include "engine/platform/helper_process.h"
#include "engine/platform/paths.h"
#include "engine/platform/reader_file.h"
#include "engine/platform/resources.h"
#include "engine/project/layout.h"
#include "engine/project/project_setup.h"
#include "engine/project/project_store.h"
#include "engine/project/project_template.h"
#include "engine/sync_output/premiere_panel.h"
#include "tests/app/model/model_fixture.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/app/support/qt_printers.h"
#include "tests/support/build_paths.h"
#include "tests/support/mounts.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::ModelServices;
using testing::ProjectDrives;
using testing::TempTree;
using testing::waitUntil;
using Access = AppModelTestAccess;

// What an asynchronous operation answered: nothing yet, or nothing thrown, or the error.
struct Reply {
  // Kept apart from the error, since a success answers with a null exception and would otherwise
  // look like no answer at all.
  bool answered = false;
  std::exception_ptr thrown;

  // The callback holds this object's address, so a Reply must stay alive and in place until it has
  // answered. A second answer fails the test instead of quietly replacing the first.
  AppModel::Finished finished() {
    return [this](std::exception_ptr error) {
      EXPECT_FALSE(answered) << "answered twice";
      answered = true;
      thrown = error;
    };
  }
  // The refusal or error as the user reads it: title (when it is a presented one) and message.
  std::pair<QString, QString> text() const {
    // Needs `thrown` to be set, because rethrowing a null exception_ptr is undefined. The tests
    // that stream text() into an ASSERT_FALSE keep to this: gtest evaluates the streamed part only
    // when the assertion failed, and then there is an error.
    try {
      std::rethrow_exception(thrown);
    } catch (const PresentedError& error) {
      // Caught first so that the error keeps its own title; an error of another type gets an empty
      // title and a message worked out from it.
      return {error.title(), error.message()};
    } catch (const std::exception& error) {
      return {QString(), PresentedError::messageFor(error)};
    }
  }
};

// A card with a single clip, as the source list would hold it. Whether it has a half decides which
// refusal a test gets: with one it counts as being offloaded, without one it is only waiting in
// the list.
DetectedSource listedCard(const fs::path& root, bool started) {
  DetectedSource card(Uuid::random(), std::nullopt, root, CardType::sony,
                      {{"CLIP/C0001.MP4", 100, {}}}, MediaKind::video, DetectedSource::Role::card);
  if (started) card.halves.push_back(Uuid::random());
  return card;
}

class AppModelProjectsTest : public ::testing::Test {
 protected:
  AppModelProjectsTest() : m_services(m_tree.makeFolder("config")) {
    // A small template of the test's own, so that the folders a creation must make are known:
    // 00_Docs, 01_Footage/01_Captured and 02_Editorial. Tests look for these to tell whether a
    // project folder was built or left as it was.
    fs::path templateRoot = m_tree.makeFolder("template/Project");
    m_tree.makeFolder("template/Project/00_Docs");
    m_tree.makeFolder("template/Project/01_Footage/01_Captured");
    m_tree.makeFolder("template/Project/02_Editorial");
    m_services.settings().setTemplatePath(QString::fromStdString(templateRoot.string()));
  }

  // Built on first use, so a test can change the settings or the resources before the model sees
  // them. After m_model is reset, the next call would build a new model over the same services.
  AppModel& model() {
    if (!m_model) {
      m_model.emplace(m_services.settings(), m_services.recents());
      m_model->setSessionSetup(testing::ownDrives(m_tree.makeFolder("mounted")));
    }
    return *m_model;
  }
  AppSettings& settings() { return m_services.settings(); }

  // The template folder is looked at off the GUI thread: the sync controller of a project
  // shown opens once it is known.
  void sessionOpened() {
    // Also holds at once when no project is shown, so the helpers can call it after a refused
    // operation too.
    EXPECT_TRUE(waitUntil([&] { return !model().project() || model().sync().isOpen(); }));
  }

  // Runs the operation and the event loop until it answered.
  Reply create(const std::string& name, const fs::path& main,
               const std::optional<fs::path>& backup = std::nullopt,
               BackupScope scope = BackupScope::wholeProject) {
    // The answer and the opened sync controller are two separate waits, because an answer doesn't
    // yet mean that the controller is open. Tests that go on to use the sync rely on the second
    // wait.
    Reply answer;
    model().createProject(name, main, backup, scope, answer.finished());
    EXPECT_TRUE(waitUntil([&] { return answer.answered; }));
    sessionOpened();
    return answer;
  }
  Reply continueProject(const std::string& name, const fs::path& main,
                        const std::optional<fs::path>& backup = std::nullopt) {
    Reply answer;
    model().continueProject(name, main, backup, answer.finished());
    EXPECT_TRUE(waitUntil([&] { return answer.answered; }));
    sessionOpened();
    return answer;
  }
  Reply openFolder(const fs::path& folder) {
    Reply answer;
    model().openFolder(folder, answer.finished());
    EXPECT_TRUE(waitUntil([&] { return answer.answered; }));
    sessionOpened();
    return answer;
  }
  Reply open(const std::vector<fs::path>& roots, bool adoptIfNeeded = false) {
    Reply answer;
    // The roots are passed as they are, so a caller can name drives that are absent. Without
    // adoptIfNeeded a folder that holds no project record is refused.
    model().open(roots, adoptIfNeeded, answer.finished());
    EXPECT_TRUE(waitUntil([&] { return answer.answered; }));
    sessionOpened();
    return answer;
  }

  // The order matters: members are destroyed from the last to the first, so the model goes before
  // the services it was given, and the folders go last.
  TempTree m_tree;
  ModelServices m_services;
  std::optional<AppModel> m_model;
};

// Follows one creation through each place it must leave a trace: the folders and record on both
// drives, the session, the recent projects and the remembered folders. A second creation then
// shows which of these are replaced and which are added to.
TEST_F(AppModelProjectsTest, CreatingBuildsBothDrivesRemembersThemAndShowsTheProject) {
  fs::path main = m_tree.makeFolder("drives/main");
  fs::path backup = m_tree.makeFolder("drives/backup");
  // Calling model() here builds the model before the creation starts, so the spy sees the change.
  // The count of 1 below means that the project is announced once, not once for each drive.
  QSignalSpy shown(&model(), &AppModel::projectChanged);

  Reply answer = create("Day/Night: Shoot", main, backup);
  ASSERT_FALSE(answer.thrown) << answer.text().second.toStdString();

  ASSERT_TRUE(model().project().has_value());
  const OpenProject& project = *model().project();
  // The slash and the colon can't be relied on in a folder name, so the expected folder comes from
  // the same function that cleans project names.
  const std::string folder = Layout::sanitizeProjectName("Day/Night: Shoot");
  EXPECT_EQ(project.roots, (std::vector<fs::path>{main / folder, backup / folder}));
  EXPECT_EQ(project.name, project.state.name);
  EXPECT_EQ(shown.count(), 1);
  for (const fs::path& root : project.roots) {
    EXPECT_TRUE(fs::is_directory(root / "01_Footage/01_Captured")) << root;
    // Each root is loaded alone. Given both roots at once, a record on one drive could hide that
    // the other has none.
    std::optional<ProjectState> saved = ProjectStore::load({root});
    ASSERT_TRUE(saved.has_value()) << root;
    EXPECT_EQ(saved->name, project.name) << root;
  }
  EXPECT_NE(Access::session(model()), nullptr);

  ASSERT_FALSE(model().recents().empty());
  EXPECT_EQ(model().recents().front().name, QString::fromStdString(project.name));
  EXPECT_EQ(model().recents().front().rootURLs(), project.roots);
  // The model's list and the stored one must be equal, or the next start would show other projects
  // than this one does.
  EXPECT_EQ(model().recents(), m_services.recents().all());

  // What is remembered is the folder the user chose, not the project folder made inside it, so
  // that the next project is offered the same place.
  EXPECT_EQ(settings().defaultMainFolder(), QString::fromStdString(main.string()));
  EXPECT_EQ(settings().defaultBackupFolder(), QString::fromStdString(backup.string()));

  // A second project without a backup forgets the remembered backup drive.
  Reply second = create("Pickups", main);
  ASSERT_FALSE(second.thrown) << second.text().second.toStdString();
  EXPECT_EQ(model().project()->roots, std::vector<fs::path>{main / "Pickups"});
  EXPECT_FALSE(settings().defaultBackupFolder().has_value());
  EXPECT_EQ(model().recents().size(), 2u);
  // The newest project comes first, and the first one stays in the list behind it.
  EXPECT_EQ(model().recents().front().name, QStringLiteral("Pickups"));
}

// The stored number only rises. With 17 stored, QOVA0042_Shoot makes it 42; with 50 stored, the
// same name leaves it at 50. Names without the prefix and the date style don't count, and a number
// that doesn't fit 64 bits is passed over without failing the creation.
TEST_F(AppModelProjectsTest, TheJobNumberFollowsTheLargestCreatedProject) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* what;
    ProjectNamingStyle style;
    std::string name;
    std::int64_t last;
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {"a larger number", ProjectNamingStyle::jobNumber, "QOVA0042_Shoot", 17, 42},
      {"a smaller number", ProjectNamingStyle::jobNumber, "QOVA0042_Shoot", 50, 50},
      {"the same number", ProjectNamingStyle::jobNumber, "QOVA0042_Shoot", 42, 42},
      {"prefix in other case", ProjectNamingStyle::jobNumber, "qova0043_Shoot", 17, 43},
      {"no prefix", ProjectNamingStyle::jobNumber, "0042_Shoot", 17, 17},
      {"date style", ProjectNamingStyle::date, "QOVA0042_Shoot", 17, 17},
      {"one below the largest", ProjectNamingStyle::jobNumber,
       "QOVA" + std::to_string(kLargest - 1) + "_Shoot", 17, kLargest - 1},
      // Kept, no later job could be numbered after it.
      {"the largest", ProjectNamingStyle::jobNumber, "QOVA" + std::to_string(kLargest) + "_Shoot",
       17, 17},
      {"beyond 64 bits", ProjectNamingStyle::jobNumber, "QOVA99999999999999999999_Shoot", 17, 17},
  };
  // Each case creates on a drive folder of its own, from drives/1 to drives/9. Several cases use
  // the same project name, and on a shared folder the second would be refused as already there.
  int drive = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings().setProjectNaming(c.style);
    settings().setJobPrefix(QStringLiteral("QOVA"));
    // Set anew for each case, since the case before may have raised it: after the first one it is
    // 42, and the next has to start from 50.
    settings().setLastJobNumber(c.last);
    Reply answer = create(c.name, m_tree.makeFolder("drives/" + std::to_string(++drive)));
    ASSERT_FALSE(answer.thrown) << answer.text().second.toStdString();
    EXPECT_EQ(settings().lastJobNumber(), c.expected);
  }
}

// Each failure is met with a project already open. The caller must get an error with a message,
// while the open project and the remembered folder stay exactly as they were.
TEST_F(AppModelProjectsTest, FailuresAreThrownToTheCallerAndChangeNothing) {
  fs::path main = m_tree.makeFolder("drives/main");
  ASSERT_FALSE(create("Shoot", main).thrown);
  // A copy, not a reference, so that it still holds the earlier state when the model's project is
  // compared with it.
  const OpenProject open = *model().project();
  // A value no creation here would store. If a failed creation remembered its folder, this would
  // be overwritten with that case's parent folder.
  settings().setDefaultMainFolder(QStringLiteral("/elsewhere"));

  struct Case {
    const char* what;
    std::string name;
    fs::path parent;
    QString message;
  };
  const std::vector<Case> cases = {
      {"already there", "Shoot", main, {}},
      {"no name left", " . ", main, {}},
      {"parent missing", "Other", m_tree.at("drives/gone"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reply answer = create(c.name, c.parent);
    ASSERT_TRUE(answer.thrown);
    EXPECT_FALSE(answer.text().second.isEmpty());
    EXPECT_EQ(model().project(), open);
    EXPECT_EQ(settings().defaultMainFolder(), QStringLiteral("/elsewhere"));
  }
  // The messages are only checked for being there, so the kind of failure is checked here by type:
  // a taken name comes from the template step, a name with nothing left from the layout rules.
  // Continuing goes by the same naming rule as creating.
  EXPECT_THROW(std::rethrow_exception(create("Shoot", main).thrown), TemplateError);
  EXPECT_THROW(std::rethrow_exception(create(" . ", main).thrown), LayoutError);
  EXPECT_THROW(std::rethrow_exception(continueProject(" . ", main).thrown), LayoutError);
}

TEST_F(AppModelProjectsTest, AnUnusableTemplateFolderFallsBackToTheBuiltInOne) {
  // The built-in template ships among the resources.
  std::optional<fs::path> archive =
      Resources::url(testing::buildRoot() / "resources", "QOVATemplate", "zip");
  ASSERT_TRUE(archive.has_value());
  // The resources folder is shared by the whole process. The copy is taken away again before the
  // first assertion that could end the test, so a failure doesn't leave it behind for other tests.
  fs::copy_file(*archive, Resources::folder() / "QOVATemplate.zip",
                fs::copy_options::overwrite_existing);
  // The path is set but the folder was never made, which is what a template deleted after it was
  // chosen looks like.
  settings().setTemplatePath(QString::fromStdString(m_tree.at("deleted template").string()));

  Reply answer = create("Shoot", m_tree.makeFolder("drives/main"));
  fs::remove(Resources::folder() / "QOVATemplate.zip");
  ASSERT_FALSE(answer.thrown) << answer.text().second.toStdString();
  EXPECT_FALSE(model().presentedError().has_value());
  // Unpacked from the build tree's archive, since the copy among the resources is gone by now. The
  // result says which folders the project must have, so this test needn't change when the built-in
  // template does.
  fs::path built = ProjectTemplate::installDefault(ProjectTemplate::supportFolder(), archive);
  for (const fs::directory_entry& entry : fs::directory_iterator(built)) {
    // Only the template's top-level folders are compared; loose files are passed over.
    if (entry.is_directory()) {
      EXPECT_TRUE(fs::exists(model().project()->roots[0] / entry.path().filename()))
          << entry.path();
    }
  }
}

// The built-in template is shipped but not yet unpacked, and the reader that unpacks it cannot
// run: the creation fails with the reader's own alert, never "The QOVA project template couldn't
// be found.", and it is told once: the model's reader alert, shown when the pool found the
// reader missing, is taken down and not shown again, so only the sheet's alert stays.
TEST_F(AppModelProjectsTest, ACreationTheMissingReaderStopsIsToldAsTheReaderOnce) {
  std::optional<fs::path> archive =
      Resources::url(testing::buildRoot() / "resources", "QOVATemplate", "zip");
  ASSERT_TRUE(archive.has_value());
  fs::copy_file(*archive, Resources::folder() / "QOVATemplate.zip",
                fs::copy_options::overwrite_existing);
  // An already unpacked template would be used as it is and the reader never needed. Removing it
  // forces the creation to unpack the archive.
  fs::remove_all(ProjectTemplate::supportFolder() / "Template");
  settings().setTemplatePath(std::nullopt);
  const fs::path main = m_tree.makeFolder("drives/main");
  Helper::Pool missing(m_tree.at("no-such-reader"));
  // Swaps the pool used by the whole process for a local one. The former pool has to be put back
  // before `missing` goes out of scope, so only EXPECT checks, which don't leave the test, stand
  // between here and that call.
  Helper::Pool* previous = ReaderFile::usePool(&missing);
  // What the model's watch of the pool shows when the reader is first found missing.
  model().setPresentedError(ReaderAlert::alert());

  Reply answer = create("Shoot", main);
  EXPECT_FALSE(model().presentedError().has_value()) << "the reader is told once, by the sheet";
  // Another error of the model's own is left as it is.
  const PresentedError other(QStringLiteral("Other"), QStringLiteral("Something else."));
  // Only the reader's own alert may be taken down. If the creation cleared whatever error was
  // shown, this unrelated one would be lost before the user had read it.
  model().setPresentedError(other);
  Reply again = create("Shoot", main);
  ReaderFile::usePool(previous);
  fs::remove(Resources::folder() / "QOVATemplate.zip");
  EXPECT_TRUE(again.thrown);
  EXPECT_EQ(model().presentedError(), other);
  ASSERT_TRUE(answer.thrown);
  // The second argument is the title for errors that bring none. The title expected below is the
  // reader's, which shows that the error's own title wins over it.
  const PresentedError told =
      PresentedError::fromThrown(answer.thrown, QStringLiteral("Couldn't create the project."));
  EXPECT_EQ(told.title(),
            QStringLiteral("The file reader \u201Cardentwick-reader\u201D is missing or broken."));
  EXPECT_EQ(told.message(),
            QStringLiteral("The project couldn\u2019t be created: the project template is "
                           "unpacked by it. Camera models, proxies and syncs can\u2019t read any "
                           "clip without it either. Reinstall Ardentwick."));
  EXPECT_FALSE(told.message().contains(QStringLiteral("couldn't be found")));
  EXPECT_FALSE(model().project().has_value());
  // The failure comes before anything is left on the drive, so the same name can be tried again.
  EXPECT_FALSE(fs::exists(main / "Shoot"));

  // The sheet shows it as it came.
  NewProjectSheetPresenter sheet(settings());
  sheet.setMainFolder(main);
  sheet.setName(QStringLiteral("Shoot"));
  // The sheet must have begun a creation before it can be told how that ended, so this mirrors the
  // order in the real window.
  ASSERT_TRUE(sheet.startCreate().has_value());
  // False tells the window to keep the sheet open; the error to show is then in sheet.error().
  EXPECT_FALSE(sheet.createFinished(answer.thrown));
  ASSERT_TRUE(sheet.error().has_value());
  EXPECT_EQ(sheet.error()->title(), told.title());
  EXPECT_EQ(sheet.error()->message(), told.message());
}

// Tries the card in each place a folder can be given: as main drive, as backup drive, when
// continuing and when opening. The title takes the name of the card's folder, so cards/A001 gives
// A001, and the message depends on whether copying has begun.
TEST_F(AppModelProjectsTest, AFolderOnAListedCardIsRefusedWithItsText) {
  fs::path card = m_tree.makeFolder("cards/A001");
  fs::path drive = m_tree.makeFolder("drives/main");
  struct Case {
    const char* what;
    bool started;
    QString message;
  };
  const std::vector<Case> cases = {
      {"copying", true,
       QStringLiteral(
           "A project can't be put on a card that's being offloaded. Choose another drive.")},
      {"waiting", false,
       QStringLiteral("A project can't be put on a card. Choose another drive, or remove the "
                      "card from the list first.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the whole list, so the second round has only the waiting card and not the copying
    // one as well.
    model().setSources({listedCard(card, c.started)});
    const std::pair<QString, QString> expected{QStringLiteral("\u201CA001\u201D is a card."),
                                               c.message};

    EXPECT_EQ(create("Shoot", card).text(), expected);
    // The main drive is fine here and only the backup is refused. Both drives must be checked
    // before either is written to, or half a project would be left on the main one.
    EXPECT_EQ(create("Shoot", drive, card).text(), expected) << "the backup drive";
    EXPECT_FALSE(fs::exists(drive / "Shoot")) << "the main drive is not touched";
    EXPECT_EQ(continueProject("Shoot", drive, card).text(), expected);
    // The folder doesn't exist. The card's text is still expected, not the one for a folder that
    // isn't a project.
    EXPECT_EQ(openFolder(card / "Shoot").text(), expected);
    EXPECT_FALSE(model().project().has_value());
    EXPECT_FALSE(settings().defaultMainFolder().has_value());
  }
  // A default directory_iterator is the end position, so an iterator equal to it means that the
  // folder is empty.
  EXPECT_EQ(fs::directory_iterator(card), fs::directory_iterator()) << "nothing made on the card";
}

// The card is not in the source list this time, so it has to be known by what is on the volume. A
// second mounted volume without a camera's folders shows that being mounted is not enough for a
// refusal.
TEST_F(AppModelProjectsTest, AFolderOnAnUnlistedCardVolumeIsRefusedWithTheVolumesName) {
  ARDENTWICK_REQUIRE_MOUNT(testing::MountKind::tmpfs, testing::MountKind::ext4);
  testing::Mounts mounts;
  testing::Mount card = mounts.mountExt4("EOS_DIGITAL", Uuid::random().text(), 16);
  // DCIM is the folder cameras keep their pictures in, and the only thing besides the label that
  // sets this volume apart as a card.
  fs::create_directories(card.path() / "DCIM/100CANON");
  testing::Mount drive = mounts.mountTmpfs(1 << 20);
  fs::create_directories(drive.path() / "Footage");
  fs::path main = m_tree.makeFolder("drives/main");

  // The name is the volume's label even when a folder below it was chosen: DCIM is passed in,
  // EOS_DIGITAL is shown. The advice to remove the card from the list is left out, as it isn't
  // listed.
  const std::pair<QString, QString> expected{
      QStringLiteral("\u201CEOS_DIGITAL\u201D is a card."),
      QStringLiteral("A project can't be put on a card. Choose another drive.")};
  EXPECT_EQ(create("Shoot", main, card.path() / "DCIM").text(), expected);
  EXPECT_FALSE(fs::exists(main / "Shoot"));
  EXPECT_EQ(openFolder(card.path()).text(), expected);

  // A removable volume that is no card takes the project.
  Reply answer = create("Shoot", main, drive.path());
  ASSERT_FALSE(answer.thrown) << answer.text().second.toStdString();
  EXPECT_EQ(model().project()->roots,
            (std::vector<fs::path>{main / "Shoot", drive.path() / "Shoot"}));
  EXPECT_TRUE(fs::exists(drive.path() / "Shoot"));
}

// Drives whose folders are named with bytes that are not UTF-8: after a restart the start
// screen's recent project opens on both drives, and the new-project sheet offers the folders
// the project was made in.
TEST_F(AppModelProjectsTest, FoldersNamedWithBytesThatAreNotUtf8AreRememberedAndReopen) {
  // The literal is split because a hex escape takes every hex digit that follows: the \"a\" of
  // \"ain\" would become part of the number. The backup's name needs no split, since its escape
  // ends the string.
  const fs::path main = m_tree.makeFolder(
      "drives/M\xff"
      "ain");
  const fs::path backup = m_tree.makeFolder("drives/B\xe9");
  Reply answer = create("Shoot", main, backup);
  ASSERT_FALSE(answer.thrown) << answer.text().second.toStdString();
  const std::vector<fs::path> roots = model().project()->roots;
  ASSERT_EQ(roots, (std::vector<fs::path>{main / "Shoot", backup / "Shoot"}));
  // Ends the first model, so that what follows can come only from what was stored on disk.
  m_model.reset();

  // Opened on the same config folder as the fixture's services, which makes this the restart:
  // settings and recent projects are read back from there.
  ModelServices restarted(m_tree.at("config"));
  EXPECT_EQ(NewProjectSheetPresenter(restarted.settings()).rememberedFolders(),
            (std::vector<std::optional<fs::path>>{main, backup}));
  AppModel again(restarted.settings(), restarted.recents());
  again.setSessionSetup(testing::ownDrives(m_tree.makeFolder("mounted")));
  ASSERT_EQ(again.recents().size(), 1u);
  EXPECT_EQ(again.recents().front().rootURLs(), roots);
  // The fixture's helpers work on its own model. This second model is driven by hand, with the
  // Reply declared outside the call so that it lives until the answer.
  Reply opened;
  again.open(again.recents().front().rootURLs(), false, opened.finished());
  ASSERT_TRUE(waitUntil([&] { return opened.answered; }));
  ASSERT_FALSE(opened.thrown) << opened.text().second.toStdString();
  ASSERT_TRUE(again.project());
  EXPECT_EQ(again.project()->roots, roots);
  // Listing the roots isn't enough: both folders must also be found on disk, which would fail if
  // their bytes had been changed on the way through the settings.
  EXPECT_EQ(again.project()->availableRoots(), roots);
  EXPECT_EQ(again.recents().size(), 1u) << "the same project, not a second one";
}

// Goes through the life of a folder that was never a project: refused when opened, adopted when
// continued, and after that opened like any other. It also shows how a project is kept with a
// backup drive that isn't there.
TEST_F(AppModelProjectsTest, ContinuingAdoptsAFolderOpeningAFolderDoesNot) {
  fs::path main = m_tree.makeFolder("drives/main");
  m_tree.makeFolder("drives/main/Old Shoot/01_Footage");

  Reply plain = openFolder(main / "Old Shoot");
  ASSERT_TRUE(plain.thrown);
  EXPECT_EQ(
      plain.text().second,
      QStringLiteral("That folder isn't an Ardentwick project. Use New Project to start one."));
  EXPECT_FALSE(model().project().has_value());
  // The refused opening must not have begun to build the template in a folder the user only wanted
  // to look at.
  EXPECT_FALSE(fs::exists(main / "Old Shoot" / "00_Docs"));

  Reply adopted = continueProject("Old Shoot", main, m_tree.at("drives/absent"));
  ASSERT_FALSE(adopted.thrown) << adopted.text().second.toStdString();
  ASSERT_TRUE(model().project().has_value());
  EXPECT_EQ(model().project()->name, "Old Shoot");
  // The absent backup stays in the list of roots, under the path it would have, while
  // availableRoots() holds only what is there now. This way the drive isn't forgotten when it
  // comes back.
  EXPECT_EQ(model().project()->roots,
            (std::vector<fs::path>{main / "Old Shoot", m_tree.at("drives/absent/Old Shoot")}));
  EXPECT_EQ(model().project()->availableRoots(), std::vector<fs::path>{main / "Old Shoot"});
  EXPECT_FALSE(settings().defaultMainFolder().has_value()) << "opening never changes settings";

  // Now it is a project, and a recent one, that opens with its backup drive absent.
  Access::close(model());
  Reply opened = openFolder(main / "Old Shoot");
  ASSERT_FALSE(opened.thrown) << opened.text().second.toStdString();
  EXPECT_EQ(model().project()->name, "Old Shoot");
  model().closeProject();
  // Opening the main folder alone made a second recent entry with one root and put it in front.
  // The last entry is the older one, with both roots, and opening it gives a project with two
  // roots although one drive is absent.
  ASSERT_FALSE(open(model().recents().back().rootURLs()).thrown);
  EXPECT_EQ(model().project()->roots.size(), 2u);
  EXPECT_EQ(model().recents().size(), 2u);

  model().closeProject();
  const Reply gone = open({m_tree.at("drives/gone")});
  ASSERT_TRUE(gone.thrown);
  // The type is checked because a folder that is gone is a failure of the project setup, not of
  // naming or of the template.
  EXPECT_THROW(std::rethrow_exception(gone.thrown), ProjectSetupError);
  EXPECT_FALSE(model().project().has_value());
}

// Runs each operation that could change the project while one card is copying. Each must leave the
// project and its session alone and show the same busy error, and a finished card must no longer
// hold anything up.
TEST_F(AppModelProjectsTest, WhileCardsCopyNoProjectIsOpenedCreatedOrClosed) {
  fs::path main = m_tree.makeFolder("drives/main");
  ASSERT_FALSE(create("Shoot", main).thrown);
  const OpenProject open = *model().project();
  // The address is kept so that a session closed and opened again for the same project would be
  // noticed, which comparing the project alone wouldn't show.
  ProjectSession* session = Access::session(model());
  model().offloads().setCardStates({{Uuid::random(), CardState::copying(0.5, 10, 5, 10)}});

  struct Case {
    const char* what;
    std::function<void()> operation;
  };
  // Both replies are declared outside the list, because the operations hold references to them and
  // run only later, in the loop.
  Reply created;
  Reply folder;
  const std::vector<Case> cases = {
      {"create",
       [&] {
         model().createProject("Other", main, std::nullopt, BackupScope::wholeProject,
                               created.finished());
         // No event loop runs before this check: the creation must be turned down within the call
         // itself. Opening a folder may answer later, so that case waits.
         EXPECT_TRUE(created.answered);
         EXPECT_FALSE(created.thrown) << "the sheet closes; the window shows the error";
       }},
      {"open", [&] { model().open(open.roots, false); }},
      {"open folder",
       [&] {
         model().openFolder(open.roots[0], folder.finished());
         EXPECT_TRUE(waitUntil([&] { return folder.answered; }));
       }},
      {"close", [&] { model().closeProject(); }},
      {"new project sheet", [&] { model().showNewProject(); }},
      {"folder chooser", [&] { model().showOpenFolder(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared before each operation, so that the error found afterwards belongs to this case and
    // not to the one before.
    model().setPresentedError(std::nullopt);
    c.operation();
    ASSERT_TRUE(model().presentedError().has_value());
    EXPECT_EQ(model().presentedError()->title(), OffloadController::busyError().title());
    EXPECT_EQ(model().presentedError()->message(), OffloadController::busyError().message());
    EXPECT_EQ(model().project(), open);
    EXPECT_EQ(Access::session(model()), session);
    EXPECT_FALSE(model().isShowingNewProject());
    EXPECT_FALSE(model().isShowingOpenFolder());
  }
  EXPECT_FALSE(fs::exists(main / "Other"));

  // The card is still in the list but verified, so the same calls that were refused above now go
  // through.
  model().offloads().setCardStates({{Uuid::random(), CardState::verified()}});
  QSignalSpy sheet(&model(), &AppModel::isShowingNewProjectChanged);
  model().showNewProject();
  model().showNewProject();
  EXPECT_TRUE(model().isShowingNewProject());
  EXPECT_EQ(sheet.count(), 1) << "told only when it changes";
  model().showOpenFolder();
  EXPECT_TRUE(model().isShowingOpenFolder());
}

TEST_F(AppModelProjectsTest, ClosingEndsTheSessionAndKeepsTheRecents) {
  ASSERT_FALSE(create("Shoot", m_tree.makeFolder("drives/main")).thrown);
  // Copied before closing, so the comparison at the end is between the lists of two moments.
  const std::vector<RecentProject> recents = model().recents();
  model().closeProject();
  EXPECT_FALSE(model().project().has_value());
  EXPECT_EQ(Access::session(model()), nullptr);
  EXPECT_FALSE(model().sync().isOpen());
  EXPECT_EQ(model().recents(), recents);
}

// The argument of runForTesting() stands for the user's answer to whether the sync may be stopped:
// false keeps it running, true lets it end.
TEST_F(AppModelProjectsTest, SwitchingWhileASyncRunsAsksFirst) {
  ASSERT_FALSE(create("First", m_tree.makeFolder("drives/main")).thrown);
  const OpenProject first = *model().project();
  ProjectDrives second(m_tree, "Second", {"second"});

  // "Keep Syncing": nothing changes.
  model().sync().runForTesting(false);
  model().open(second.project().roots, false);
  // When the answer is to keep syncing nothing changes, so there is no condition to wait for.
  // Without this pause the checks below would pass before the answer had been dealt with.
  QTest::qWait(20);  // the answer comes in a later turn
  EXPECT_EQ(model().project(), first);
  EXPECT_TRUE(model().sync().isRunning());

  // "Stop": the sync ends, then the project switches.
  model().sync().runForTesting(true);
  model().open(second.project().roots, false);
  ASSERT_TRUE(waitUntil([&] { return model().project()->name == "Second"; }));
  EXPECT_FALSE(model().sync().isRunning());
  EXPECT_EQ(model().recents().front().name, QStringLiteral("Second"));
}

// The cards are checked when the switch is asked for and must be checked again once the sync has
// stopped, since they can start in between. The sync is over in either case, but the project
// stays.
TEST_F(AppModelProjectsTest, CardsThatStartWhileASyncStopsKeepTheProject) {
  ASSERT_FALSE(create("First", m_tree.makeFolder("drives/main")).thrown);
  const OpenProject first = *model().project();
  ProjectDrives second(m_tree, "Second", {"second"});

  for (bool closing : {false, true}) {
    SCOPED_TRACE(closing ? "closing" : "switching");
    // Takes away the card the round before queued. With it still there, the operation would be
    // turned down at once and the later check never reached.
    model().offloads().setCardStates({});
    model().sync().runForTesting(true);
    if (closing) {
      model().closeProject();
    } else {
      model().open(second.project().roots, false);
    }
    // A card is queued while the question is answered and the sync stops.
    model().offloads().setCardStates({{Uuid::random(), CardState::queued()}});
    // Any error shown so far is cleared, so the wait below ends only on one raised after the card
    // was queued. The event loop hasn't run since the operation was called, which puts the card in
    // the middle of the switch.
    model().setPresentedError(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return model().presentedError().has_value(); }));
    EXPECT_EQ(model().presentedError()->title(), OffloadController::busyError().title());
    EXPECT_FALSE(model().sync().isRunning());
    EXPECT_EQ(model().project(), first);
  }
}

// Two things can stand in the way of a switch, and they are settled one after the other. Agreeing
// to the first is not undone by refusing the second: the sync stays stopped although the project
// doesn't change.
TEST_F(AppModelProjectsTest, SwitchingAsksAboutTheSyncThenTheProxies) {
  testing::ScriptedAsker asker;
  model().setAsker(&asker);
  ASSERT_FALSE(create("First", m_tree.makeFolder("drives/main")).thrown);
  const OpenProject first = *model().project();
  ProjectDrives second(m_tree, "Second", {"second"});
  testing::RunningProxies proxies(model());

  // "Stop" for the sync, then "Keep Making Proxies": the sync is over, the project stays.
  model().sync().runForTesting(true);
  // The first number is the button: 0 keeps making proxies, 1 stops them. Only the question about
  // the proxies is scripted here, as the one about the sync is answered by runForTesting().
  asker.script({Answer{0, false}});
  model().open(second.project().roots, false);
  ASSERT_TRUE(waitUntil([&] { return asker.asked().size() == 1; }));
  // The question has been asked, but what follows from its answer comes in later turns of the
  // event loop. The pause gives a wrong switch the time to show itself.
  QTest::qWait(20);
  EXPECT_EQ(asker.asked(), std::vector<Question>{ProxyController::stopQuestion()});
  EXPECT_FALSE(model().sync().isRunning());
  EXPECT_TRUE(model().proxies().isMaking());
  EXPECT_EQ(model().project(), first);

  // "Stop": the proxies end first, then the project switches.
  asker.script({Answer{1, false}});
  model().open(second.project().roots, false);
  ASSERT_TRUE(waitUntil([&] { return model().project()->name == "Second"; }));
  EXPECT_TRUE(proxies.task().hasEnded());
  // The asker counts over the whole test: one question for each attempt makes 2. The second
  // attempt finds no sync running and asks only about the proxies.
  EXPECT_EQ(asker.asked().size(), 2u);
}

// Closing goes through the same question as switching does. Keeping the proxies leaves the project
// open, and a later attempt asks anew instead of remembering that answer.
TEST_F(AppModelProjectsTest, ClosingAsksAboutTheProxiesOnce) {
  testing::ScriptedAsker asker;
  model().setAsker(&asker);
  ASSERT_FALSE(create("First", m_tree.makeFolder("drives/main")).thrown);
  const OpenProject first = *model().project();
  testing::RunningProxies proxies(model());

  asker.script({Answer{0, false}});
  model().closeProject();
  ASSERT_TRUE(waitUntil([&] { return asker.asked().size() == 1; }));
  QTest::qWait(20);
  EXPECT_EQ(model().project(), first) << "Keep Making Proxies";

  asker.script({Answer{1, false}});
  model().closeProject();
  ASSERT_TRUE(waitUntil([&] { return !model().project().has_value(); }));
  EXPECT_TRUE(proxies.task().hasEnded());
  EXPECT_EQ(Access::session(model()), nullptr);
}

// --- A further project drive ---------------------------------------------------------------

class AddDestinationTest : public AppModelProjectsTest {
 protected:
  // Opens "Shoot" on drives/main, made with the given backup scope on drives/backup.
  void openShoot(BackupScope scope = BackupScope::wholeProject) {
    Reply answer = create("Shoot", m_tree.makeFolder("drives/main"),
                          m_tree.makeFolder("drives/backup"), scope);
    // ASSERT needs a function that returns void, and it leaves only this helper: the test that
    // called it goes on after a failure.
    ASSERT_FALSE(answer.thrown) << answer.text().second.toStdString();
  }
  // Adds the drive and runs the event loop until the model has nothing left to do.
  void add(const fs::path& parent) {
    // The result is not answered to a caller. A test reads it from the project's roots or from the
    // model's presented error once the work is done.
    model().addDestination(parent);
    ASSERT_TRUE(testing::workDone(model()));
  }
};

// The backup was made for captured footage only, so it has no 02_Editorial. The added drive must
// not copy that limit: it gets the full layout, while the backup stays as it is.
TEST_F(AddDestinationTest, ADriveGetsTheWholeProjectFolderAndEveryRecord) {
  openShoot(BackupScope::capturedOnly);
  ASSERT_EQ(model().recents().size(), 1u);
  const QUuid opened = model().recents().front().id;
  fs::path drive = m_tree.makeFolder("drives/third");
  add(drive);

  const OpenProject& project = *model().project();
  ASSERT_EQ(project.roots.size(), 3u);
  EXPECT_EQ(project.roots[2], drive / "Shoot");
  EXPECT_TRUE(fs::is_directory(drive / "Shoot/02_Editorial")) << "the full layout";
  EXPECT_FALSE(fs::exists(m_tree.at("drives/backup/Shoot/02_Editorial")));
  for (const fs::path& root : project.roots) {
    // The whole state is compared, on the old drives as well as on the new one, so that any of
    // them can later open the project alone.
    std::optional<ProjectState> saved = ProjectStore::load({root});
    ASSERT_TRUE(saved.has_value()) << root;
    EXPECT_EQ(*saved, project.state) << root;
  }
  // The project's entry in the recent projects now lists the new set of drives; the project is
  // not listed a second time under its former drives.
  ASSERT_EQ(model().recents().size(), 1u);
  EXPECT_EQ(model().recents().front().rootURLs(), project.roots);
  EXPECT_EQ(model().recents().front().id, opened);
  ASSERT_EQ(model().destinationInfo().size(), 3u);
  EXPECT_EQ(model().destinationInfo()[2].root, drive / "Shoot");

  // Again, or by choosing the folder itself: nothing more.
  add(drive);
  // The drive and the project folder on it lead to the same root, drives/third/Shoot. Neither call
  // may list it a second time, so the count stays at 3.
  add(drive / "Shoot");
  EXPECT_EQ(model().project()->roots.size(), 3u);
}

// The chosen folder already has the project's name, so it becomes the root itself and no
// Shoot/Shoot is made. An existing folder gets the project record but none of the template's
// folders.
TEST_F(AddDestinationTest, AChosenProjectFolderIsTheRootAndNothingIsBuilt) {
  openShoot();
  fs::path folder = m_tree.makeFolder("drives/fourth/Shoot");
  add(folder);
  EXPECT_EQ(model().project()->roots.back(), folder);
  EXPECT_FALSE(fs::exists(folder / "Shoot"));
  EXPECT_FALSE(fs::exists(folder / "01_Footage")) << "an existing folder is not built";
  EXPECT_TRUE(ProjectStore::load({folder}).has_value());
}

TEST_F(AddDestinationTest, TheSameProjectOnTheDriveIsMergedAnotherIsRefused) {
  openShoot();
  const OpenProject before = *model().project();

  // The drive holds this project's record with a camera letter the open one lacks.
  fs::path same = m_tree.makeFolder("drives/same/Shoot");
  // A copy that differs only in the one camera letter, so it still counts as the same project. The
  // letter must come into the open project and from there onto the other drives too.
  ProjectState theirs = before.state;
  theirs.cameraAssignments["FX6"] = "B";
  ProjectStore::save(theirs, {same});
  add(m_tree.at("drives/same"));
  ASSERT_EQ(model().project()->roots.size(), 3u);
  EXPECT_EQ(model().project()->state.cameraAssignments.at("FX6"), "B");
  for (const fs::path& root : model().project()->roots) {
    EXPECT_EQ(ProjectStore::load({root})->cameraAssignments.at("FX6"), "B") << root;
  }

  // Another project of the same name.
  fs::path other = m_tree.makeFolder("drives/other/Shoot");
  // Name and scope match the open project and only a time is five seconds later. That must be
  // enough to refuse the drive, or the records of two projects would be mixed.
  ProjectState stranger("Shoot", before.state.createdAt + std::chrono::seconds(5),
                        before.state.createdAt, BackupScope::wholeProject);
  ProjectStore::save(stranger, {other});
  add(m_tree.at("drives/other"));
  ASSERT_TRUE(model().presentedError().has_value());
  EXPECT_EQ(model().presentedError()->title(), QStringLiteral("Couldn't add the drive."));
  EXPECT_EQ(model().presentedError()->message(),
            PresentedError::messageFor(ProjectSetupError::differentProject("Shoot")));
  EXPECT_EQ(model().project()->roots.size(), 3u);
  EXPECT_EQ(ProjectStore::load({other}), stranger) << "their record is left alone";
}

TEST_F(AddDestinationTest, TheFolderBuiltIsTheOneRegistered) {
  // A project whose record name is no folder name the template would make.
  fs::path adopted = m_tree.makeFolder("drives/main/Day:Night");
  // Adopting gives the project the folder's own name, colon included, which a creation would have
  // cleaned. The folder built on the second drive does get the cleaned name.
  model().open({adopted}, true);
  ASSERT_TRUE(waitUntil([&] { return model().project().has_value(); }));
  ASSERT_EQ(model().project()->name, "Day:Night");

  fs::path drive = m_tree.makeFolder("drives/second");
  add(drive);
  ASSERT_EQ(model().project()->roots.size(), 2u);
  const fs::path root = model().project()->roots[1];
  // Had the uncleaned name been registered, the project would point at a folder that was never
  // built, and its record would be missing from the new drive.
  EXPECT_EQ(root, drive / Layout::sanitizeProjectName("Day:Night"));
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_TRUE(ProjectStore::load({root}).has_value()) << "the record is saved on the new drive";
}

// Shows three ways in which a drive isn't added: quietly while a card copies, with an error when
// the folder is a card, and quietly when the project closes in the meantime.
TEST_F(AddDestinationTest, NothingIsAddedWhileCardsCopyOrOnACard) {
  openShoot();
  fs::path drive = m_tree.makeFolder("drives/third");
  model().offloads().setCardStates({{Uuid::random(), CardState::copying(0.5, 10, 5, 10)}});
  add(drive);
  EXPECT_EQ(model().project()->roots.size(), 2u);
  EXPECT_FALSE(model().presentedError().has_value()) << "no message";
  EXPECT_FALSE(fs::exists(drive / "Shoot"));

  // The copying card has to go first, since while it is there the attempt ends without a message
  // and the refusal for a card would not be seen.
  model().offloads().setCardStates({});
  fs::path card = m_tree.makeFolder("cards/A001");
  model().setSources({listedCard(card, false)});
  add(card);
  ASSERT_TRUE(model().presentedError().has_value());
  EXPECT_EQ(model().presentedError()->title(), QStringLiteral("\u201CA001\u201D is a card."));
  EXPECT_EQ(model().project()->roots.size(), 2u);
  EXPECT_FALSE(fs::exists(card / "Shoot"));

  // A session that ended while the drive was added drops the result.
  model().setSources({});
  model().addDestination(drive);
  // Called before the event loop has run, so the added drive is finished for a session that no
  // longer exists. That is why add(), which waits for the work, isn't used here.
  model().closeProject();
  ASSERT_TRUE(testing::workDone(model()));
  EXPECT_FALSE(model().project().has_value());
}

// --- The editor panel --------------------------------------------------------------------------

class PanelInstallTest : public AppModelProjectsTest {
 protected:
  // A panel among the process's resources, whose manifest names `bundle`.
  void shipPanel(const std::string& bundle, const std::string& version) {
    // The old panel is removed first, so each shipped one holds only the files written here.
    fs::remove_all(shipped());
    m_tree.writeFile(shipped() / "CSXS/manifest.xml",
                     "<ExtensionManifest ExtensionBundleId=\"" + bundle + "\">");
    // The page's text is the version, so reading the installed page tells which panel is in place.
    m_tree.writeFile(shipped() / "index.html", version);
    m_tree.writeFile(shipped() / "test.sh", "#!/bin/sh\n");
  }
  // Cleaning up in the destructor also covers a test that an ASSERT ended early; otherwise the
  // panel would stay in the process's resources and the next test would find one.
  ~PanelInstallTest() override { fs::remove_all(shipped()); }

  static fs::path shipped() { return Resources::folder() / PremierePanel::resourceName; }
  static fs::path installed() {
    return PremierePanel::extensionsFolder(paths::homeFolder()) / PremierePanel::bundleID;
  }
};

// Goes through no panel, a first one, a newer one and one with a foreign bundle id, in this order,
// because each step relies on what the one before left installed.
TEST_F(PanelInstallTest, InstalledReinstalledOrRefused) {
  const QString title = QStringLiteral("Couldn't install the Premiere panel.");
  const QString missing = QStringLiteral(
      "The Premiere panel is missing from Ardentwick. Reinstall Ardentwick and try again.");
  // A panel left by an earlier run would make the checks on the installed files meaningless.
  fs::remove_all(installed());

  model().installPremierePanel();
  ASSERT_TRUE(testing::workDone(model()));
  ASSERT_TRUE(model().presentedError().has_value()) << "no panel among the resources";
  EXPECT_EQ(model().presentedError()->title(), title);
  EXPECT_EQ(model().presentedError()->message(), missing);
  EXPECT_FALSE(model().isShowingPanelInstalled());

  model().setPresentedError(std::nullopt);
  shipPanel("la.qova.ardentwick.sync", "first");
  QSignalSpy sheet(&model(), &AppModel::isShowingPanelInstalledChanged);
  model().installPremierePanel();
  ASSERT_TRUE(testing::workDone(model()));
  EXPECT_FALSE(model().presentedError().has_value());
  EXPECT_TRUE(model().isShowingPanelInstalled());
  EXPECT_EQ(m_tree.readFile(installed() / "index.html"), "first");
  // The script is shipped with the panel but belongs to its development, so it must not reach the
  // user's extensions folder.
  EXPECT_FALSE(fs::exists(installed() / "test.sh"));
  PremierePanel::UserPreferences preferences;
  // The setting is kept separately for each version, so each of the five domains from 9 to 13 has
  // to have it.
  for (int version = 9; version <= 13; ++version) {
    EXPECT_EQ(preferences.playerDebugMode(PremierePanel::domain(version)), "1") << version;
  }

  // The sheet was closed; installing again shows it again over the newer panel.
  model().setShowingPanelInstalled(false);
  shipPanel("la.qova.ardentwick.sync", "second");
  model().installPremierePanel();
  ASSERT_TRUE(testing::workDone(model()));
  EXPECT_TRUE(model().isShowingPanelInstalled());
  // Three changes since the spy was made: shown after the first installation, closed by the test,
  // and shown again after the second.
  EXPECT_EQ(sheet.count(), 3);
  EXPECT_EQ(m_tree.readFile(installed() / "index.html"), "second");

  model().setShowingPanelInstalled(false);
  shipPanel("la.qova.other", "third");
  model().installPremierePanel();
  ASSERT_TRUE(testing::workDone(model()));
  ASSERT_TRUE(model().presentedError().has_value());
  EXPECT_EQ(model().presentedError()->title(), title);
  EXPECT_EQ(model().presentedError()->message(), missing);
  EXPECT_FALSE(model().isShowingPanelInstalled());
  // The bundle id is checked before the installed panel is replaced, so the refused one leaves the
  // working panel in place. To the user it counts as missing, with the same message as no panel at
  // all.
  EXPECT_EQ(m_tree.readFile(installed() / "index.html"), "second");
}

}  // namespace
}  // namespace ardentwick
