/*
 * Checks that an ErrorAlert keeps what is on screen in step with a slot holding at most one error.
 * An error put in the slot reaches the presenter's present(), and the user's dismissal comes back
 * through the callback given there and empties the slot. The first three tests use a presenter
 * that only records, so they can count alerts and withdrawals; the last one clicks and types in
 * the real dialog.
 */
#include "app/views/common/error_alert.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "app/model/app_model.h"
#include "tests/app/model/model_fixture.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

using testing::ModelServices;
using testing::TempTree;
using testing::waitUntil;

// Records what it is asked to show, and lets the test close the alert as the user would.
class RecordingPresenter : public ErrorAlertPresenter {
 public:
  void present(const PresentedError& error, std::function<void()> dismissed) override {
    shown.push_back(error);
    m_dismissed = std::move(dismissed);
  }
  // Drops the callback without calling it: an alert taken down by the program is not one the user
  // dismissed.
  void withdraw() override {
    ++withdrawn;
    m_dismissed = nullptr;
  }
  // The held callback stands for the open alert; present() sets it, withdraw() and dismiss() clear
  // it.
  bool isShowing() const { return static_cast<bool>(m_dismissed); }
  void dismiss() {
    // Moved out and cleared before the call, because the callback may lead straight to present()
    // with a newer error; clearing afterwards would wipe the new alert's callback.
    auto dismissed = std::move(m_dismissed);
    m_dismissed = nullptr;
    dismissed();
  }

  std::vector<PresentedError> shown;
  int withdrawn = 0;

 private:
  std::function<void()> m_dismissed;
};

// Each call makes a new record, so two errors with the same words still differ by id.
PresentedError error(const char* title) {
  return PresentedError(QString::fromUtf8(title), QStringLiteral("Try again."));
}

class ErrorAlertTest : public ::testing::Test {
 protected:
  ErrorAlertTest()
      : m_services(m_tree.makeFolder("config")),
        m_model(m_services.settings(), m_services.recents()) {}

  // The order matters: the services are built in the tree's folder and the model on the services,
  // and they are destroyed in reverse.
  TempTree m_tree;
  ModelServices m_services;
  AppModel m_model;
};

TEST_F(ErrorAlertTest, TheAlertShowsWhileTheSlotHoldsAnError) {
  RecordingPresenter presenter;
  ErrorAlert alert(presenter, m_model);
  EXPECT_TRUE(presenter.shown.empty()) << "nothing shows while the slot is empty";

  m_model.setPresentedError(error("Couldn't eject CARD."));
  ASSERT_EQ(presenter.shown.size(), 1U);
  EXPECT_EQ(presenter.shown[0].title(), QStringLiteral("Couldn't eject CARD."));
  EXPECT_EQ(presenter.shown[0].message(), QStringLiteral("Try again."));

  m_model.setPresentedError(m_model.presentedError());  // the same record: still one alert
  EXPECT_EQ(presenter.shown.size(), 1U);

  presenter.dismiss();
  EXPECT_FALSE(m_model.presentedError().has_value()) << "dismissing empties the slot";

  // The same words as before but another record, so this counts as a new error, unlike the repeat
  // above.
  m_model.setPresentedError(error("Couldn't eject CARD."));
  ASSERT_EQ(presenter.shown.size(), 2U) << "a new record shows a new alert";
  EXPECT_NE(presenter.shown[1].id(), presenter.shown[0].id());
}

TEST_F(ErrorAlertTest, ANewerErrorReplacesTheOneShownAndAnEmptiedSlotTakesItDown) {
  RecordingPresenter presenter;
  ErrorAlert alert(presenter, m_model);
  m_model.setPresentedError(error("First"));
  m_model.setPresentedError(error("Second"));
  ASSERT_EQ(presenter.shown.size(), 2U);
  EXPECT_EQ(presenter.shown[1].title(), QStringLiteral("Second"));
  // One withdrawal so far, for "First" as "Second" replaced it; emptying the slot below makes it
  // two.
  EXPECT_EQ(presenter.withdrawn, 1);

  m_model.setPresentedError(std::nullopt);
  EXPECT_EQ(presenter.withdrawn, 2);
  EXPECT_FALSE(presenter.isShowing());
}

TEST_F(ErrorAlertTest, DismissingAnOlderAlertLeavesANewerErrorInTheSlot) {
  RecordingPresenter presenter;
  std::optional<PresentedError> slot = error("Old");
  // Reads and empties a local slot through two functions instead of the model, so the test can
  // change the slot unannounced. The slot is already filled, so "Old" shows on construction.
  ErrorAlert alert(
      presenter, [&] { return slot; }, [&] { slot.reset(); });
  ASSERT_EQ(presenter.shown.size(), 1U);
  slot = error("New");  // stored without telling the alert yet
  // Dismisses "Old" while the slot holds "New": the newer error must survive and be shown next,
  // making two alerts in all.
  presenter.dismiss();
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(slot->title(), QStringLiteral("New"));
  ASSERT_EQ(presenter.shown.size(), 2U);
  EXPECT_EQ(presenter.shown[1].title(), QStringLiteral("New"));
}

// Goes by visibility, since a hidden dialog can still be a child of the window; null when none
// shows.
ErrorAlertDialog* shownDialog(QWidget& window) {
  for (auto* dialog : window.findChildren<ErrorAlertDialog*>()) {
    if (dialog->isVisible()) return dialog;
  }
  return nullptr;
}

TEST_F(ErrorAlertTest, TheDialogHasTheTitleTheMessageAndOneOkButton) {
  QWidget window;
  window.resize(900, 560);
  window.show();
  // Declared after the window and before the alert, so that each is destroyed before what it was
  // given.
  DialogErrorAlertPresenter presenter(&window);
  ErrorAlert alert(presenter, m_model);

  m_model.setPresentedError(PresentedError(
      QStringLiteral("Couldn't open Shoot."),
      QStringLiteral(
          "\u201CSHOOT DRIVE\u201D isn't available. Make sure its drive is connected.")));
  ErrorAlertDialog* dialog = shownDialog(window);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog->findChild<QLabel*>("errorTitle")->text(),
            QStringLiteral("Couldn't open Shoot."));
  EXPECT_EQ(
      dialog->findChild<QLabel*>("errorMessage")->text(),
      QStringLiteral("\u201CSHOOT DRIVE\u201D isn't available. Make sure its drive is connected."));
  // The search covers nested children too, so a size of 1 rules out a second button anywhere in
  // the dialog.
  QList<QPushButton*> buttons = dialog->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons[0]->text(), QStringLiteral("OK"));
  EXPECT_TRUE(buttons[0]->isDefault());
  if (const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS")) {
    dialog->grab().save(QString::fromUtf8(folder) + QStringLiteral("/error_alert.png"));
  }

  QTest::mouseClick(buttons[0], Qt::LeftButton);
  // The slot must be empty as soon as the click returns, while the dialog is given time to
  // disappear.
  EXPECT_FALSE(m_model.presentedError().has_value());
  ASSERT_TRUE(waitUntil([&] { return shownDialog(window) == nullptr; }));

  // Escape closes it the same way.
  m_model.setPresentedError(error("Couldn't eject CARD."));
  dialog = shownDialog(window);
  ASSERT_NE(dialog, nullptr);
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_FALSE(m_model.presentedError().has_value());

  // A slot emptied by the model takes the dialog down.
  m_model.setPresentedError(error("Couldn't eject CARD."));
  ASSERT_NE(shownDialog(window), nullptr);
  m_model.setPresentedError(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return shownDialog(window) == nullptr; }));
}

}  // namespace
}  // namespace ardentwick
