/*
 * Shows items by one asynchronous call to the session bus's file manager and keeps the first path
 * for a fallback. Without a bus the fallback runs at once; after an error reply it runs later,
 * from the watcher. Both ways open the first item's parent folder and report to the window only if
 * that fails too.
 */
#include "app/services/file_manager.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>

#include <optional>
#include <utility>

#include "app/services/document_opener.h"
#include "app/services/gui_thread.h"
#include "engine/platform/log.h"
#include "engine/platform/paths.h"

namespace ardentwick {

namespace {

const Logger& logger() {
  static const Logger instance("file manager");
  return instance;
}

}  // namespace

DesktopFileManager::DesktopFileManager(QDBusConnection sessionBus, OpenFolder openFolder,
                                       QObject* parent)
    : QObject(parent), m_bus(std::move(sessionBus)), m_openFolder(std::move(openFolder)) {
  if (!m_openFolder) {
    m_openFolder = [](const std::filesystem::path& folder) {
      return DesktopDocumentOpener().open(folder);
    };
  }
}

QString DesktopFileManager::fileUri(const std::filesystem::path& path) {
  QByteArray bytes = QByteArray::fromStdString(path.string());
  return QStringLiteral("file://") + QString::fromLatin1(bytes.toPercentEncoding("/"));
}

void DesktopFileManager::showItems(const std::vector<std::filesystem::path>& items) {
  GuiThread::require("DesktopFileManager::showItems");
  // Kept as a copy, since the reply handler may run after the caller's list is gone. With an empty
  // list it stays unset and there is nothing to fall back to.
  std::optional<std::filesystem::path> first;
  if (!items.empty()) first = items.front();
  if (!m_bus.isConnected()) {
    if (first) openInstead(*first);
    return;
  }
  QStringList uris;
  for (const std::filesystem::path& item : items) uris.append(fileUri(item));
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"),
      QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << uris << QString();  // no startup notification id
  // The watcher is a child of this object, so destroying the object also ends the wait.
  auto* watcher =
      new QDBusPendingCallWatcher(m_bus.asyncCall(call, DesktopBus::kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, first](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            if (!finished->isError()) return;
            logger().info("The file manager did not show the items: " +
                          finished->error().message().toStdString());
            if (first) openInstead(*first);
          });
}

void DesktopFileManager::openInstead(const std::filesystem::path& item) {
  if (m_openFolder(paths::standardize(item).parent_path())) return;
  logger().info("No application opened the folder of " + item.string());
  if (onNothingShown) onNothingShown(item);
}

}  // namespace ardentwick
