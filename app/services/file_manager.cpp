#include "app/services/file_manager.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QStringList>

#include <utility>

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
  if (!m_openFolder) m_openFolder = [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

QString DesktopFileManager::fileUri(const std::filesystem::path& path) {
  QByteArray bytes = QByteArray::fromStdString(path.string());
  return QStringLiteral("file://") + QString::fromLatin1(bytes.toPercentEncoding("/"));
}

void DesktopFileManager::showItems(const std::vector<std::filesystem::path>& items) {
  GuiThread::require("DesktopFileManager::showItems");
  QUrl fallback;
  if (!items.empty()) fallback = QUrl(fileUri(paths::standardize(items.front()).parent_path()));
  if (!m_bus.isConnected()) {
    openInstead(fallback);
    return;
  }
  QStringList uris;
  for (const std::filesystem::path& item : items) uris.append(fileUri(item));
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"),
      QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << uris << QString();  // no startup notification id
  auto* watcher =
      new QDBusPendingCallWatcher(m_bus.asyncCall(call, DesktopBus::kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, fallback](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            if (!finished->isError()) return;
            logger().info("The file manager did not show the items: " +
                          finished->error().message().toStdString());
            openInstead(fallback);
          });
}

void DesktopFileManager::openInstead(const QUrl& folder) {
  if (!folder.isEmpty()) m_openFolder(folder);
}

}  // namespace ardentwick
