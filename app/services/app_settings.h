#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/services/settings_store.h"
#include "engine/project/project_naming.h"
#include "engine/proxies/proxy_settings.h"

namespace ardentwick {

// A path kept as text in the settings store (the remembered folders, the recent projects'
// roots): its bytes, those that are not UTF-8 escaped as the project record stores file names
// (unicode::escapeInvalidBytes), so that a folder whose name is not UTF-8 reads back as itself.
// A UTF-8 path is its own text, as before.
namespace StoredPaths {
QString text(const std::filesystem::path& path);
std::filesystem::path path(const QString& text);
}  // namespace StoredPaths

// The user's sixteen settings, each kept in the settings store under its own name. Built once
// at start-up: every key is read (a missing or malformed value gives the default) and written
// straight back. Every assignment writes its key at once, even when the value is unchanged, and
// tells the setting's observers (its changed signal) only when the value changed. Ranges are
// not checked here: consumers guard their own. Used on the GUI thread only.
class AppSettings : public QObject {
  Q_OBJECT

 public:
  explicit AppSettings(std::shared_ptr<SettingsStore> store, QObject* parent = nullptr);

  // The store the settings live in; the volume watcher reads "ignoredVolumeNames" from it.
  SettingsStore& store() const { return *m_store; }

  // The folders are StoredPaths texts.
  const std::optional<QString>& templatePath() const { return m_templatePath; }
  void setTemplatePath(std::optional<QString> value);
  ProxyScale proxyScale() const { return m_proxyScale; }
  void setProxyScale(ProxyScale value);
  ProxyCodec proxyCodec() const { return m_proxyCodec; }
  void setProxyCodec(ProxyCodec value);
  bool makeProxies() const { return m_makeProxies; }
  void setMakeProxies(bool value);
  bool saveReports() const { return m_saveReports; }
  void setSaveReports(bool value);
  bool writePDF() const { return m_writePDF; }
  void setWritePDF(bool value);
  bool writeMHL() const { return m_writeMHL; }
  void setWriteMHL(bool value);
  bool animatedBackground() const { return m_animatedBackground; }
  void setAnimatedBackground(bool value);
  bool cameraIcons() const { return m_cameraIcons; }
  void setCameraIcons(bool value);
  bool confirmQuit() const { return m_confirmQuit; }
  void setConfirmQuit(bool value);
  std::int64_t maxConcurrent() const { return m_maxConcurrent; }
  void setMaxConcurrent(std::int64_t value);
  const std::optional<QString>& defaultMainFolder() const { return m_defaultMainFolder; }
  void setDefaultMainFolder(std::optional<QString> value);
  const std::optional<QString>& defaultBackupFolder() const { return m_defaultBackupFolder; }
  void setDefaultBackupFolder(std::optional<QString> value);
  ProjectNamingStyle projectNaming() const { return m_projectNaming; }
  void setProjectNaming(ProjectNamingStyle value);
  const QString& jobPrefix() const { return m_jobPrefix; }
  void setJobPrefix(QString value);
  std::int64_t lastJobNumber() const { return m_lastJobNumber; }
  void setLastJobNumber(std::int64_t value);

  // Called once, after the write, whenever makeProxies changes value; set by the model.
  std::function<void(bool)> onMakeProxiesChanged;

 signals:
  void templatePathChanged(const std::optional<QString>& value);
  void proxyScaleChanged(ardentwick::ProxyScale value);
  void proxyCodecChanged(ardentwick::ProxyCodec value);
  void makeProxiesChanged(bool value);
  void saveReportsChanged(bool value);
  void writePDFChanged(bool value);
  void writeMHLChanged(bool value);
  void animatedBackgroundChanged(bool value);
  void cameraIconsChanged(bool value);
  void confirmQuitChanged(bool value);
  void maxConcurrentChanged(std::int64_t value);
  void defaultMainFolderChanged(const std::optional<QString>& value);
  void defaultBackupFolderChanged(const std::optional<QString>& value);
  void projectNamingChanged(ardentwick::ProjectNamingStyle value);
  void jobPrefixChanged(const QString& value);
  void lastJobNumberChanged(std::int64_t value);

 private:
  std::shared_ptr<SettingsStore> m_store;
  std::optional<QString> m_templatePath;
  ProxyScale m_proxyScale = ProxyScale::half;
  ProxyCodec m_proxyCodec = ProxyCodec::proRes;
  bool m_makeProxies = true;
  bool m_saveReports = true;
  bool m_writePDF = true;
  bool m_writeMHL = true;
  bool m_animatedBackground = true;
  bool m_cameraIcons = true;
  bool m_confirmQuit = true;
  std::int64_t m_maxConcurrent = 4;
  std::optional<QString> m_defaultMainFolder;
  std::optional<QString> m_defaultBackupFolder;
  ProjectNamingStyle m_projectNaming = ProjectNamingStyle::date;
  QString m_jobPrefix = QStringLiteral("QOVA");
  std::int64_t m_lastJobNumber = 0;
};

}  // namespace ardentwick
