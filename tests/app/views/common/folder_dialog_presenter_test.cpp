#include "app/views/common/folder_dialog_presenter.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ardentwick
