/*
 * Drives the settings window as a user would and checks that the widgets, the settings object and
 * the JSON file on disk agree. A test first builds the window over a settings file with chosen
 * values, then finds widgets by object name, clicks or types, and reads the results back. Changes
 * are also made directly on the settings object, to see the open window follow them. Folder
 * questions go to a scripted chooser, where the test looks at the request and gives the answer
 * itself. Template checks and folder display names finish later on other threads, so those results
 * are polled with a time limit and not read at once.
 */
#include "app/views/settings/settings_window_view.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/services/app_settings.h"
#include "app/services/folder_display.h"
#include "app/views/common/elided_label.h"
#include "app/views/settings/settings_window_presenter.h"
#include "tests/app/support/qt_printers.h"
#include "tests/app/views/common/scripted_chooser.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The ends of the 64-bit range, where one more or one less no longer fits. They probe the job
// number's plus one and the steps of the cards-at-once value.
constexpr std::int64_t kTop = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kBottom = std::numeric_limits<std::int64_t>::min();

// Decodes the path's bytes as UTF-8, which replaces bytes that are not valid UTF-8. The test with
// such folder names therefore compares fs::path values and not this text.
QString qs(const fs::path& path) { return QString::fromStdString(path.string()); }

// Holds the settings file, the settings, the chooser and the window that a test works on. window()
// has to run before child(), since child() searches the current window, and a second call replaces
// both settings and window, so widget pointers from the earlier window must not be used after it.
class SettingsWindowTest : public ::testing::Test {
 protected:
  // Settings read from a file holding these values, as at start-up.
  AppSettings& settingsWith(const json& stored) {
    // The file has to be in place before the store is made on it, so that the values arrive by
    // being read and not through the setters.
    m_tree.writeFile("settings.json", stored.dump());
    m_settings =
        std::make_unique<AppSettings>(std::make_shared<SettingsStore>(m_tree.at("settings.json")));
    return *m_settings;
  }
  // With no argument the file holds an empty object, so the window shows the defaults. The window
  // is shown here because isVisible() is false for a child of a hidden window.
  SettingsWindow& window(const json& stored = json::object()) {
    settingsWith(stored);
    m_window = std::make_unique<SettingsWindow>(*m_settings, m_chooser);
    m_window->show();
    return *m_window;
  }
  // Searches the whole widget tree, and the type has to match as well as the name. A failed search
  // is reported with the name it looked for.
  template <typename Widget>
  Widget* child(const char* name) {
    auto* widget = m_window->findChild<Widget*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  // Reads the file anew at each call. The tests neither flush nor wait before it, so a changed
  // setting has to be on disk by the time its setter or the click returns.
  json storedFile() const { return json::parse(m_tree.readFile("settings.json")); }
  void enterNextJobNumber(const QString& text) {
    auto* field = child<QLineEdit>("nextJobNumberField");
    field->setFocus();
    // With the old number selected, the typed text replaces it: 25 typed over 41 gives 25, not
    // 4125. Return then commits the entry.
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
  }

  // Members are destroyed in reverse order: the window goes first, then the settings and the
  // chooser it was built on, and the folder tree with the settings file last. Keep this order when
  // adding members.
  testing::TempTree m_tree;
  testing::ScriptedChooser m_chooser;
  std::unique_ptr<AppSettings> m_settings;
  std::unique_ptr<SettingsWindow> m_window;
};

TEST_F(SettingsWindowTest, NextJobNumber_ShowsTheLastPlusOneAndStoresAnEntryMinusOne) {
  // One stored last number, with what the field and the footer should make of it.
  struct Case {
    std::int64_t last;
    QString shown;
    QString suggested;  // in the footer
  };
  // The suggestion pads the number to four characters and counts a minus sign among them: 18 gives
  // 0018, -4 gives -004. A longer number is kept whole, as 10000 shows.
  const std::vector<Case> cases = {
      {0, "1", "QOVA0001_"},
      {17, "18", "QOVA0018_"},
      {9999, "10000", "QOVA10000_"},
      {-5, "-4", "QOVA-004_"},
      // The largest number has no successor: the field is empty and the footer names the
      // prefix alone, and opening the window does not fail.
      {kTop, "", "QOVA"},
  };
  for (const Case& c : cases) {
    window({{"lastJobNumber", c.last}});
    EXPECT_EQ(child<QLineEdit>("nextJobNumberField")->text(), c.shown) << c.last;
    EXPECT_EQ(child<QLabel>("jobNumberFooter")->text(),
              "With job numbers, the next project is suggested as " + c.suggested +
                  "\u2026, and each project you create moves it on by one.")
        << c.last;
  }

  // One typed entry, with the last number it should store and the text the field should show
  // afterwards.
  struct Entry {
    QString typed;
    std::int64_t stored;
    QString shownAfter;
  };
  // The setting holds the last number used, so an entry n is stored as n − 1: 25 gives 24 and
  // shows as 25 again. Entries of 1 or less all store 0, and the field then shows 1 whatever was
  // typed.
  const std::vector<Entry> entries = {
      {"25", 24, "25"},
      {"1", 0, "1"},
      {"0", 0, "1"},
      {"-7", 0, "1"},
      {"-9223372036854775808", 0, "1"},  // n − 1 would overflow: only n > 1 is lowered
      {"9223372036854775807", kTop - 1, "9223372036854775807"},
  };
  for (const Entry& e : entries) {
    // The start value 40 is none of the expected results, so an entry that was silently ignored
    // would be noticed.
    window({{"lastJobNumber", 40}});
    enterNextJobNumber(e.typed);
    EXPECT_EQ(m_settings->lastJobNumber(), e.stored) << e.typed.toStdString();
    EXPECT_EQ(storedFile()["lastJobNumber"], e.stored) << e.typed.toStdString();
    EXPECT_EQ(child<QLineEdit>("nextJobNumberField")->text(), e.shownAfter);
  }

  // Not a whole number of 64 bits: nothing is stored and the field shows the stored number again.
  for (QString typed : {"abc", "9223372036854775808", "2.5", ""}) {
    window({{"lastJobNumber", 40}});
    enterNextJobNumber(typed);
    EXPECT_EQ(m_settings->lastJobNumber(), 40) << typed.toStdString();
    EXPECT_EQ(child<QLineEdit>("nextJobNumberField")->text(), "41");
  }

  // Entering 25 moves the footer on with it.
  window({{"lastJobNumber", 0}});
  enterNextJobNumber("25");
  EXPECT_TRUE(child<QLabel>("jobNumberFooter")->text().contains("QOVA0025_\u2026"));
}

TEST_F(SettingsWindowTest, JobPrefix_TrimmedInTheFooterKeptAsTypedInTheSetting) {
  // The word "as" in the footer checks pins down where the suggestion starts, so leading blanks
  // left in the prefix would make them fail.
  window({{"jobPrefix", "  JOB\t"}});
  EXPECT_EQ(child<QLineEdit>("jobPrefixField")->text(), "  JOB\t");
  EXPECT_TRUE(child<QLabel>("jobNumberFooter")->text().contains("as JOB0001_\u2026"));

  auto* field = child<QLineEdit>("jobPrefixField");
  field->setFocus();
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Backspace);
  // An empty prefix is a value of its own and differs from a missing one. The field shows QOVA as
  // its placeholder, yet the footer suggests plain 0001; only a file without the key gives
  // QOVA0001.
  EXPECT_EQ(m_settings->jobPrefix(), "");  // every edit is stored, the empty text too
  EXPECT_EQ(field->placeholderText(), "QOVA");
  EXPECT_TRUE(child<QLabel>("jobNumberFooter")->text().contains("as 0001_\u2026"));
  // The keys arrive one at a time and each edit is stored, so the blanks must survive while the
  // text is still being typed. Trimming the setting itself would lose the blank before K.
  QTest::keyClicks(field, " K ");
  EXPECT_EQ(m_settings->jobPrefix(), " K ");
  EXPECT_EQ(storedFile()["jobPrefix"], " K ");
  EXPECT_TRUE(child<QLabel>("jobNumberFooter")->text().contains("as K0001_\u2026"));
}

TEST_F(SettingsWindowTest, EveryControlWritesItsSettingAndFollowsChangesMadeElsewhere) {
  // Ties a check box to its key in the file and to the getter and setter of its setting, so that
  // one loop can test them all.
  struct Toggle {
    const char* name;
    std::string key;
    std::function<bool(const AppSettings&)> read;
    std::function<void(AppSettings&, bool)> write;
  };
  // Member function pointers fit these std::function types because the settings object is passed
  // as the first argument.
  const std::vector<Toggle> toggles = {
      {"makeProxiesToggle", "makeProxies", &AppSettings::makeProxies, &AppSettings::setMakeProxies},
      {"animatedBackgroundToggle", "animatedBackground", &AppSettings::animatedBackground,
       &AppSettings::setAnimatedBackground},
      {"cameraIconsToggle", "cameraIcons", &AppSettings::cameraIcons, &AppSettings::setCameraIcons},
      {"confirmQuitToggle", "confirmQuit", &AppSettings::confirmQuit, &AppSettings::setConfirmQuit},
      {"saveReportsToggle", "saveReports", &AppSettings::saveReports, &AppSettings::setSaveReports},
      {"writePDFToggle", "writePDF", &AppSettings::writePDF, &AppSettings::setWritePDF},
      {"writeMHLToggle", "writeMHL", &AppSettings::writeMHL, &AppSettings::setWriteMHL},
  };
  window();
  for (const Toggle& t : toggles) {
    auto* box = child<QCheckBox>(t.name);
    // These settings are all on by default, so the first click has to turn them off.
    EXPECT_TRUE(box->isChecked()) << t.name;
    // Clicks near the left edge, on the box itself. The default position is the widget's centre,
    // which can lie beyond the label when the check box is stretched, and a click there does
    // nothing.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    EXPECT_FALSE(t.read(*m_settings)) << t.name;
    EXPECT_EQ(storedFile()[t.key], false) << t.name;
    // Setting the value back on also matters for the rows that follow: with saveReports left off,
    // the PDF and MHL boxes would be disabled and ignore their clicks.
    t.write(*m_settings, true);  // as the project window's footer bar does
    EXPECT_TRUE(box->isChecked()) << t.name;
  }

  auto* codec = child<QComboBox>("proxyCodecPicker");
  auto* scale = child<QComboBox>("proxyScalePicker");
  auto* naming = child<QComboBox>("namingPicker");
  EXPECT_EQ(codec->itemText(0), "ProRes Proxy");
  EXPECT_EQ(codec->itemText(1), "H.264");
  EXPECT_EQ(scale->itemText(0), "Quarter (540p)");
  EXPECT_EQ(scale->itemText(1), "Half (1080p)");
  EXPECT_EQ(scale->itemText(2), "Full (Original)");
  EXPECT_EQ(naming->itemText(0), "Date");
  EXPECT_EQ(naming->itemText(1), "Job number");
  EXPECT_EQ(scale->currentIndex(), 1);
  // Emitting activated() stands for a user's choice without opening the list. The signal alone
  // does not move the current index, so these lines test only the way from picker to setting.
  codec->activated(1);
  scale->activated(0);
  naming->activated(1);
  EXPECT_EQ(m_settings->proxyCodec(), ProxyCodec::h264);
  EXPECT_EQ(m_settings->proxyScale(), ProxyScale::quarter);
  EXPECT_EQ(m_settings->projectNaming(), ProjectNamingStyle::jobNumber);
  EXPECT_EQ(storedFile()["proxyScale"], "quarter");
  // The other direction: the setting changes and the picker has to follow at once. The indexes
  // follow the item order checked above, so full is 2 and date is 0.
  m_settings->setProxyScale(ProxyScale::full);
  m_settings->setProjectNaming(ProjectNamingStyle::date);
  EXPECT_EQ(scale->currentIndex(), 2);
  EXPECT_EQ(naming->currentIndex(), 0);

  // The pickers stay usable with proxies off.
  m_settings->setMakeProxies(false);
  EXPECT_TRUE(codec->isEnabled());
  EXPECT_TRUE(scale->isEnabled());
}

TEST_F(SettingsWindowTest, ReportsOff_GreysPdfAndMhlButKeepsTheirValues) {
  // The two values differ on purpose, so that forcing both on or both off while reports are
  // disabled would be noticed.
  window({{"saveReports", false}, {"writePDF", false}, {"writeMHL", true}});
  auto* pdf = child<QCheckBox>("writePDFToggle");
  auto* mhl = child<QCheckBox>("writeMHLToggle");
  EXPECT_FALSE(pdf->isEnabled());
  EXPECT_FALSE(mhl->isEnabled());
  EXPECT_FALSE(pdf->isChecked());
  EXPECT_TRUE(mhl->isChecked());
  QTest::mouseClick(child<QCheckBox>("saveReportsToggle"), Qt::LeftButton, {}, QPoint(6, 8));
  EXPECT_TRUE(m_settings->saveReports());
  EXPECT_TRUE(pdf->isEnabled());
  EXPECT_TRUE(mhl->isEnabled());
  EXPECT_FALSE(m_settings->writePDF());
  EXPECT_TRUE(m_settings->writeMHL());
}

TEST_F(SettingsWindowTest, CardsAtOnce_ShowsTheStoredValueAndStepsWithinOneToEight) {
  // A stored 12 is outside the range but is shown as it stands; opening the window does not
  // correct it. Only the down button is enabled, as it leads back towards the range.
  window({{"maxConcurrent", 12}});
  auto* text = child<QLabel>("concurrencyText");
  auto* up = child<QToolButton>("concurrencyUp");
  auto* down = child<QToolButton>("concurrencyDown");
  EXPECT_EQ(text->text(), "12");
  EXPECT_FALSE(up->isEnabled());
  EXPECT_TRUE(down->isEnabled());
  QTest::mouseClick(down, Qt::LeftButton);
  // One step down from 12 would be 11, which is limited to 8, so a single click brings the value
  // into the range.
  EXPECT_EQ(m_settings->maxConcurrent(), 8);
  EXPECT_EQ(text->text(), "8");
  // Seven clicks take 8 down to 1. The button is then disabled, and the remaining rounds do
  // nothing.
  for (int i = 0; i < 10; ++i) {
    if (down->isEnabled()) QTest::mouseClick(down, Qt::LeftButton);
  }
  EXPECT_EQ(m_settings->maxConcurrent(), 1);
  EXPECT_FALSE(down->isEnabled());
  QTest::mouseClick(up, Qt::LeftButton);
  EXPECT_EQ(m_settings->maxConcurrent(), 2);
  EXPECT_EQ(storedFile()["maxConcurrent"], 2);

  // The ends of the 64-bit range step into the range without overflowing.
  for (std::int64_t stored : {kTop, kBottom}) {
    window({{"maxConcurrent", stored}});
    SettingsWindowPresenter& presenter = m_window->presenter();
    // Steps towards the range through the presenter, so the result does not depend on which button
    // is enabled. The largest number less one is limited to 8, and the smallest plus one to 1.
    presenter.stepConcurrency(stored > 0 ? -1 : +1);
    EXPECT_EQ(m_settings->maxConcurrent(), stored > 0 ? 8 : 1);
  }
}

TEST_F(SettingsWindowTest, DefaultFolders_ChooseAndClear) {
  fs::path main = m_tree.makeFolder("Drives/Main");
  fs::path backup = m_tree.makeFolder("Drives/Backup");
  window();
  EXPECT_EQ(child<ElidedLabel>("mainFolderText")->text(), "Not set");
  EXPECT_EQ(child<ElidedLabel>("backupFolderText")->text(), "None");
  // Uses findChild directly because child() would report the missing button as a failure, and here
  // its absence is what is expected: only the backup folder can be cleared.
  EXPECT_EQ(m_window->findChild<QPushButton*>("clearMainFolderButton"), nullptr);
  auto* clear = child<QPushButton>("clearBackupFolderButton");
  EXPECT_FALSE(clear->isEnabled());

  QTest::mouseClick(child<QPushButton>("chooseMainFolderButton"), Qt::LeftButton);
  // Stops the test if no question was asked, since back() on an empty list of requests is
  // undefined.
  ASSERT_TRUE(m_chooser.isAsking());
  EXPECT_EQ(m_chooser.requests.back().prompt, "Choose");
  EXPECT_EQ(m_chooser.requests.back().message, "Choose the folder new projects go in.");
  EXPECT_TRUE(m_chooser.requests.back().canCreateFolders);
  m_chooser.answer(main);
  EXPECT_EQ(m_settings->defaultMainFolder(), qs(main));
  // Named off the GUI thread: the folder's own name until then.
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return child<ElidedLabel>("mainFolderText")->text() ==
           QString::fromStdString(FolderDisplay::name(main));
  }));
  EXPECT_EQ(child<ElidedLabel>("mainFolderText")->toolTip(), qs(main));

  // Cancelling keeps the folder; choosing again opens in it.
  QTest::mouseClick(child<QPushButton>("chooseMainFolderButton"), Qt::LeftButton);
  EXPECT_EQ(m_chooser.requests.back().start, main);
  // An empty answer stands for cancelling the chooser.
  m_chooser.answer(std::nullopt);
  EXPECT_EQ(m_settings->defaultMainFolder(), qs(main));

  QTest::mouseClick(child<QPushButton>("chooseBackupFolderButton"), Qt::LeftButton);
  m_chooser.answer(backup);
  EXPECT_EQ(m_settings->defaultBackupFolder(), qs(backup));
  EXPECT_TRUE(clear->isEnabled());
  QTest::mouseClick(clear, Qt::LeftButton);
  EXPECT_EQ(m_settings->defaultBackupFolder(), std::nullopt);
  // Clearing removes the key from the file and does not store an empty path, so the next start
  // reads the folder as not set.
  EXPECT_FALSE(storedFile().contains("defaultBackupFolder"));
  EXPECT_EQ(child<ElidedLabel>("backupFolderText")->text(), "None");
  EXPECT_FALSE(clear->isEnabled());
}

// Folders whose names are not UTF-8 are kept as their bytes: the next choice opens in them,
// also after a restart.
TEST_F(SettingsWindowTest, Folders_NamedWithBytesThatAreNotUtf8AreKept) {
  // The literal is split because a hex escape takes in all hex digits that follow: unsplit, the
  // "a" of "ain" would become part of it. The template's name below needs no split, as "u" is not
  // a hex digit.
  const fs::path main = m_tree.makeFolder(
      "Drives/M\xff"
      "ain");
  const fs::path chosen = m_tree.makeFolder("Templates/H\xe9use Style");
  window();
  QTest::mouseClick(child<QPushButton>("chooseMainFolderButton"), Qt::LeftButton);
  m_chooser.answer(main);
  QTest::mouseClick(child<QPushButton>("chooseMainFolderButton"), Qt::LeftButton);
  EXPECT_EQ(m_chooser.requests.back().start, main);
  m_chooser.answer(std::nullopt);
  QTest::mouseClick(child<QPushButton>("chooseTemplateButton"), Qt::LeftButton);
  m_chooser.answer(chosen);
  // The template is stored only after its check has finished on another thread, so the next
  // question must wait for it; asked earlier, it could not yet open in the chosen folder.
  EXPECT_TRUE(QTest::qWaitFor([&] { return m_settings->templatePath().has_value(); }));
  QTest::mouseClick(child<QPushButton>("chooseTemplateButton"), Qt::LeftButton);
  EXPECT_EQ(m_chooser.requests.back().start, chosen);
  m_chooser.answer(std::nullopt);
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return child<ElidedLabel>("mainFolderText")->text() ==
           QString::fromStdString(FolderDisplay::name(main));
  }));

  m_window.reset();
  // Stands for a restart: new settings and a new window are made from what was saved. The JSON
  // library refuses text that is not valid UTF-8, so the file must hold these paths in a form that
  // is valid and still gives back the same bytes.
  window(storedFile());
  QTest::mouseClick(child<QPushButton>("chooseMainFolderButton"), Qt::LeftButton);
  EXPECT_EQ(m_chooser.requests.back().start, main);
  m_chooser.answer(std::nullopt);
  QTest::mouseClick(child<QPushButton>("chooseTemplateButton"), Qt::LeftButton);
  EXPECT_EQ(m_chooser.requests.back().start, chosen);
  m_chooser.answer(std::nullopt);
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return child<ElidedLabel>("mainFolderText")->text() ==
           QString::fromStdString(FolderDisplay::name(main));
  }));
  QPixmap shot = m_window->grab();
  ASSERT_FALSE(shot.isNull());
  // The picture is written only when this variable names a folder; the window is drawn in either
  // case, so the odd names are rendered in an ordinary run too.
  if (const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS")) {
    shot.save(QString::fromUtf8(folder) + QStringLiteral("/settings_window_odd_folders.png"));
  }
}

TEST_F(SettingsWindowTest, TemplateFolder_CheckedWhenChosenAndEachTimeTheWindowShows) {
  fs::path chosen = m_tree.makeFolder("Templates/House Style");
  fs::path file = m_tree.writeFile("Templates/notes.txt", "not a folder");
  window();
  auto* text = child<ElidedLabel>("templateText");
  auto* reset = child<QPushButton>("resetTemplateButton");
  auto* warning = child<QWidget>("templateWarning");
  auto* warningText = child<QLabel>("templateWarningText");
  EXPECT_EQ(text->text(), "Built-in QOVA template");
  EXPECT_EQ(text->toolTip(), "The QOVA project template that comes with the app");
  EXPECT_FALSE(reset->isEnabled());
  EXPECT_FALSE(warning->isVisible());

  // Something that is not a folder: the warning, and the setting stays as it was.
  QTest::mouseClick(child<QPushButton>("chooseTemplateButton"), Qt::LeftButton);
  EXPECT_EQ(m_chooser.requests.back().prompt, "Use Template");
  EXPECT_EQ(m_chooser.requests.back().message, "Choose a folder to copy for each new project.");
  EXPECT_FALSE(m_chooser.requests.back().canCreateFolders);
  m_chooser.answer(file);
  // Waiting for the warning first shows that the check has ended. Without it, the unset path below
  // would pass merely because nothing had happened yet.
  EXPECT_TRUE(QTest::qWaitFor([&] { return warning->isVisible(); }));
  EXPECT_EQ(m_settings->templatePath(), std::nullopt);
  EXPECT_EQ(warningText->text(),
            "\u201Cnotes.txt\u201D isn't a folder. New projects use the built-in QOVA template.");

  // A folder: kept, shown by drive and name, and the earlier warning goes.
  QTest::mouseClick(child<QPushButton>("chooseTemplateButton"), Qt::LeftButton);
  m_chooser.answer(chosen);
  // The path is set only once the check has passed, and the earlier warning must be gone by then,
  // so the next line does not wait.
  EXPECT_TRUE(QTest::qWaitFor([&] { return m_settings->templatePath() == qs(chosen); }));
  EXPECT_FALSE(warning->isVisible());
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return text->text() == QString::fromStdString(FolderDisplay::name(chosen)); }));
  EXPECT_TRUE(text->text().endsWith("\u203A House Style"));
  EXPECT_EQ(text->toolTip(), qs(chosen));
  EXPECT_TRUE(reset->isEnabled());
  QTest::mouseClick(child<QPushButton>("chooseTemplateButton"), Qt::LeftButton);
  EXPECT_EQ(m_chooser.requests.back().start, chosen);
  m_chooser.answer(std::nullopt);  // cancelled: nothing changes
  EXPECT_EQ(m_settings->templatePath(), qs(chosen));

  // Deleted later: the path stays, and the warning comes each time the window is shown.
  fs::remove(chosen);
  m_window->hide();
  m_window->show();
  EXPECT_TRUE(QTest::qWaitFor([&] { return warning->isVisible(); }));
  EXPECT_EQ(m_settings->templatePath(), qs(chosen));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return text->text() == QString::fromStdString(FolderDisplay::name(chosen)); }));
  // A missing folder has its own wording, different from the one for a file. Both name only the
  // last part of the path.
  EXPECT_EQ(warningText->text(),
            "\u201CHouse Style\u201D can't be found. New projects use the built-in QOVA "
            "template.");

  QTest::mouseClick(reset, Qt::LeftButton);
  // Going back to the built-in template needs no check of a folder, so its effects are expected at
  // once, without polling.
  EXPECT_EQ(m_settings->templatePath(), std::nullopt);
  EXPECT_FALSE(storedFile().contains("templatePath"));
  EXPECT_FALSE(warning->isVisible());
  EXPECT_FALSE(reset->isEnabled());
}

// Escape and Ctrl+W close the window, wherever the keyboard is in it.
TEST_F(SettingsWindowTest, EscapeAndCtrlWCloseIt) {
  // Each key closes the window, so each round needs a new one.
  for (QKeySequence keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
    SCOPED_TRACE(keys.toString().toStdString());
    window();
    // Keyboard focus is given only within an active window, so the keys are not sent until the
    // window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    // A line edit handles keys of its own, so this checks that it does not keep these two from the
    // window.
    auto* prefix = child<QLineEdit>("jobPrefixField");
    prefix->setFocus();
    QTest::keySequence(prefix, keys);
    EXPECT_FALSE(m_window->isVisible());
  }
}

// The form is taller than a 1366 × 768 screen leaves a window: the window stays within
// kMaximumHeight and its sections scroll; where the whole form fits, nothing scrolls.
TEST_F(SettingsWindowTest, FitsInSevenHundredPixelsAndScrollsTheRest) {
  window();
  auto* scroll = child<QScrollArea>("settingsScroll");
  auto* content = child<QWidget>("settingsContent");
  // The rest of the test depends on this: if the form fitted within the limit, there would be
  // nothing to scroll.
  EXPECT_GT(content->height(), SettingsWindow::kMaximumHeight) << "the whole form";
  EXPECT_LE(m_window->height(), SettingsWindow::kMaximumHeight);
  EXPECT_LE(m_window->height(), 700 - 40);  // with a title bar, within 700
  EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
  EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
  EXPECT_EQ(content->width(), SettingsWindow::kWidth);
  // The form keeps its full width while the vertical bar is visible. If the bar took its room from
  // the viewport, the form would be cut off at the side or need a horizontal bar.
  EXPECT_EQ(scroll->viewport()->width(), SettingsWindow::kWidth);

  // The last section can be scrolled to and used.
  auto* up = child<QToolButton>("concurrencyUp");
  scroll->ensureWidgetVisible(up);
  // Lets the pending scroll and layout work finish before the button's place is examined. The
  // visible region is empty while a widget is scrolled wholly out of view.
  QCoreApplication::processEvents();
  EXPECT_FALSE(up->visibleRegion().isEmpty());
  QTest::mouseClick(up, Qt::LeftButton);
  EXPECT_EQ(m_settings->maxConcurrent(), 5);  // one up from the default 4
}

TEST_F(SettingsWindowTest, Screenshot) {
  fs::path templateFolder = m_tree.makeFolder("Templates/House Style");
  const fs::path main = m_tree.makeFolder("media/dit/SHOOT_A");
  // These values put the less usual states into one picture: job numbers with 42 as the next,
  // reports off with their two boxes greyed, and a chosen template.
  window({{"templatePath", templateFolder.string()},
          {"defaultMainFolder", main.string()},
          {"projectNaming", "jobNumber"},
          {"lastJobNumber", 41},
          {"saveReports", false},
          {"maxConcurrent", 3}});
  // The folder exists when the window first opens and is deleted only now, so it is the second
  // showing that has to bring up the warning.
  fs::remove(templateFolder);
  m_window->hide();
  m_window->show();
  // The template's check and the folder's name come from threads of the window's own.
  EXPECT_TRUE(QTest::qWaitFor([&] { return child<QWidget>("templateWarning")->isVisible(); }));
  // Waits for the final folder name as well, so that the picture does not catch the text shown
  // before the lookup ends.
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return child<ElidedLabel>("mainFolderText")->text() ==
           QString::fromStdString(FolderDisplay::name(main));
  }));
  EXPECT_EQ(child<QWidget>("settingsContent")->width(), SettingsWindow::kWidth);
  QPixmap shot = m_window->grab();
  ASSERT_FALSE(shot.isNull());
  if (const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS")) {
    shot.save(QString::fromUtf8(folder) + QStringLiteral("/settings_window.png"));
  }
}

}  // namespace
}  // namespace ardentwick
