#include "app/views/common/folder_dialog_presenter.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>

#include <string>
#include <vector>

#include "tests/app/support/qt_printers.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using FolderDialogPresenter::TypedAction;
using FolderDialogPresenter::Waits;

// What the chooser waits for comes first: the folder chosen, then the folder shown; a start
// folder that did not answer is told only while nothing is awaited.
TEST(FolderDialogPresenter, NoticeSaysWhatTheChooserWaitsForFirst) {
  const fs::path chosen = "/media/crew/BACKUP/Jobs";
  const fs::path shown = "/media/crew/SHUTTLE";
  const fs::path silent = std::string("/media/crew/CARD/Tak\xe9s/");
  using Notice = FolderDialogPresenter::Notice;
  struct Case {
    Waits waits;
    Notice notice;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{chosen, shown, silent},
       {QStringLiteral("Waiting for \u201CJobs\u201D to answer\u2026"), false}},
      {{std::nullopt, shown, silent},
       {QStringLiteral("Waiting for \u201CSHUTTLE\u201D to answer\u2026"), false}},
      {{std::nullopt, std::nullopt, silent},
       {QStringLiteral("\u201CTak\uFFFDs\u201D isn\u2019t answering. Its drive may be busy or "
                       "failing."),
        true}},
      {{std::nullopt, fs::path("/"), std::nullopt},
       {QStringLiteral("Waiting for \u201C/\u201D to answer\u2026"), false}},
  };
  for (const Case& each : cases) {
    const Notice notice = FolderDialogPresenter::notice(each.waits);
    EXPECT_EQ(notice.text, each.notice.text);
    EXPECT_EQ(notice.warning, each.notice.warning) << notice.text.toStdString();
  }
}

TEST(FolderDialogPresenter, ReturnGoesUpOpensOrChoosesByTheNameTyped) {
  const std::vector<std::pair<QString, TypedAction>> cases = {
      {QStringLiteral(".."), TypedAction::goUp},
      {QStringLiteral(" .. "), TypedAction::goUp},
      {QStringLiteral("Clips/"), TypedAction::open},
      {QStringLiteral("/media/crew/"), TypedAction::open},
      {QStringLiteral("/"), TypedAction::open},
      {QStringLiteral("~/"), TypedAction::open},
      {QStringLiteral("Clips"), TypedAction::choose},
      {QStringLiteral("../Clips"), TypedAction::choose},
      {QString(), TypedAction::choose},
  };
  for (const auto& [typed, action] : cases) {
    EXPECT_EQ(FolderDialogPresenter::typedAction(typed), action) << typed.toStdString();
  }
}

// A card, a drive and home each have their own symbol and word; a drive is named by its
// volume's name, invalid bytes shown as U+FFFD.
TEST(FolderDialogPresenter, PlacesTellHomeCardsAndDrivesApart) {
  using Row = FolderDialogPresenter::PlaceRow;
  using Kind = FolderPlace::Kind;
  EXPECT_EQ(FolderDialogPresenter::placeRow({Kind::home, "/home/crew", ""}),
            (Row{"Home", "house", "/home/crew", "Home"}));
  EXPECT_EQ(FolderDialogPresenter::placeRow({Kind::card, "/media/crew/disk", "A001"}),
            (Row{"A001", "sdcard", "/media/crew/disk", "Card"}));
  EXPECT_EQ(FolderDialogPresenter::placeRow(
                {Kind::drive, std::string("/media/crew/Sh\xff"), std::string("Sh\xff")}),
            (Row{QStringLiteral("Sh\uFFFD"), "externaldrive",
                 QStringLiteral("/media/crew/Sh\uFFFD"), "Drive"}));
}

// Tab names the one folder that fits with a "/" after it, else extends as far as the folders
// agree (in any case, spelled as the first), else leaves the text and says more than one fits.
TEST(FolderDialogPresenter, TabCompletesToTheOneFolderOrAsFarAsTheFoldersAgree) {
  using Completion = FolderDialogPresenter::TabCompletion;
  const QStringList media = {"/media/SHUTTLE", "/media/SSD", "/media/Card A", "/media/card B"};
  const QStringList days = {"Clips/Day 1", "Clips/Day 2", "Clips/Day 20"};
  struct Case {
    QString typed;
    QStringList offered;
    Completion completion;
  };
  const std::vector<Case> cases = {
      {"/media/SH", media, {"/media/SHUTTLE/", false}},
      {"/media/sh", media, {"/media/SHUTTLE/", false}},
      {"/media/SHUTTLE", media, {"/media/SHUTTLE/", false}},
      {"/media/S", media, {QString(), true}},
      {"/media/c", media, {"/media/Card ", true}},
      {"/media/X", media, {}},
      {"/media/", {}, {}},
      {"Clips/d", days, {"Clips/Day ", true}},
      {"Clips/Day 2", days, {QString(), true}},
      {"Clips/Day 20", days, {"Clips/Day 20/", false}},
  };
  for (const Case& each : cases) {
    const Completion completion = FolderDialogPresenter::tabCompletion(each.typed, each.offered);
    EXPECT_EQ(completion.text, each.completion.text) << each.typed.toStdString();
    EXPECT_EQ(completion.ambiguous, each.completion.ambiguous) << each.typed.toStdString();
  }
}

// "Look in" shows the whole path when it fits; else the folder's own name stays whole and the
// path before it loses its middle; a name too long to fit loses its own middle.
TEST(FolderDialogPresenter, LookInKeepsTheFolderNameWholeAndCutsThePathBeforeIt) {
  const QFont font;
  const QFontMetrics metrics(font);
  const fs::path deep =
      "/media/crew/SHUTTLE/Jobs/2025 Spring campaign/Second unit/Camera originals/Day 14";
  const QString whole = QString::fromStdString(deep.string());
  EXPECT_EQ(FolderDialogPresenter::lookInText(deep, metrics, metrics.horizontalAdvance(whole)),
            whole);
  for (const int width :
       {metrics.horizontalAdvance(whole) - 1, metrics.horizontalAdvance(whole) / 2,
        metrics.horizontalAdvance(QStringLiteral("/media/…/Day 14"))}) {
    const QString shown = FolderDialogPresenter::lookInText(deep, metrics, width);
    EXPECT_TRUE(shown.endsWith(QStringLiteral("/Day 14"))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(metrics.horizontalAdvance(shown), width) << shown.toStdString();
  }
  const fs::path longName = "/media/crew/An extremely long folder name that no field can show";
  const int narrow = metrics.horizontalAdvance(QStringLiteral("An extremely long"));
  const QString shown = FolderDialogPresenter::lookInText(longName, metrics, narrow);
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("show"))) << shown.toStdString();
  EXPECT_LE(metrics.horizontalAdvance(shown), narrow);
  EXPECT_EQ(FolderDialogPresenter::lookInText("/", metrics, 100), QStringLiteral("/"));
}

}  // namespace
}  // namespace ardentwick
