/*
 * Checks the sheet shown for a card that was backed up before: its buttons and their choices, the
 * number format, and the widget itself. The prompt() helper builds the data for both levels. In
 * the widget tests a key or click appends a DuplicateChoice to m_choices while the sheet stays
 * open, so one sheet can take several answers and their order can be compared.
 */
#include "app/views/sheets/duplicate_sheet_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <vector>

#include "app/views/sheets/duplicate_sheet_presenter.h"
#include "tests/app/model/model_fixture.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

using DuplicateSheet::Button;

// The last number of a row is its new count, so {"Clips", 12, 3} has 3 new clips. The nothingNew
// flag is not worked out from the rows; a caller must keep the two in agreement.
DuplicatePrompt prompt(std::vector<DuplicatePrompt::Row> rows, bool nothingNew,
                       std::vector<std::string> locations = {"Day01 · A-Cam · Card03"}) {
  DuplicatePrompt result;
  result.rows = std::move(rows);
  result.locations = std::move(locations);
  result.nothingNew = nothingNew;
  return result;
}

TEST(DuplicateSheetPresenterTest, ButtonsAndTheirAnswers) {
  // Of the two flags, the first marks the default button, which Return presses, and the second
  // marks Cancel. The list order is also the order expected in the widget.
  EXPECT_EQ(DuplicateSheet::buttons(prompt({{"Clips", 12, 3}}, false)),
            (std::vector<Button>{{"Cancel", DuplicateChoice::cancel, false, true},
                                 {"Copy Whole Card", DuplicateChoice::wholeCard, false, false},
                                 {"Copy New Clips Only", DuplicateChoice::newOnly, true, false}}));
  // Nothing new: "Done" is the default and answers newOnly, which ends the card verified.
  EXPECT_EQ(DuplicateSheet::buttons(prompt({{"Clips", 12, 0}}, true)),
            (std::vector<Button>{{"Copy Again", DuplicateChoice::wholeCard, false, false},
                                 {"Done", DuplicateChoice::newOnly, true, false}}));
  // Kept apart from the button list, because the list for a card with nothing new holds no cancel
  // choice.
  EXPECT_EQ(DuplicateSheet::kEscapeChoice, DuplicateChoice::cancel);
}

TEST(DuplicateSheetPresenterTest, CountsUseTheLocaleGrouping) {
  // The locale is passed in, so the result does not depend on the machine's settings.
  EXPECT_EQ(DuplicateSheet::count(1204, QLocale(QLocale::English, QLocale::UnitedStates)), "1,204");
  EXPECT_EQ(DuplicateSheet::count(1204, QLocale(QLocale::German, QLocale::Germany)), "1.204");
  EXPECT_EQ(DuplicateSheet::count(12, QLocale::c()), "12");
}

class DuplicateSheetViewTest : public ::testing::Test {
 protected:
  std::unique_ptr<DuplicateSheetView> make(const DuplicatePrompt& shown) {
    auto sheet = std::make_unique<DuplicateSheetView>(
        m_services.settings(), nullptr, shown,
        [this](DuplicateChoice choice) { m_choices.push_back(choice); }, &m_window);
    sheet->show();
    return sheet;
  }
  // The rows share one object name per column, so a column is read as a list, such as "Clips" and
  // "Photos" for "countLabel".
  QStringList texts(QWidget* sheet, const char* name) {
    QStringList result;
    for (QLabel* label : sheet->findChildren<QLabel*>(QString::fromUtf8(name))) {
      result.append(label->text());
    }
    return result;
  }
  // Declared before m_services, which is built from a folder inside this tree.
  testing::TempTree m_tree;
  testing::ModelServices m_services{m_tree.makeFolder("config")};
  QWidget m_window;
  std::vector<DuplicateChoice> m_choices;
};

TEST_F(DuplicateSheetViewTest, RowsPerHalfButtonsAndKeys) {
  auto sheet = make(prompt({{"Clips", 12, 3}, {"Photos", 1204, 0}}, false));
  EXPECT_EQ(sheet->findChild<QLabel*>("duplicateTitle")->text(), "This card was already backed up");
  EXPECT_EQ(texts(sheet.get(), "duplicateLocation"), QStringList{"Day01 · A-Cam · Card03"});
  EXPECT_EQ(texts(sheet.get(), "countLabel"), (QStringList{"Clips", "Photos"}));
  // Only the number of labels is compared, since the text for 1204 varies with the locale.
  EXPECT_EQ(texts(sheet.get(), "alreadyCount").size(), 2);
  EXPECT_EQ(texts(sheet.get(), "newCount"), (QStringList{"3", "0"}));

  QStringList buttons;
  for (QPushButton* button : sheet->findChildren<QPushButton*>()) buttons.append(button->text());
  EXPECT_EQ(buttons, (QStringList{"Cancel", "Copy Whole Card", "Copy New Clips Only"}));

  // The keys go to the sheet and not to a button: Return takes the default choice, newOnly, and
  // Escape cancels.
  QTest::keyClick(sheet.get(), Qt::Key_Return);
  QTest::keyClick(sheet.get(), Qt::Key_Escape);
  // The object name is "choice-" followed by the button's text, so a new text also changes the
  // name to look for.
  QTest::mouseClick(sheet->findChild<QPushButton*>("choice-Copy Whole Card"), Qt::LeftButton);
  EXPECT_EQ(m_choices,
            (std::vector<DuplicateChoice>{DuplicateChoice::newOnly, DuplicateChoice::cancel,
                                          DuplicateChoice::wholeCard}));
  EXPECT_TRUE(sheet->isVisible()) << "only the model's next question closes it";
}

TEST_F(DuplicateSheetViewTest, NothingNewOffersCopyAgainAndDoneAndEscapeStillCancels) {
  auto sheet = make(prompt({{"Clips", 12, 0}}, true, {}));
  EXPECT_EQ(sheet->findChild<QLabel*>("duplicateTitle")->text(),
            "Everything on this card is already backed up");
  // Without locations there is no such label at all, not an empty one.
  EXPECT_TRUE(texts(sheet.get(), "duplicateLocation").isEmpty());
  QStringList buttons;
  for (QPushButton* button : sheet->findChildren<QPushButton*>()) buttons.append(button->text());
  EXPECT_EQ(buttons, (QStringList{"Copy Again", "Done"}));
  // Escape still answers cancel here, although neither button carries that choice.
  QTest::keyClick(sheet.get(), Qt::Key_Escape);
  QTest::keyClick(sheet.get(), Qt::Key_Return);
  QTest::mouseClick(sheet->findChild<QPushButton*>("choice-Copy Again"), Qt::LeftButton);
  EXPECT_EQ(m_choices,
            (std::vector<DuplicateChoice>{DuplicateChoice::cancel, DuplicateChoice::newOnly,
                                          DuplicateChoice::wholeCard}));
}

}  // namespace
}  // namespace ardentwick
