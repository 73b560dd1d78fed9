#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <vector>

#include "app/services/desktop_bus.h"

namespace ardentwick {

// Shows files and folders in the desktop's file manager.
class FileManager {
 public:
  virtual ~FileManager() = default;
  // Opens a file manager window with the items selected. An empty list is still asked for.
  virtual void showItems(const std::vector<std::filesystem::path>& items) = 0;
};

// Asks the file manager on the session bus (org.freedesktop.FileManager1 ShowItems). Nothing
// waits for it. Where no file manager answers (no bus, no such service, an error), the first
// item's parent folder is opened instead, in the desktop's application for folders; where there
// is none either, onNothingShown tells the window, which says so. Used on the GUI thread.
class DesktopFileManager : public QObject, public FileManager {
  Q_OBJECT

 public:
  // Opens a folder in the desktop's application for folders; false when none could.
  using OpenFolder = std::function<bool(const std::filesystem::path&)>;

  // `openFolder` opens a folder the desktop's way (DesktopDocumentOpener unless given).
  explicit DesktopFileManager(QDBusConnection sessionBus = DesktopBus::session(),
                              OpenFolder openFolder = {}, QObject* parent = nullptr);

  void showItems(const std::vector<std::filesystem::path>& items) override;

  // Runs when nothing could show the items, with the first of them.
  std::function<void(const std::filesystem::path& item)> onNothingShown;

  // The file URL of a path, its bytes percent-encoded as they are (names need not be UTF-8).
  static QString fileUri(const std::filesystem::path& path);

 private:
  // Opens the item's folder in place of the file manager's window.
  void openInstead(const std::filesystem::path& item);

  QDBusConnection m_bus;
  OpenFolder m_openFolder;
};

}  // namespace ardentwick
