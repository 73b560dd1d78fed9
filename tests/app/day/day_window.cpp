#include "tests/app/day/day_window.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <cstdlib>

#include "app/views/common/folder_dialog.h"
#include "tests/support/build_paths.h"

namespace ardentwick::testing {

namespace fs = std::filesystem;

bool chooseFolder(const fs::path& folder) {
  auto* dialog = waitForWindow<FolderDialog>();
  if (dialog == nullptr) return false;
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  if (name == nullptr || buttons == nullptr) return false;
  // Pasted as a whole, as a user pastes a drive's path.
  QGuiApplication::clipboard()->setText(QString::fromStdString(folder.string()));
  name->setFocus();
  name->selectAll();
  QTest::keyClick(name, Qt::Key_V, Qt::ControlModifier);
  QPushButton* accept = nullptr;
  for (QAbstractButton* button : buttons->buttons()) {
    if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) {
      accept = qobject_cast<QPushButton*>(button);
    }
  }
  // The chooser looks at the folder off the window's thread and then closes and deletes itself.
  const QPointer<FolderDialog> open(dialog);
  if (!click(accept)) return false;
  return eventually([&] { return open.isNull() || !open->isVisible(); });
}

fs::path screenshotFolder() { return buildRoot() / "day-screenshots"; }

namespace {

// Saves the picture unless it is empty or of one colour (nothing drawn).
bool save(const QImage& image, const QString& name) {
  if (image.isNull() || image.width() < 2 || image.height() < 2) return false;
  bool drawn = false;
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height() && !drawn; y += 3) {
    for (int x = 0; x < image.width() && !drawn; x += 3) drawn = image.pixel(x, y) != first;
  }
  if (!drawn) return false;
  std::vector<fs::path> folders = {screenshotFolder()};
  if (const char* extra = std::getenv("ARDENTWICK_SCREENSHOTS"); extra != nullptr && *extra) {
    folders.emplace_back(extra);
  }
  for (const fs::path& folder : folders) {
    std::error_code error;
    fs::create_directories(folder, error);
    const QString file = QString::fromStdString((folder / name.toStdString()).string()) + ".png";
    if (!image.save(file, "PNG")) return false;
  }
  return true;
}

// What the user sees is drawn after the layouts the last changes asked for.
void settle() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QCoreApplication::processEvents();
}

}  // namespace

bool screenshot(QWidget* widget, const QString& name) {
  if (widget == nullptr) return false;
  settle();
  return save(widget->grab().toImage(), name);
}

bool screenshotOfScreen(QWidget* window, const QString& name) {
  if (window == nullptr) return false;
  settle();
  // The window manager draws frames and repaints what a closing dialog uncovered in its own
  // time: a moment for it.
  QTest::qWait(150);
  QRect area = window->frameGeometry();
  for (QWidget* shown : QApplication::topLevelWidgets()) {
    if (shown != window && shown->isVisible() && shown->isWindow() &&
        shown->windowType() != Qt::ToolTip) {
      area = area.united(shown->frameGeometry());
    }
  }
  QScreen* screen = window->screen();
  const QPixmap picture =
      screen != nullptr ? screen->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                        : QPixmap();
  if (picture.isNull()) return save(window->grab().toImage(), name);
  return save(picture.toImage(), name);
}

}  // namespace ardentwick::testing
