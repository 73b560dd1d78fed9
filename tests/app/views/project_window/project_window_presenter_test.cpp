// The project window's rules as values: tabs, subtitle, toolbar buttons, reveal targets,
// alerts and drops.

#include "app/views/project_window/project_window_presenter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/sources/detected_source.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
namespace Presenter = ProjectWindowPresenter;
using testing::TempTree;

// A connected card with one clip and a camera letter, which counts as ready. Tests spoil one field
// at a time to get the other states. Each call draws a new random id, so two cards made here are
// separate sources even with the same name.
DetectedSource readyCard(const std::string& name = "A001") {
  DetectedSource source(Uuid::random(),
                        VolumeInfo("/media/crew/" + name, name, "1234-ABCD", false, false, true),
                        "/media/crew/" + name, CardType::sony, {{"C0001.MP4", 100, {}}},
                        MediaKind::video, DetectedSource::Role::card);
  source.letter = "A";
  return source;
}

TEST(MainTabTest, TabsAreTheFourSegmentsInOrderAndDecodeOnlyTheirExactText) {
  std::vector<std::string> raw;
  for (MainTab tab : MainTabs::kAllCases) {
    raw.push_back(MainTabs::toRaw(tab));
    EXPECT_EQ(MainTabs::fromRaw(MainTabs::toRaw(tab)), tab);
  }
  EXPECT_EQ(raw, (std::vector<std::string>{"Transfers", "Proxies", "Sync", "Reports"}));
  // Wrong case, a trailing space, empty text and a missing last letter all fail, so decoding
  // neither trims nor ignores case.
  for (const char* other : {"transfers", "Sync ", "", "Report"}) {
    EXPECT_EQ(MainTabs::fromRaw(other), std::nullopt) << other;
  }
}

TEST(ProjectWindowPresenterTest, SubtitleIsTodayWithTheDayNumberWhileCardsGoToADay) {
  // Both the locale and the date are passed in, so the result depends on neither the machine's
  // language nor its clock.
  QLocale english(QLocale::English, QLocale::UnitedStates);
  QDate today(2026, 12, 14);
  QString date = Presenter::dateText(today, english);
  EXPECT_EQ(date, QStringLiteral("Monday, December 14"));
  struct Case {
    std::optional<Layout::DayFolder> day;
    QString subtitle;
  };
  // Only the number is taken from the day folder. The date shown is always today's, and without a
  // day folder the subtitle is the date alone.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, date},
           {Layout::DayFolder{3, "2026-12-14"}, "Day 3, " + date},
           {Layout::DayFolder{12, "2026-12-14"}, "Day 12, " + date},
           // Cards going to the previous day: that day's number, today's date.
           {Layout::DayFolder{2, "2026-12-13"}, "Day 2, " + date},
           {Layout::DayFolder{100, "2026-12-14"}, "Day 100, " + date},
       }) {
    EXPECT_EQ(Presenter::subtitle(c.day, today, english), c.subtitle);
  }
  // The locale arranges the fields.
  EXPECT_EQ(Presenter::dateText(today, QLocale(QLocale::German, QLocale::Germany)),
            QStringLiteral("Montag, 14. Dezember"));
}

TEST(ProjectWindowPresenterTest, RevealButtonFollowsTheTabTheDrivesAndTheSelection) {
  using Button = Presenter::RevealButton;
  // Transfers, Proxies and Sync share this text; only Reports has its own.
  const QString footage = "Show today's footage folder in File Manager";
  struct Case {
    MainTab tab;
    // For Transfers, Proxies and Sync, roots alone decides whether the button is enabled: Proxies
    // stays disabled without roots although folder and selection are set. For Reports, folder
    // decides, and selection changes only the longer text.
    bool roots, folder, selection;
    Button button;
  };
  for (const Case& c : std::vector<Case>{
           {MainTab::transfers,
            true,
            false,
            false,
            {"Reveal in File Manager", "folder", footage, true}},
           {MainTab::proxies,
            false,
            true,
            true,
            {"Reveal in File Manager", "folder", footage, false}},
           {MainTab::sync, true, true, true, {"Reveal in File Manager", "folder", footage, true}},
           {MainTab::reports,
            true,
            true,
            false,
            {"Show in File Manager", "folder", "Show the reports folder in File Manager", true}},
           {MainTab::reports,
            true,
            true,
            true,
            {"Show in File Manager", "folder", "Show the selected reports in File Manager", true}},
           // Selected reports without a reports folder: still disabled.
           {MainTab::reports,
            true,
            false,
            true,
            {"Show in File Manager", "folder", "Show the selected reports in File Manager", false}},
       }) {
    EXPECT_EQ(Presenter::revealButton(c.tab, c.roots, c.folder, c.selection), c.button)
        << MainTabs::toRaw(c.tab) << c.roots << c.folder << c.selection;
  }
}

TEST(ProjectWindowPresenterTest, OffloadIsEnabledAndProminentExactlyWhileASourceIsReady) {
  using Button = Presenter::OffloadButton;
  EXPECT_EQ(Presenter::offloadButton({}), (Button{false, false}));
  // Each of the next four cards differs from a ready one in a single field, so each field must be
  // enough to make a card not ready.
  DetectedSource scanning = readyCard();
  scanning.isScanning = true;
  DetectedSource waiting = readyCard();
  waiting.isAwaitingChoice = true;
  DetectedSource pulled = readyCard();
  pulled.isConnected = false;
  DetectedSource started = readyCard();
  // One id in halves is enough to stop the card from counting as ready.
  started.halves = {Uuid::random()};
  EXPECT_EQ(Presenter::offloadButton({scanning, waiting, pulled, started}), (Button{false, false}));
  // One ready card is enough, even while another is still scanning.
  EXPECT_EQ(Presenter::offloadButton({scanning, readyCard()}), (Button{true, true}));
  // A card still without its camera counts as ready: Offload then asks for the camera.
  DetectedSource noCamera = readyCard();
  noCamera.letter.reset();
  EXPECT_EQ(Presenter::offloadButton({noCamera}), (Button{true, true}));
}

TEST(ProjectWindowPresenterTest, ReportsRevealTheSelectionInListOrderElseTheFolder) {
  const fs::path folder = "/media/MAIN/Shoot/00_Docs/Offload Reports";
  // Listed as c, b, a on purpose: the expected c before a can then come only from the list's
  // order, not from sorting by name.
  std::vector<ReportEntry> reports{{folder / "c.pdf"}, {folder / "b.pdf"}, {folder / "a.pdf"}};
  EXPECT_EQ(Presenter::revealedReports(reports, {folder / "a.pdf", folder / "c.pdf"}, folder),
            (std::vector<fs::path>{folder / "c.pdf", folder / "a.pdf"}));
  // Only reports no longer listed: the folder.
  EXPECT_EQ(Presenter::revealedReports(reports, {folder / "gone.pdf"}, folder),
            (std::vector<fs::path>{folder}));
  // An empty selection falls back to the folder, just as a selection of vanished reports does.
  EXPECT_EQ(Presenter::revealedReports(reports, {}, folder), (std::vector<fs::path>{folder}));
  // With neither a selection nor a folder there is nothing to reveal, and the result is an empty
  // list.
  EXPECT_EQ(Presenter::revealedReports(reports, {}, std::nullopt), (std::vector<fs::path>{}));
}

TEST(ProjectWindowPresenterTest, TheThreeAlertsAndTheDuplicateQuestion) {
  using Button = Presenter::AlertButton;
  // Sizes are in decimal units: 1,500,000,000 bytes read as 1.5 GB and 2,000 bytes as 2 KB. Each
  // short drive gets its own line, in the order given.
  PendingAlert space{PendingAlert::InsufficientSpace{
      {Shortfall{"Main", 1'500'000'000}, Shortfall{"Backup", 2'000}}}};
  PendingAlert single{PendingAlert::SingleDrive{}};
  PendingAlert none{PendingAlert::NoDestinations{}};
  PendingAlert duplicates{PendingAlert::Duplicates{Uuid::random(), DuplicatePrompt{}}};

  EXPECT_EQ(Presenter::alertTitle(space), "There isn't enough space to start.");
  EXPECT_EQ(Presenter::alertMessage(space), "Main needs 1.5 GB more\nBackup needs 2 KB more");
  EXPECT_EQ(Presenter::alertButtons(space), (std::vector<Button>{Button::ok}));

  EXPECT_EQ(Presenter::alertTitle(single), "You're only backing up to one drive. Are you sure?");
  // An alert without a message gives nullopt, not an empty string.
  EXPECT_EQ(Presenter::alertMessage(single), std::nullopt);
  // Cancel comes first here but last in the question built from the same alert below, so an index
  // into one list does not fit the other.
  EXPECT_EQ(Presenter::alertButtons(single),
            (std::vector<Button>{Button::cancel, Button::offloadToOneDrive}));

  EXPECT_EQ(Presenter::alertTitle(none), "Connect a destination drive.");
  EXPECT_EQ(Presenter::alertMessage(none), "None of this project's drives are connected.");
  EXPECT_EQ(Presenter::alertButtons(none), (std::vector<Button>{Button::ok}));

  // The duplicate question is a sheet: no alert, no title, no buttons.
  EXPECT_FALSE(Presenter::alertShown(duplicates));
  // A null QString equals an empty one in Qt, so this accepts either.
  EXPECT_EQ(Presenter::alertTitle(duplicates), QString());
  EXPECT_EQ(Presenter::alertQuestion(duplicates), std::nullopt);
  EXPECT_FALSE(Presenter::alertShown(std::nullopt));
  EXPECT_EQ(Presenter::alertTitle(std::nullopt), QString());
  // Duplicates is left out of this list because it is the one pending alert that must not be shown
  // this way.
  for (const PendingAlert& alert : {space, single, none}) EXPECT_TRUE(Presenter::alertShown(alert));

  // As a question: the recommended answer first (the default), Cancel what Escape answers.
  std::optional<Question> question = Presenter::alertQuestion(single);
  ASSERT_TRUE(question);
  EXPECT_EQ(question->buttons, (QStringList{"Offload to One Drive", "Cancel"}));
  // Index 1 is Cancel in the question's own button order.
  EXPECT_EQ(question->safeButton, 1);
  // The answer's index counts in the question's order, so 0 means Offload to One Drive. Looked up
  // in alertButtons, 0 would be Cancel and the two answers would be swapped.
  EXPECT_EQ(Presenter::answeredButton(single, Answer{0, false}), Button::offloadToOneDrive);
  EXPECT_EQ(Presenter::answeredButton(single, Answer{1, false}), Button::cancel);
  question = Presenter::alertQuestion(space);
  ASSERT_TRUE(question);
  EXPECT_EQ(question->title, "There isn't enough space to start.");
  EXPECT_EQ(question->message, "Main needs 1.5 GB more\nBackup needs 2 KB more");
  EXPECT_EQ(question->buttons, (QStringList{"OK"}));
  // With a single button, index 0 is OK.
  EXPECT_EQ(Presenter::answeredButton(space, Answer{0, false}), Button::ok);
}

TEST(ProjectWindowPresenterTest, OnlyLocalFileUrlsAreDroppedAsFolders) {
  // Four of these seven survive, in their order. A file URL may have no host or localhost; another
  // host is left out, as are the https and ftp URLs. The clip's path is kept as it is, not
  // replaced by its folder. %20 becomes a space, and %FF%FE must arrive as those two raw bytes:
  // they are not valid UTF-8, so a path turned into text on the way would no longer name the same
  // folder.
  QList<QUrl> urls{QUrl("file:///media/crew/A001/clip.mp4"),
                   QUrl("https://example.com/media/A002"),
                   QUrl("file:///media/crew/A002"),
                   QUrl("file://otherhost/media/crew/A003"),
                   QUrl("file://localhost/media/crew/B%20001"),
                   QUrl("ftp:///media/crew/A004"),
                   QUrl("file:///media/crew/%FF%FE")};
  EXPECT_EQ(
      Presenter::droppedPaths(urls),
      (std::vector<fs::path>{"/media/crew/A001/clip.mp4", "/media/crew/A002", "/media/crew/B 001",
                             fs::path(std::string("/media/crew/\xFF\xFE"))}));
  // A drop without local files gives an empty list.
  EXPECT_EQ(Presenter::droppedPaths({QUrl("https://example.com/folder")}), std::vector<fs::path>{});
}

}  // namespace
}  // namespace ardentwick
