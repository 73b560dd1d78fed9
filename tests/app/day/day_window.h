#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QString>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Driving the real window as a user does: widgets found by their object names or texts, clicked
// and typed into with QTest, with the event loop running while the test waits for what the
// window shows.
namespace ardentwick::testing {

// Runs the event loop until `done` holds; false when it did not within the time.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::seconds timeout = std::chrono::seconds(60)) {
  return QTest::qWaitFor(
      done,
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()));
}

// Every visible widget of this type named `name` below `parent` (any name when empty).
template <typename Widget = QWidget>
std::vector<Widget*> visibleChildren(const QObject* parent, const QString& name = {}) {
  std::vector<Widget*> found;
  for (Widget* widget : parent->findChildren<Widget*>(name)) {
    if (widget->isVisible()) found.push_back(widget);
  }
  return found;
}

// The first visible widget of this type named `name` below `parent`, once there is one; none
// when none shows within the time.
template <typename Widget = QWidget>
Widget* waitForChild(const QObject* parent, const QString& name,
                     std::chrono::seconds timeout = std::chrono::seconds(60)) {
  Widget* found = nullptr;
  eventually(
      [&] {
        std::vector<Widget*> shown = visibleChildren<Widget>(parent, name);
        found = shown.empty() ? nullptr : shown.front();
        return found != nullptr;
      },
      timeout);
  return found;
}

// The visible window (a dialog, a sheet) of this type, once there is one.
template <typename Window>
Window* waitForWindow(std::chrono::seconds timeout = std::chrono::seconds(60)) {
  Window* found = nullptr;
  eventually(
      [&] {
        found = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
          if (auto* window = qobject_cast<Window*>(widget); window && window->isVisible()) {
            found = window;
          }
        }
        return found != nullptr;
      },
      timeout);
  return found;
}

// Clicks a button once it is enabled; false when it never was.
inline bool click(QAbstractButton* button) {
  if (button == nullptr || !eventually([&] { return button->isEnabled(); })) return false;
  QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
  return true;
}

// In Qt's folder chooser that is open: pastes the folder's path into the name field and
// presses the accept button. False when no chooser showed or it did not take the folder.
bool chooseFolder(const std::filesystem::path& folder);

// Saves a picture of the widget, as drawn now, as "<name>.png" in the test's output folder
// (and in $ARDENTWICK_SCREENSHOTS when set). False when the picture is empty or of one colour
// (nothing drawn) or could not be saved.
bool screenshot(QWidget* widget, const QString& name);

// Saves a picture of what the screen shows of `window` and every dialog over it, window
// manager's frames included, as "<name>.png" beside the others. Where there is no screen to
// read (the offscreen platform), the window's own picture. False when nothing was saved.
bool screenshotOfScreen(QWidget* window, const QString& name);

// Where the day's pictures go: "day-screenshots" in the build tree's test output.
std::filesystem::path screenshotFolder();

}  // namespace ardentwick::testing
