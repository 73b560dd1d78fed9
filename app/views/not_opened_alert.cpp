/*
 * Builds the alerts for items and reports that no application would show, and puts them on screen.
 * The two message functions only make a PresentedError; show() displays one, and
 * desktopFileManager() joins the two steps for a file manager that could show nothing.
 */
#include "app/views/not_opened_alert.h"

#include <QPointer>
#include <QWidget>

#include "app/services/file_manager.h"
#include "app/views/error_alert.h"
#include "engine/platform/paths.h"

namespace ardentwick::NotOpenedAlert {

namespace fs = std::filesystem;

namespace {

// Marks the alerts made by show(), which finds them again by this name; other error dialogs of the
// window stay open.
const QString kObjectName = QStringLiteral("notOpenedAlert");

QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

QString quoted(const fs::path& path) {
  return QStringLiteral("\u201C") + text(path.filename()) + QStringLiteral("\u201D");
}

fs::path folderOf(const fs::path& item) { return paths::standardize(item).parent_path(); }

}  // namespace

PresentedError itemNotShown(const fs::path& item) {
  return PresentedError(
      QStringLiteral("No file manager can show ") + quoted(item) + QStringLiteral("."),
      QStringLiteral("It's in this folder:\n") + text(folderOf(item)));
}

PresentedError reportsNotOpened(const std::vector<fs::path>& reports) {
  // front() of an empty list is undefined, so an empty list gives an empty path instead.
  const fs::path first = reports.empty() ? fs::path() : reports.front();
  if (reports.size() == 1) {
    return PresentedError(
        QStringLiteral("No application can open ") + quoted(first) + QStringLiteral("."),
        QStringLiteral("Install a PDF viewer, or open it from its folder:\n") +
            text(folderOf(first)));
  }
  return PresentedError(
      QStringLiteral("No application can open the %1 reports.").arg(reports.size()),
      QStringLiteral("Install a PDF viewer, or open them from their folder:\n") +
          text(folderOf(first)));
}

void show(QWidget* over, const PresentedError& error) {
  QWidget* window = over != nullptr ? over->window() : nullptr;
  if (window != nullptr) {
    // One at a time: a second click on a report that does not open shows one alert.
    for (auto* shown : window->findChildren<ErrorAlertDialog*>(kObjectName)) shown->close();
  }
  auto* dialog = new ErrorAlertDialog(error, window);
  dialog->setObjectName(kObjectName);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(window != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  // open() returns at once, so the dialog lives on the heap and deletes itself on closing.
  dialog->open();
}

std::unique_ptr<DesktopFileManager> desktopFileManager(QWidget* over) {
  auto manager = std::make_unique<DesktopFileManager>();
  QPointer<QWidget> view(over);
  manager->onNothingShown = [view](const fs::path& item) {
    // The view may be gone when this runs; the QPointer is null then and nothing is shown.
    if (view) show(view, itemNotShown(item));
  };
  return manager;
}

}  // namespace ardentwick::NotOpenedAlert
