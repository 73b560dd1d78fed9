// The sidebar and its rows as widgets over a real model: sections, rows kept by id, the
// destination chooser, recent projects, the camera picker popup and the card icon.

#include "app/views/sidebar/sidebar_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/services/app_settings.h"
#include "app/views/common/card_icon.h"
#include "app/views/sidebar/sidebar_rows.h"
#include "tests/app/views/common/menu_keys.h"
#include "tests/app/views/project_window/project_window_fixture.h"

namespace ardentwick {
namespace {

using Access = AppModelTestAccess;

namespace fs = std::filesystem;
using testing::sidebarDrawn;
using testing::waitUntil;

// The inherited fixture supplies the model, the services and the recorders that the tests read
// after acting: calls and ids for row actions, destinations, opened, the chooser's requests and
// the alerts shown. A test changes the model or clicks a widget, then compares what was recorded.
class SidebarTest : public ::testing::Test, public testing::ProjectWindowFixture {
 protected:
  // Bases are constructed before members, so operations() can already use the fixture when
  // m_operations is set.
  SidebarTest() : m_operations(operations()) {}

  // Builds the sidebar over the fixture's model and shows it. Showing matters: isVisible() on a
  // child is false until its ancestors are shown, so without it the visibility checks would say
  // nothing about the sections. An empty picker factory will do for tests that open no camera
  // picker.
  std::unique_ptr<Sidebar> makeSidebar(SidebarCardRow::MakePicker picker = {}) {
    auto sidebar = std::make_unique<Sidebar>(m_model, m_operations, services(), std::move(picker));
    sidebar->resize(260, 600);
    sidebar->show();
    return sidebar;
  }

  // Makes a source with the role otherDrive, mounted under /media/crew. The id is random on each
  // call, so a test must keep the returned object to refer to the same source again; a second call
  // with the same name gives a different source.
  static DetectedSource drive(const std::string& name) {
    return DetectedSource(Uuid::random(),
                          VolumeInfo("/media/crew/" + name, name, "9-" + name, false, false, true),
                          "/media/crew/" + name, CardType::unknown, {}, MediaKind::video,
                          DetectedSource::Role::otherDrive);
  }

  ProjectWindowOperations m_operations;
};

TEST_F(SidebarTest, SectionsFollowTheModel) {
  auto sidebar = makeSidebar();
  auto* insertCard = sidebar->findChild<QLabel*>("insertCardLabel");
  auto* otherHeader = sidebar->findChild<QLabel*>("otherDrivesHeader");
  ASSERT_TRUE(insertCard && otherHeader);
  EXPECT_TRUE(insertCard->isVisible());
  EXPECT_FALSE(otherHeader->isVisible());
  EXPECT_TRUE(sidebar->cardRows().empty());
  // The two destinations come from the fixture's project, before any source is set.
  ASSERT_EQ(sidebar->destinationRows().size(), 2u);
  EXPECT_EQ(sidebar->destinationRows()[0]->presentation().name, "Main");

  DetectedSource first = readyCard("A001");
  DetectedSource second = readyCard("A002");
  DetectedSource stash = drive("Stash");
  // The drive sits between the two cards, so the checks below show that rows are sorted into
  // sections by role: three sources give two card rows and one drive row.
  ASSERT_TRUE(sidebarDrawn(*sidebar, [&] { m_model.setSources({first, stash, second}); }));
  EXPECT_FALSE(insertCard->isVisible());
  EXPECT_TRUE(otherHeader->isVisible());
  std::vector<SidebarCardRow*> rows = sidebar->cardRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->sourceId(), first.id());
  EXPECT_EQ(sidebar->otherDriveRows().size(), 1u);

  // Rows are kept by source: an update changes the row in place, the order follows the model.
  second.isScanning = true;
  ASSERT_TRUE(sidebarDrawn(*sidebar, [&] { m_model.setSources({second, first}); }));
  std::vector<SidebarCardRow*> after = sidebar->cardRows();
  ASSERT_EQ(after.size(), 2u);
  // Pointers are compared, not ids: the same widgets must have changed places. A sidebar that
  // rebuilt its rows would show the right cards and still fail here.
  EXPECT_EQ(after[0], rows[1]);
  EXPECT_EQ(after[1], rows[0]);
  EXPECT_EQ(after[0]->presentation().detail, "Reading card…");
  EXPECT_FALSE(otherHeader->isVisible());
  EXPECT_TRUE(sidebar->otherDriveRows().empty());

  // Destinations: the bytes waiting on every drive, a pulled drive without its bar. The model
  // reads the drives again for the cards listed: that read lands first.
  ASSERT_TRUE(testing::workDone(m_model));
  // Set before the new destination info, so that the redraw it causes sees both values.
  bytesToCopy = 600;
  ASSERT_TRUE(sidebarDrawn(*sidebar, [&] {
    m_model.setDestinationInfo({DestinationInfo{m_drives.root(0), "Main", true, 250, 1000},
                                DestinationInfo{m_drives.root(1), "Backup", false, 0, 0}});
  }));
  std::vector<DestinationRow*> drives = sidebar->destinationRows();
  ASSERT_EQ(drives.size(), 2u);
  auto* bar = drives[0]->findChild<CapacityBar*>("capacityBar");
  ASSERT_NE(bar, nullptr);
  // The first drive has 250 of 1000 bytes free, so 750 are used; with 600 waiting that makes 1350,
  // more than the drive holds, and the bar stops at 100 percent.
  EXPECT_EQ(bar->value(), "100 percent");
  EXPECT_EQ(bar->toolTip(), "Blue: 600 bytes waiting to be copied");
  EXPECT_TRUE(bar->isVisible());
  // The bar of the disconnected drive still exists as a child and is hidden, which is why it can
  // be looked up and dereferenced here.
  EXPECT_FALSE(drives[1]->findChild<CapacityBar*>("capacityBar")->isVisible());
  EXPECT_EQ(drives[1]->presentation().detail, "Not connected");
  testing::saveScreenshot(*sidebar, "sidebar");
}

// A queue update sets the halves' last fractions and their states one after the other: the
// sidebar draws them once.
TEST_F(SidebarTest, AQueueUpdateDrawsTheSidebarOnce) {
  auto sidebar = makeSidebar();
  DetectedSource card = readyCard("A001");
  const Uuid half = Uuid::random();
  // The half's id ties the card to the two updates below, which are keyed by half and not by card.
  card.halves = {half};
  m_model.setSources({card});
  ASSERT_TRUE(waitUntil([&] { return sidebar->cardRows().size() == 1; }));
  SidebarCardRow* row = sidebar->cardRows()[0];
  // Checked beforehand so that the verified mark at the end can be put down to the update.
  ASSERT_NE(row->presentation().mark.kind, SidebarRows::Mark::Kind::verified);

  // The count is read after the row has appeared, and the two changes follow without a turn of the
  // event loop between them. One deferred refresh can therefore cover both; a refresh made inside
  // each call would give before + 2.
  const int before = sidebar->refreshCount();
  Access::setLastFraction(m_model, {{half, 1.0}});
  m_model.offloads().setCardStates({{half, CardState::verified()}});
  ASSERT_TRUE(waitUntil([&] { return sidebar->refreshCount() > before; }));
  EXPECT_EQ(sidebar->refreshCount(), before + 1);
  EXPECT_EQ(row->presentation().mark.kind, SidebarRows::Mark::Kind::verified);
}

TEST_F(SidebarTest, AddDestinationAsksForAFolderAndHandsItToTheModel) {
  auto sidebar = makeSidebar();
  auto* add = sidebar->findChild<QPushButton*>("addDestinationButton");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->text(), "Add Destination…");
  ASSERT_TRUE(add->isEnabled());
  add->click();
  ASSERT_EQ(chooser.requests.size(), 1u);
  EXPECT_EQ(chooser.requests[0].prompt, "Add");
  EXPECT_EQ(chooser.requests[0].message, "Choose the drive or folder to back this project up to.");
  EXPECT_TRUE(chooser.requests[0].canCreateFolders);
  // No folder means the chooser was cancelled: nothing reaches the model, and the next click has
  // to ask again.
  chooser.answer(std::nullopt);
  EXPECT_TRUE(destinations.empty());
  add->click();
  chooser.answer(fs::path("/media/crew/Third"));
  EXPECT_EQ(destinations, (std::vector<fs::path>{"/media/crew/Third"}));
}

TEST_F(SidebarTest, RecentProjectsOpenAndAFailureShowsInTheSidebarsAlert) {
  m_services.recents().add("Other", {m_tree.path() / "gone/Other"}, dates::now());
  // These are the roots of the project the fixture has open, which is how the sidebar can tell the
  // entry is its own.
  m_services.recents().add("Shoot", {m_drives.root(0), m_drives.root(1)}, dates::now());
  // The entries were written straight to the store, so the model is handed the list before the
  // sidebar is built.
  m_model.setRecents(m_services.recents().all());
  auto sidebar = makeSidebar();
  std::vector<QPushButton*> buttons = sidebar->recentButtons();
  // The open project's own entry is not offered.
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(buttons[0]->text(), "Other");
  EXPECT_EQ(buttons[0]->toolTip(), QString::fromStdString((m_tree.path() / "gone/Other").string()));
  // Makes the open fail with a known text. The alert takes its title from the entry's name and its
  // message from the exception.
  onOpen = [] { throw std::runtime_error("The project's folders couldn't be found."); };
  buttons[0]->click();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], (std::vector<fs::path>{m_tree.path() / "gone/Other"}));
  // The error may arrive after click() has returned, hence the wait.
  ASSERT_TRUE(testing::waitUntil([&] { return sidebar->error().has_value(); }));
  EXPECT_EQ(sidebar->error()->title(), "Couldn't open Other.");
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0].message(), "The project's folders couldn't be found.");
}

TEST_F(SidebarTest, TheCameraPickerShowsWhileTheModelNamesTheRowsSource) {
  int made = 0;
  // Counts the pickers built, so the test can tell a reused popup from a new one.
  auto sidebar = makeSidebar([&](const Uuid&, QWidget* parent) {
    ++made;
    return new QLabel(QStringLiteral("picker"), parent);
  });
  DetectedSource first = readyCard("A001");
  DetectedSource second = readyCard("A002");
  ASSERT_TRUE(sidebarDrawn(*sidebar, [&] { m_model.setSources({first, second}); }));
  std::vector<SidebarCardRow*> rows = sidebar->cardRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->pickerPopup(), nullptr);

  m_model.setPickerSource(first.id());
  // A QPointer turns null when its widget is deleted, which lets the test see that a dismissed
  // popup is destroyed and not just hidden.
  QPointer<QWidget> popup = rows[0]->pickerPopup();
  ASSERT_TRUE(popup);
  EXPECT_TRUE(popup->isVisible());
  EXPECT_EQ(rows[1]->pickerPopup(), nullptr);
  // Dismissed by the user (a click outside, Escape): the row clears the model's picker.
  for (bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "a click outside");
    // On the first pass the source is already set and its popup is still open, so no new picker is
    // made; on the second pass this reopens the one just dismissed.
    m_model.setPickerSource(first.id());
    popup = rows[0]->pickerPopup();
    ASSERT_TRUE(popup);
    if (escape) {
      QTest::keyClick(popup, Qt::Key_Escape);
    } else {
      QTest::mouseClick(sidebar->findChild<QWidget*>("cardsHeader"), Qt::LeftButton);
    }
    // The model is cleared at once, while the popup's deletion may come later and is waited for.
    EXPECT_EQ(m_model.pickerSource(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return popup.isNull(); }));
  }

  // The model moving to another source closes the first popup and leaves the model's choice.
  m_model.setPickerSource(first.id());
  popup = rows[0]->pickerPopup();
  ASSERT_TRUE(popup);
  m_model.setPickerSource(second.id());
  // Closing the first popup here must not be taken for a dismissal by the user, which would clear
  // the source just chosen.
  EXPECT_EQ(m_model.pickerSource(), second.id());
  ASSERT_TRUE(waitUntil([&] { return popup.isNull(); }));
  EXPECT_NE(rows[1]->pickerPopup(), nullptr);
  // Four pickers: the first opening, the reopening for the Escape pass, the one before the switch,
  // and the second card's.
  EXPECT_EQ(made, 4);

  // "Change Camera…" opens it through the model.
  m_model.setPickerSource(std::nullopt);
  runRowAction(m_model, m_operations, first.id(), SidebarRows::Action::changeCamera);
  EXPECT_EQ(m_model.pickerSource(), first.id());
}

// A right click on a card row opens its menu; an entry chosen with the keys runs for that card.
TEST_F(SidebarTest, CardRowMenuOpensOnARightClickAndRunsTheEntryChosenWithTheKeys) {
  auto sidebar = makeSidebar();
  sidebar->show();
  DetectedSource card = readyCard("A001");
  m_model.setSources({card});
  ASSERT_TRUE(waitUntil([&] { return sidebar->cardRows().size() == 1; }));
  SidebarCardRow* row = sidebar->cardRows().at(0);
  const QPoint inside = row->rect().center();
  QContextMenuEvent click(QContextMenuEvent::Mouse, inside, row->mapToGlobal(inside));
  QApplication::sendEvent(row, &click);
  auto* menu = row->findChild<QMenu*>(QStringLiteral("rowMenu"));
  ASSERT_NE(menu, nullptr);
  // The menu has to be on screen before key presses can reach it.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  QStringList texts;
  for (QAction* action : menu->actions()) {
    texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
  }
  EXPECT_EQ(texts, (QStringList{"Change Camera…", "Use a Folder on This Card…", "Remove from List",
                                "-", "Eject"}));
  testing::saveScreenshot(*menu, "sidebar_card_menu");
  // Separators count as actions, but this one comes later, so index 2 is "Remove from List".
  ASSERT_TRUE(testing::chooseWithKeys(*menu, menu->actions()[2]));
  EXPECT_EQ(calls, std::vector<std::string>{"removeFromList"});
  EXPECT_EQ(ids, std::vector<Uuid>{card.id()});
}

TEST_F(SidebarTest, RowActionsCallTheModelForTheSourceAsItIsNow) {
  auto sidebar = makeSidebar();
  DetectedSource card = readyCard("A001");
  DetectedSource stash = drive("Stash");
  ASSERT_TRUE(sidebarDrawn(*sidebar, [&] { m_model.setSources({card, stash}); }));
  using Action = SidebarRows::Action;
  for (Action action : {Action::useFolderOnCard, Action::removeFromList, Action::eject}) {
    runRowAction(m_model, m_operations, card.id(), action);
  }
  runRowAction(m_model, m_operations, stash.id(), Action::useAsCard);
  EXPECT_EQ(calls,
            (std::vector<std::string>{"chooseSubfolder", "removeFromList", "eject", "useAsCard"}));
  EXPECT_EQ(ids, (std::vector<Uuid>{card.id(), card.id(), card.id(), stash.id()}));
  // This action hands the drive's mount path to the same recorder as the Add Destination button,
  // so it adds nothing to calls.
  runRowAction(m_model, m_operations, stash.id(), Action::useAsDestination);
  EXPECT_EQ(destinations, (std::vector<fs::path>{"/media/crew/Stash"}));
  // Gone from the list since the menu opened: nothing.
  ASSERT_TRUE(sidebarDrawn(*sidebar, [&] { m_model.setSources({card}); }));
  // The action is given an id, not a source, and looks it up when it runs. With the drive gone
  // from the model there is no match, and the count stays at 1.
  runRowAction(m_model, m_operations, stash.id(), Action::useAsDestination);
  EXPECT_EQ(destinations.size(), 1u);

  // The eject button of an untouched card, and the "…" menu's actions as they open.
  SidebarCardRow* row = sidebar->cardRows().at(0);
  auto* eject = row->findChild<QToolButton*>("ejectButton");
  ASSERT_NE(eject, nullptr);
  EXPECT_TRUE(eject->isVisible());
  EXPECT_EQ(eject->toolTip(), "Eject A001");
  eject->click();
  EXPECT_EQ(calls.back(), "eject");
  ASSERT_TRUE(sidebarDrawn(*sidebar, [&] { m_model.setSources({card, stash}); }));
  OtherDriveRow* driveRow = sidebar->otherDriveRows().at(0);
  std::vector<SidebarRows::MenuEntry> entries = driveRow->actionsNow();
  ASSERT_EQ(entries.size(), 4u);
  // The entries are worked out when asked for, from the drive that has just been put back.
  EXPECT_TRUE(entries[1].enabled);
}

TEST_F(SidebarTest, CardIconFollowsTheCameraIconsSetting) {
  using Kind = CardIconPresenter::Choice::Kind;
  DetectedSource fx3 = readyCard("A001");
  // The model name is what gives this card camera art and its accessible name.
  fx3.cameraModel = "ILME-FX3";
  AppSettings& settings = m_model.settings();
  settings.setCameraIcons(true);
  CardIcon tiled(settings, fx3, 28, true);
  CardIcon plain(settings, fx3, 28, false);
  ASSERT_EQ(tiled.choice().kind, Kind::art);
  EXPECT_EQ(tiled.accessibleName(), "ILME-FX3");
  // The tile shows at the left edge, where the art leaves room; without it nothing is there.
  auto drawn = [](CardIcon& icon) {
    QImage image(icon.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out the widget's window background, so a pixel that nothing was
    // painted on keeps alpha 0.
    icon.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
  };
  QImage withTile = drawn(tiled);
  QImage without = drawn(plain);
  // One twenty-eighth of the width in from the left, halfway down: for an image 28 pixels square
  // that is x = 1, y = 14. Dividing by 28 keeps the point in place at other image sizes.
  QColor tile = withTile.pixelColor(withTile.width() / 28, withTile.height() / 2);
  // A light tile with equal red and blue, so without a warm or cold tint.
  EXPECT_GE(tile.red(), 200);
  EXPECT_EQ(tile.red(), tile.blue());
  EXPECT_EQ(without.pixelColor(without.width() / 28, without.height() / 2).alpha(), 0);

  // The icon built earlier must follow the setting by itself, in both directions.
  settings.setCameraIcons(false);
  EXPECT_EQ(tiled.choice(), (CardIconPresenter::Choice{Kind::symbol, "sdcard", ""}));
  settings.setCameraIcons(true);
  EXPECT_EQ(tiled.choice().kind, Kind::art);
}

}  // namespace
}  // namespace ardentwick
