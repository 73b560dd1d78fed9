/*
 * Opens a small menu built from an enum and works it with key presses. One lambda builds the menu
 * in both rounds, so choices from either land in the same list. The first round inspects the
 * entries, chooses Plum and checks that the closed menu is deleted. The second presses Escape and
 * checks that the list has not grown.
 */
#include "app/views/common/menu_builder.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <vector>

#include "tests/app/views/common/menu_keys.h"

namespace ardentwick {
namespace {

enum class Fruit { apple, pear, plum };
using Entry = MenuEntry<Fruit>;

QString nameOf(Fruit fruit) {
  switch (fruit) {
    case Fruit::apple:
      return QStringLiteral("appleAction");
    case Fruit::pear:
      return QStringLiteral("pearAction");
    case Fruit::plum:
      // Plum leaves the switch for the last return, so each path returns a value.
      break;
  }
  return QStringLiteral("plumAction");
}

// The menu holds the entries in order, with their titles, states, names and dividers; a choice
// made with the keys runs its entry's action once and skips a disabled entry; Escape runs none.
TEST(MenuBuilderTest, MakesTheEntriesAndRunsTheOneChosenWithTheKeys) {
  QWidget parent;
  parent.resize(200, 100);
  parent.show();
  const std::vector<Entry> entries{{QStringLiteral("Apple"), Fruit::apple},
                                   {QStringLiteral("Pear"), Fruit::pear, false},
                                   {QStringLiteral("Plum"), Fruit::plum, true, true}};
  // The callback below appends here by reference, so the list must outlive the menus.
  std::vector<Fruit> run;
  auto open = [&] {
    return MenuBuilder::build<Fruit>(&parent, QStringLiteral("fruitMenu"), entries, nameOf,
                                     [&](Fruit fruit) { run.push_back(fruit); });
  };
  // QPointer turns null when the menu is destroyed; the deletion check below relies on that.
  QPointer<QMenu> menu = open();
  EXPECT_EQ(parent.findChild<QMenu*>(QStringLiteral("fruitMenu")), menu.data());
  QStringList texts;
  std::vector<bool> enabled;
  QStringList names;
  for (QAction* action : menu->actions()) {
    texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    enabled.push_back(action->isEnabled());
    names.append(action->objectName());
  }
  // Plum's divider is an action of its own, so three entries make four actions. It counts as
  // enabled and has no name.
  EXPECT_EQ(texts, (QStringList{"Apple", "Pear", "-", "Plum"}));
  EXPECT_EQ(enabled, (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(names, (QStringList{"appleAction", "pearAction", "", "plumAction"}));

  menu->popup(parent.mapToGlobal(QPoint(10, 10)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  testing::saveScreenshot(*menu, "menu_builder");
  // Pear is disabled, so the helper gives up after 2 * 4 = 8 presses of Down without pressing
  // Return. The menu stays open for the next choice.
  EXPECT_FALSE(testing::chooseWithKeys(*menu, menu->findChild<QAction*>("pearAction")));
  ASSERT_TRUE(testing::chooseWithKeys(*menu, menu->findChild<QAction*>("plumAction")));
  EXPECT_EQ(run, std::vector<Fruit>{Fruit::plum});
  // Closing deletes it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(menu.isNull());

  menu = open();
  menu->popup(parent.mapToGlobal(QPoint(10, 10)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  QTest::keyClick(menu, Qt::Key_Escape);
  // After Escape the menu may be hidden or already deleted. Testing the pointer first keeps
  // isVisible from being called on null.
  EXPECT_FALSE(menu && menu->isVisible());
  EXPECT_EQ(run, std::vector<Fruit>{Fruit::plum});
}

}  // namespace
}  // namespace ardentwick
