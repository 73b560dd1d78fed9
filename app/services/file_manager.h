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
// item's parent folder is opened instead, through the desktop's handler for folders. Used on the
// GUI thread.
class DesktopFileManager : public QObject, public FileManager {
  Q_OBJECT

 public:
  using OpenFolder = std::function<void(const QUrl&)>;

  // `openFolder` opens a folder the desktop's way (QDesktopServices::openUrl unless given).
  explicit DesktopFileManager(QDBusConnection sessionBus = DesktopBus::session(),
                              OpenFolder openFolder = {}, QObject* parent = nullptr);

  void showItems(const std::vector<std::filesystem::path>& items) override;

  // The file URL of a path, its bytes percent-encoded as they are (names need not be UTF-8).
  static QString fileUri(const std::filesystem::path& path);

 private:
  // Opens the folder in place of the file manager's window; nothing for an empty URL.
  void openInstead(const QUrl& folder);

  QDBusConnection m_bus;
  OpenFolder m_openFolder;
};

}  // namespace ardentwick
